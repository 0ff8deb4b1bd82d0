// Text from outside (a client's request, a user name, a program's output)
// as the server's logs show it: one rule for every log.  A byte that could
// break the line, reach a terminal as a sequence or end the field the text
// stands in is written as "%XX" (two upper-case hex digits), as a request
// line's own control bytes are; every other byte, those from 0x80 too, as
// it is.
#pragma once

#include <string>
#include <string_view>

// Where the text stands, which decides what would end its field.
enum class jx_log_field {
    plain,  // the rest of a line (a program's error output): control bytes and DEL
    quoted, // between double quotes: the double quote too
    bare,   // a field only blanks delimit (a log template's field outside
            // quotes, as CLF's user and status): the blank and the quote and
            // brackets a reader takes for another field too
};

// Appends the text, escaped for its place, to out.
void jx_log_escape(std::string &out, std::string_view text, jx_log_field place);
// The text escaped for its place.
std::string jx_log_escaped(std::string_view text, jx_log_field place);

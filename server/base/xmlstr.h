// The attribute line of the server's text protocols (job language, control
// lines, CTI and RPC requests): a command word, then attributes, each
// preceded by blanks:
//     name="text"            a double quote or a backslash in the text is
//                            written with a backslash before it, LF as \n
//                            and CR as \r
//     name|count|bytes|      0x00, 0x03, LF, CR written as 0x03 0x04,
//                            0x03 0x03, 0x03 0x01, 0x03 0x02; count is the
//                            number of value bytes before escaping
// The writer ends every attribute with one blank.
#pragma once

#include "server/base/safestring.h"

#include <cstddef>
#include <cstdint>

// Writers; each returns 1, or 0 when the string could not take everything
// (a fixed string that is full).
int xmlstr_put(safestring *s, const char *name, const char *value);
int xmlstr_put_int(safestring *s, const char *name, int value);
int xmlstr_put_data(safestring *s, const char *name, const void *bytes, std::size_t count);
// Appends a text value as it stands between the quotes of name="text";
// other writers of quoted attribute values (table dumps) use it too.
int xmlstr_put_escaped(safestring *s, const char *text);

// Reader over a private copy of one line.
struct xmlstr {
    char *copy;   // the line and a terminating 0
    int32_t size; // line length + 1
    int32_t cursor;
};

// Clears command and reads the command word into it; returns a reader
// positioned after the word, or none when the line is empty or all blanks.
xmlstr *xmlstr_new(const void *line, int32_t length, safestring *command);
// The same over the string's bytes.
xmlstr *xmlstr_new_ss(const safestring *line, safestring *command);
// Clears name and value and reads the next attribute into them: 1 read,
// 0 end of line, -1 malformed or cut short.
int xmlstr_next(xmlstr *reader, safestring *name, safestring *value);
void xmlstr_free(xmlstr *reader);

// Tokenizer that cuts a caller's text in place at each occurrence of a
// separator string.  Between calls exactly one byte of the text (the one
// after the current token) is replaced by 0; safetoken_free puts it back.
// Adjacent separators give empty tokens, a trailing separator gives a final
// empty token.
#pragma once

#include <cstdint>

#include "server/base/safestring.h"

struct safetoken {
    char *text;                    // caller's writable text
    std::int32_t length;           // bytes to scan
    std::int32_t position;         // -2 before the first token, -1 after the last
    char saved;                    // byte overwritten by the last cut
    const char *separator;         // caller's separator (not copied, must stay valid)
    std::int32_t separator_length; // taken when the tokenizer is made
};

// The separator must not be empty.
safetoken *safetoken_new(char *text, std::int32_t length, const char *separator);
safetoken *safetoken_new_text(char *text, const char *separator);
safetoken *safetoken_new_str(char *text, const char *separator);
safetoken *safetoken_new_ss(safestring *s, const char *separator);
// Next token (pointer into the text), or none at the end.
char *safetoken_next(safetoken *t);
// Restores the cut byte and frees the tokenizer (not the text).
void safetoken_free(safetoken *t);

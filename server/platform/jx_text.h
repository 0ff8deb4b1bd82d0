// Casing and case-insensitive comparison of texts (ASCII letters only, as
// the server's protocols and settings keys are ASCII).
#pragma once

#include <cstddef>

char *jx_strlwc(char *text); // lower-cases in place, returns text
char *jx_strupc(char *text); // upper-cases in place, returns text
// Compare ignoring case: <0, 0, >0.  None sorts before any text.
int jx_lexcmp(const char *a, const char *b);
int jx_lexncmp(const char *a, const char *b, std::size_t count);

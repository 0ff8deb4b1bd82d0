// Built-in defaults of every web, FTP and log setting, as rows in table
// order: a section header (name ending in ":", no value) sets the prefix of
// the key rows after it.
#pragma once

#include <cstddef>

struct http_default_row {
    const char *name;
    const char *value; // none for a section header
};

constexpr std::size_t http_default_row_count = 331;
extern const http_default_row http_default_rows[http_default_row_count];

// Configuration files: sections in square brackets, key=value lines, read
// into a text table whose names are the section and the key joined with a
// colon, both lower-cased.  A table a file was loaded into also records the
// entries "filename", "filedate" (YYYYMMDD) and "filetime" (HHMMSSCC) of the
// last file found, so that changes can be detected.
#pragma once

#include "server/platform/jx_path.h"
#include "server/platform/jx_strtab.h"

#include <string_view>

// Receives the text of "!" lines; none drops them.
typedef void (*jx_ini_trace_fn)(const char *text);
void jx_ini_set_trace(jx_ini_trace_fn fn);

// Finds a file: as named, then (for a relative name) in each directory of
// PATH.  A new text with the path found (caller frees with jx_free), or none.
char *jx_ini_locate(const char *name);

// The bound of a settings file: far beyond what any of them holds (a few
// kilobytes), so that a file put in place by mistake costs the start
// nothing.
constexpr long long JX_INI_MAX_BYTES = 1024 * 1024;

// Reads the file into the table, creating or replacing entries.  A name
// that exists is read as it is (never looked for along PATH); only a regular
// file of at most max_bytes is read.  1 when the file was found and read,
// 0 (the table is unchanged) with errno: ENOENT when it was not found, else
// why it was refused (jx_path_open_error tells it).
int jx_ini_load(jx_strtab *table, const char *name, long long max_bytes = JX_INI_MAX_BYTES);
// Why jx_ini_load refused a file (its errno) read with the bound, as the
// operator reads it.
const char *jx_ini_load_error(int error, long long max_bytes = JX_INI_MAX_BYTES);

// 1 when the file recorded in the table now has another modification date
// or time (also when something else stands in its place now: its reload
// refuses it and says so).  A table without a recorded file, or whose file has gone, counts
// as unchanged.
int jx_ini_changed(const jx_strtab *table);

// Records the present date and time of the table's file as read, so that a
// change a reload refused counts once, not at every later look.
void jx_ini_mark_seen(jx_strtab *table);

// Section lookup: the entry "section:key" (lower-cased), or the default.
const char *jx_ini_get(const jx_strtab *table, const char *section, const char *key, const char *dflt);
// The value of section:key (matched case-blind), or nullptr.
const char *jx_ini_find(const jx_strtab *table, std::string_view section, std::string_view key);

// The daemon's settings below every subsystem that reads them: the settings
// table (jxsock.ini), the server configuration table (jxsock.cfg), the
// edition of the running system, the user-interface language and the
// variable directory.  Depends on the platform and base libraries only, so
// the data layer and the PBX link read settings without the daemon shell.
#pragma once

#include "server/platform/jx_strtab.h"

#include <cstdint>

struct safestring;

// The server's configuration table (names "section:key").  The daemon's
// start-up loads it; http_config_load loads "jxweb.cfg" itself when it has not.
extern jx_strtab *server_config;

// The edition number, chosen once at start-up; 255 is the marker-file edition.
extern int oem_variant;
// Developer mode: set once at start-up.
extern int developer_mode;
// "variant:legacy" as a number, set once at start-up.
extern int legacy_mode;
// The remote-PBX edition: a build-time constant, off in the standard build.
extern const int remote_pbx_mode;

// ------------------------------------------------------------ jxsock.ini

// The text of the setting (section and key joined with a colon), or def when
// it is missing.  The text belongs to the table and stays valid until the
// setting changes.
const char *ini_get(const char *name, const char *def);
// Sets the setting to a copy of the text, creating it when missing; only
// memory changes.
void ini_set(const char *name, const char *text);
// The settings table itself (made on first use).
jx_strtab *ini_table();
// Frees the settings table (shutdown).
void ini_free();
// Reads the file into the settings table and remembers its path for
// ini_save; a missing file leaves the table as it is.  1 when read.
int ini_load(const char *path);
// Writes the settings table to the file it was loaded from (the variable
// directory's jxsock.ini when none was): the old file's header up to
// "#*END", then every setting sorted by section and key.  1 when written;
// on failure the file on disk stays as it was.
int ini_save();

// ---------------------------------------------------------------- edition

// Chooses oem_variant, developer_mode and legacy_mode from the settings and
// the marker files oem.cfg and testlook in the working directory.
void edition_init();

// 1 when the user-interface option kind exists in the running edition:
// kinds 0 (cost calculation), 1 (direct dial mode) and 2 (remote-PBX
// service code) do not exist in edition 2.
int variant_has_feature(int kind);
// The edition key sent to clients at login.
const char *oem_name();
// "/images/oem.gif?<edition>" in a shared buffer.
const char *oem_logo_url();
// Base name of the PBX language module and help glossary.
const char *pbx_module_name();
// The always-on mode of the PBX link is not offered: 0.
int always_on_supported();

// --------------------------------------------------------------- language

// SOCK_LNG when set, else "variant:lng", default "de".
const char *ui_language();
// The language asked for with -l, or none; language_check tests it.
void language_request(const char *language);
// 1 when a language was asked for with -l.
int language_was_requested();
// With a requested language: "variant:lng" becomes it when its language
// file pbx_<language>.lng is in the working directory, else "en".
void language_check();

// ---------------------------------------------------------------- utility

// The variable directory: jxsock.cfg "jxsock:var-dir", empty when missing; a
// value beginning with "$" means HOME followed by "/.jxsock".  A shared
// buffer that the next call overwrites.
const char *var_dir();
// A file of the variable directory: the directory, "/" when it is not
// empty, and the name, in the caller's buffer.
char *var_path(char *buffer, int size, const char *name);

// A time span of the server's rules in seconds: seconds, or the shorter
// span "test:<key>" of the server configuration (jxsock.cfg) when that is a
// whole number from 1 to seconds.  Lets the process tests prove a rule of
// minutes in seconds; outside input never reaches that file.
int test_span_seconds(const char *key, int seconds);
// The same for a span of centiseconds ("test:<key>" from 1 to csecs).
int test_span_csecs(const char *key, int csecs);

// The PBX access code of "admin:pbx_code" unscrambled into the buffer when
// the stored text is a scrambled code of any length that fits the buffer;
// otherwise the buffer is made empty.
char *admin_pbx_code(char *buffer, int size);
// A new page buffer for a whole reply page, about as large as the last
// large page sent (at least 512 KB), so that building a page of megabytes
// does not copy it at every growth step.
safestring *page_buffer_new();
// The length of a page just sent: the size of the next page buffer.
void page_buffer_sent(std::uint32_t length);
// Profiling hooks of the PBX link; inert.
long profile_clock();
void profile_mark(const char *function, long time);

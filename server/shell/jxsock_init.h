// The daemon's settings table (jxsock.ini), the edition of the running
// system and the variable directory.
#pragma once

#include "server/platform/jx_strtab.h"

// The edition number, chosen once at start-up; 255 is the marker-file edition.
extern int oem_variant;
// Developer mode: set once at start-up.
extern int developer_mode;
// "variant:legacy" as a number, set once at start-up.
extern int legacy_mode;
// The remote-PBX edition: a build-time constant, off in the standard build.
extern const int remote_pbx_mode;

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

// Chooses oem_variant, developer_mode and legacy_mode from the settings and
// the marker files oem.cfg and testlook in the working directory.
void edition_init();

// 1 when the user-interface option kind exists in the running edition:
// kinds 0 (cost calculation), 1 (direct dial mode) and 2 (remote-PBX
// service code) do not exist in edition 2.
int variant_has_feature(int kind);

// The variable directory: jxsock.cfg "jxsock:var-dir", "var" when missing; a
// value beginning with "$" means HOME followed by "/.jxsock".  A shared
// buffer that the next call overwrites.
const char *var_dir();

// The daemon's start-up and shutdown, its settings table (jxsock.ini), the
// edition of the running system, the variable directory and the small shell
// utilities other subsystems call.
#pragma once

#include "server/platform/jx_strtab.h"

struct billpool_manager;
struct cfg_pool;
struct cfgpool_manager;
struct hashtab;
struct safestring;
struct session_manager;
struct user_manager;

// The edition number, chosen once at start-up; 255 is the marker-file edition.
extern int oem_variant;
// Developer mode: set once at start-up.
extern int developer_mode;
// "variant:legacy" as a number, set once at start-up.
extern int legacy_mode;
// The remote-PBX edition: a build-time constant, off in the standard build.
extern const int remote_pbx_mode;

// The objects of one run of the daemon, from server_startup to
// server_shutdown; none outside that time.
extern cfgpool_manager *cfg_pools;
extern billpool_manager *bill_pools;
extern session_manager *web_sessions;
extern user_manager *web_users;
// Named RPC methods (key_value_gen), filled by the RPC agent.
extern hashtab *rpc_methods;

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

// --------------------------------------------------------------- language

// SOCK_LNG when set, else "variant:lng", default "de".
const char *ui_language();
// The language asked for with -l, or none; language_check tests it.
void language_request(const char *language);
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

// The PBX access code of "admin:pbx_code" unscrambled into the buffer when
// the stored text is a scrambled code of any length that fits the buffer;
// otherwise the buffer is made empty.
char *admin_pbx_code(char *buffer, int size);
// True when the pool belongs to a remote PBX (remote-PBX edition only).
int pool_from_remote_pbx(const cfg_pool *pool);
// The always-on mode of the PBX link is not offered: 0.
int always_on_supported();
// A new page buffer for a whole reply page.
safestring *page_buffer_new();
// Profiling hooks of the PBX link; inert.
long profile_clock();
void profile_mark(const char *function, long time);

// --------------------------------------------------- start-up and shutdown

// Sets "alias:contactimages" and "alias:updates" in the web configuration
// to the variable directory's images and updates directories.
void web_aliases_set();
// Whether start-up starts and manages the media program (off with -m, -d).
void media_set_managed(int managed);
// Creates the managers, loads users and settings, declares the agents,
// sends the start jobs and starts the media program.  1; 0 when the media
// program cannot be started; -1 when the start is refused with the reason
// on stderr (a damaged users.xml, which a start would overwrite).
int server_startup();
// Frees what server_startup made and waits for the media program to end.
void server_shutdown();
// Framer ready callback: starts the caller-list job when "cti:cl_pbx" is on.
int framer_ready_callerlist_job();

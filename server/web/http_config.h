// Web server configuration: the server's one configuration table with its
// built-in defaults, the virtual hosts, change detection, the debug trace and
// the alias and message helpers shared with the FTP agents.
#pragma once

#include "server/kernel/smtlib.h"
#include "server/platform/jx_strtab.h"
#include "server/settings/settings.h"

#include <cstddef>
#include <string>

// server_config, the server's configuration table, is declared with the
// other settings in server/settings/settings.h.

// The value of the exact name in the table, else the built-in default, else
// the empty text.  Never none; a none table gives the empty text.
const char *http_config_get(const jx_strtab *table, const char *key);
// That value read as std::atoi reads it, kept with the value (settings read
// as numbers on every request).
int http_config_int(const jx_strtab *table, const char *key);
// The settings a request reads on every request, resolved once for a table
// as it stands (with the defaults) and again after either changes; read as
// http_config_get and http_config_int read them.  A none table gives empty
// texts and zeros.
struct http_settings {
    int timeout;            // server:timeout
    int keep_alive_max;     // server:keep-alive-max
    bool keep_alive;        // server:keep-alive is "1"
    bool accesslog_local;   // accesslog:local is "1"
    bool errorlog_local;    // errorlog:local is "1"
    bool cgi_wildcard;      // cgi:wildcard is "1"
    bool cgi_enabled;       // cgi:enabled is "1"
    const char *cgi_url;    // server:cgi-url
    bool debug;             // server:debug is "1"
    const char *header_dir; // server:header-dir
};
const http_settings &http_settings_of(const jx_strtab *table);
// The table of built-in defaults (built on first use).
const jx_strtab *http_defaults();

// Prepares the tables, the debug trace and the console capture at agent
// start.  Returns 1.
int http_config_load();
// Frees the defaults table, server_config when loaded here, and stops the
// trace.
void http_config_free();

// Longest path prefix of the URL that is a key of the section: its value,
// with rest set to the part of the URL after the prefix (a suffix of url).
// None when nothing matches.
const char *http_match_alias(const jx_strtab *table, const char *url, const char *section, const char **rest);

// Formats into the server's shared 1024-byte message buffer (cut at 1023
// characters), valid until the next call.
char *http_format_text(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Debug trace: while on, each line is written stamped with local date and
// time to the trace file.
void http_trace_enable(int on, const char *path);
int http_trace_on();
void http_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Copies the platform console into console:filename in server:log-dir when
// console:capture is "1", else stops copying.  1 when capturing.
int http_console_capture();

// Texts for the operator agent ("ERROR", "INFO").  The HTTP agent installs
// the sender; without one they go to the debug log.
typedef void (*http_operator_fn)(const char *event, const char *text);
void http_set_operator(http_operator_fn fn);
void http_operator(const char *event, const char *format, ...) __attribute__((format(printf, 2, 3)));

// One log of a virtual host: the xixlog thread's queue, the log's full path
// and whether this host created the thread.
struct http_log {
    smt_qid queue;
    char *path;
    int created;
};

struct http_host {
    jx_strtab *config;
    jx_strtab *passwords;
    char *name;
    char *file;
    char *rootdir;
    char *cgidir;
    char *webmask;
    http_log access_log;
    http_log error_log;
    http_log cgi_log; // the programs' standard error (cgi:errlog)
};

constexpr const char *HTTP_BASE_HOST = "<any>";

// The web root and CGI directory given to the agent at start.
void http_set_given_dirs(const char *rootdir, const char *cgidir);

// Opening a log thread needs the kernel: the HTTP agent installs the opener,
// which finds or creates the xixlog thread for log->path and sends it
// "SET_RDNS" and "OPEN".  Without one, logs keep the null queue.
typedef void (*http_log_opener_fn)(http_host *host, const char *section, http_log *log);
void http_set_log_opener(http_log_opener_fn fn);

// The host table.
http_host *http_host_find(const char *name);
// Changes whenever a host is added to the table or removed from it.
unsigned long long http_host_generation();
// Whether a host is named by an address (digits and dots): only then may a
// connection's local address choose its host.
bool http_hosts_named_by_address();
// Hosts in name order: none for the first, then the previous host.
http_host *http_host_next(const http_host *after);
// Loads a host and adds it to the table; 1, or 0 when it cannot be created.
int http_load_host(const char *name, const char *file);
// Whether the password file of the base host (its "security:filename") can
// be read, as its loading will read it; false with the reason ("'jxweb.aut'
// not found - ...") otherwise.  The daemon asks before its web server
// starts, which without it ends the run.
bool http_base_host_passwords_readable(std::string *reason);
// Removes the host from the table and frees it.
void http_free_host(http_host *host);
void http_free_all_hosts();
// Creates the host table from the section virtual-hosts and the base host;
// 0 when the base host cannot be created (fatal for the server).
int http_load_virtual_hosts();
// Fills the log's path; when the log is enabled, opens it through the opener.
// The section HTTP_CGI_LOG_SECTION stands for the programs' error log: the
// file cgi:errlog names in the log directory (none when it is empty),
// cycled when the error log is, to names of its own (cgYYMMDD.log).
constexpr const char HTTP_CGI_LOG_SECTION[] = "cgi";
void http_open_host_log(http_host *host, const char *section, http_log *log);

// Change detection on each clock tick: reloads hosts whose file changed and
// server_config when its file changed.  Returns 1 when server_config was
// reloaded (the agent then restarts its clock and tells the FTP master).
// A request under way keeps pointers to its host's tables: for each host
// reloaded, moved (when given) hears the freed tables and the host that
// now holds that name, so such requests can follow it.
using http_host_moved_fn = void (*)(const jx_strtab *old_config, const jx_strtab *old_passwords,
                                    const http_host *now);
int http_reload_config_if_needed(http_host_moved_fn moved = nullptr);
// Reloads server_config when its file changed; 1 when it did.
int http_reload_config_if_changed();

// A whole-number setting of the table (no built-in default): the fallback
// when it is unset or not a number of at least 0.
int http_config_number(const jx_strtab *table, const char *key, int fallback);

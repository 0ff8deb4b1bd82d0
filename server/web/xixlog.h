// Log-file agent of the web and FTP server: one thread per log file, named
// by the file's path.  "OPEN" opens the file (cycling it first when due),
// "LOG" turns a served request into one line through a template (every
// text of the record with its control bytes and quotes as "%XX", the user,
// which CLF writes without quotes, with its blanks and brackets too), "PUT"
// writes a plain line after its date and time, and the file is cycled by
// date, size or line count (plain lines count too): renamed, moved,
// deleted, appended elsewhere or handed to a program.
// With the translate flag the client's name is asked from the DNS agent
// "smtrdns" first; without that agent the address is logged.
// Request lines are gathered and written in one call: once a second (the
// agent "xixflush" wakes while lines wait), when XIXLOG_PENDING_MAX bytes
// wait, before any plain line, and when the file is closed or cycled or
// the kernel ends; a served request costs no system call of its own.
#pragma once

#include "server/kernel/smtlib.h"
#include "server/web/xixlogm.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

struct jx_strtab;
struct xixlog_template;

// Cycle conditions.
enum {
    XIXLOG_CYCLE_STARTUP,
    XIXLOG_CYCLE_HOURLY,
    XIXLOG_CYCLE_DAILY,
    XIXLOG_CYCLE_WEEKLY,
    XIXLOG_CYCLE_MONTHLY,
    XIXLOG_CYCLE_MANUAL,
    XIXLOG_CYCLE_SIZE,
    XIXLOG_CYCLE_LINES,
};
// Cycle methods.
enum {
    XIXLOG_CYCLE_RENAME,
    XIXLOG_CYCLE_DELETE,
    XIXLOG_CYCLE_MOVE,
    XIXLOG_CYCLE_CONCAT,
    XIXLOG_CYCLE_PROCESS,
};

// Per-thread context.
struct xixlog_context {
    long file_size; // bytes and lines as tracked by the thread
    long file_lines;
    xixlog_open_msg *open;
    const xixlog_log_msg *log; // none, or the record while a request is logged (only read)
    xixlog_log_msg log_fields; // texts point into log_body, or the "LOG" event's body without it
    unsigned char *log_body;
    int handle; // 0 = closed
    char *host_name;
    char *log_template;
    xixlog_template *compiled; // log_template cut into its texts and fields
    int cycle_when;
    int cycle_how;
    long cycle_date; // next cycle: CCYYMMDD, HHMM0000
    long cycle_time;
    long cycle_limit; // kilobytes or lines
    pid_t process;    // started by the method "process"
    jx_strtab *fields;
    smt_queue *queue; // events postponed while a name is looked up
    int rdns;
    char *path;
    // Request lines not written yet (none: nothing pending), and when the
    // first of them came (monotonic ms).
    std::string *pending;
    std::int64_t pending_since;
};

// Bytes of request lines held before they are written at once, and the
// longest a line waits (ms).
constexpr std::size_t XIXLOG_PENDING_MAX = 32768;
constexpr int XIXLOG_FLUSH_MS = 1000;

// Logs one served request in the log thread at *log: its line goes into the
// log's block at once when the thread is idle with its file open, or else
// as a "LOG" event; either way after the lines sent before it.  The record
// is read during the call only.  0, or -1 when nothing was sent.  A record
// without its server address asks server_address(arg) for it where the line
// shows it (the template names it, or the line goes as an event).
typedef const char *(*xixlog_address_fn)(const void *arg);
int xixlog_log_request(const smt_qid *log, const xixlog_log_msg &record,
                       xixlog_address_fn server_address = nullptr, const void *arg = nullptr);

// Writes every log's pending request lines now.
void xixlog_flush_all();
// Request lines written and the system calls that wrote them, since start
// (tests).
struct xixlog_write_counts {
    long lines;
    long writes;
};
xixlog_write_counts xixlog_counts();

// Declares the agent once and starts the timer, operator and DNS agents: 0,
// or -1 when the agent cannot be declared.
int xixlog_init();

// The cycle argument of the method "rename" names the old log inside the
// log's directory: one that would lead out of it (an absolute path, a ".."
// part) is refused, and its last part, a name in the directory, is used
// instead.  The argument to use; *refused (optional) tells which.
std::string xixlog_rename_name(const char *cycle_arg, bool *refused = nullptr);
// Where the method "rename" moves a log of the directory: the cycle
// argument (as xixlog_rename_name takes it) after its date codes, in the
// directory, made unique with "_000", "_001" ...; empty when every such
// name is taken.
std::string xixlog_rename_target(const std::string &dir, const char *cycle_arg);

// The template of a built-in format (compared without regard to case), or
// none when the text is a template itself.
const char *xixlog_builtin_template(const char *format);

// A request line, query or URL with the values of the arguments "PWD",
// "password" and "JXSID" replaced by "***".
std::string xixlog_mask_secrets(const char *text);

// The DNS agent installs this to take the name servers of "SET_RDNS".
typedef void (*xixlog_rdns_fn)(const char *primary, const char *secondary, int recurse, int debug);
void xixlog_set_rdns_handler(xixlog_rdns_fn handler);

// The clock the agent reads (local date CCYYMMDD and time HHMMSSCC); none
// restores the system clock.  Lets tests move the clock.
typedef void (*xixlog_clock_fn)(long *date, long *time);
void xixlog_set_clock(xixlog_clock_fn clock);

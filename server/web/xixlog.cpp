#include "server/web/xixlog.h"

#include "server/kernel/dnsmsg.h"
#include "server/web/smtrdns.h"

#include "server/base/scron.h"
#include "server/base/tools.h"
#include "server/kernel/periodic_agent.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smttime.h"
#include "server/platform/jx_date.h"
#include "server/platform/jx_logtext.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_path.h"
#include "server/platform/jx_strtab.h"
#include "server/platform/jx_timestamp.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

namespace
{

const char *const kAgentName = "xixlog";
// The agent that writes what waits once a second.
const char *const kFlusherName = "xixflush";
constexpr int kQueueMax = 100;         // postponed events per thread
constexpr std::uint32_t kCheck = 6000; // cycle check every minute (hundredths)

// clang-format off
#define XIXLOG_EVENTS(X)                    \
    X(shutdown_event, "Shutdown")           \
    X(timer_event, "Timer")                 \
    X(rdns_host_event, "Rdns-Host")         \
    X(rdns_error_event, "Rdns-Error")       \
    X(rdns_end_event, "Rdns-End")           \
    X(rdns_timeout_event, "Rdns-Timeout")   \
    X(set_rdns_event, "Set-Rdns")           \
    X(open_event, "Open")                   \
    X(log_event, "Log")                     \
    X(put_event, "Put")                     \
    X(cycle_event, "Cycle")                 \
    X(clear_event, "Clear")                 \
    X(close_event, "Close")                 \
    X(ok_event, "Ok")                       \
    X(error_event, "Error")                 \
    X(exception_event, "Exception")         \
    X(cycle_now_event, "Cycle-Now")         \
    X(rename_old_event, "Rename-Old")       \
    X(delete_old_event, "Delete-Old")       \
    X(move_old_event, "Move-Old")           \
    X(concat_old_event, "Concat-Old")       \
    X(process_old_event, "Process-Old")     \
    X(rdns_required_event, "Rdns-Required")

enum { XIXLOG_EVENTS(SMT_ID) event_count };
// clang-format on
// clang-format off
#define XIXLOG_STATES(X)                        \
    X(after_init, "After-Init")                 \
    X(before_opening, "Before-Opening")         \
    X(cycle_before_open, "Cycle-Before-Open")   \
    X(cycle_while_closed, "Cycle-While-Closed") \
    X(logfile_open, "Logfile-Open")             \
    X(before_writing_log, "Before-Writing-Log") \
    X(expect_rdns_reply, "Expect-Rdns-Reply")   \
    X(defaults, "Defaults")

enum { XIXLOG_STATES(SMT_ID) state_count };
// clang-format on
// clang-format off
// The dialog's modules, each written once with its name: the enum and
// the module table come from this list.
#define XIXLOG_MODULES(X)                                       \
    X(create_event_queue, "Create-Event-Queue")                 \
    X(get_logfile_parameters, "Get-Logfile-Parameters")         \
    X(build_log_filename, "Build-Log-Filename")                 \
    X(check_if_cycle_before_open, "Check-If-Cycle-Before-Open") \
    X(open_logfile_append, "Open-Logfile-Append")               \
    X(open_logfile_create, "Open-Logfile-Create")               \
    X(recalculate_cycle_timer, "Recalculate-Cycle-Timer")       \
    X(check_queued_events_if_any, "Check-Queued-Events-If-Any") \
    X(check_if_cycle_while_open, "Check-If-Cycle-While-Open")   \
    X(check_cycle_method, "Check-Cycle-Method")                 \
    X(close_logfile, "Close-Logfile")                           \
    X(delete_old_logfile, "Delete-Old-Logfile")                 \
    X(rename_old_logfile, "Rename-Old-Logfile")                 \
    X(move_old_logfile, "Move-Old-Logfile")                     \
    X(concat_old_logfile, "Concat-Old-Logfile")                 \
    X(process_old_logfile, "Process-Old-Logfile")               \
    X(get_log_request_arguments, "Get-Log-Request-Arguments")   \
    X(check_if_rdns_required, "Check-If-Rdns-Required")         \
    X(send_request_to_resolver, "Send-Request-To-Resolver")     \
    X(use_resolved_host_name, "Use-Resolved-Host-Name")         \
    X(write_request_log_entry, "Write-Request-Log-Entry")       \
    X(free_log_request_arguments, "Free-Log-Request-Arguments") \
    X(write_plain_log_entry, "Write-Plain-Log-Entry")           \
    X(requeue_the_event, "Requeue-The-Event")                   \
    X(flush_event_queue, "Flush-Event-Queue")                   \
    X(destroy_event_queue, "Destroy-Event-Queue")               \
    X(initialise_rdns_library, "Initialise-Rdns-Library")       \
    X(signal_rdns_error, "Signal-Rdns-Error")                   \
    X(signal_rdns_timeout, "Signal-Rdns-Timeout")               \
    X(terminate_the_thread, "Terminate-The-Thread")

enum module_id { XIXLOG_MODULES(SMT_MODULE_ID) module_count };
// clang-format on

smt_agent *g_agent = nullptr; // once declared
smt_qid g_operator{0, 0};
smt_qid g_timer{0, 0};
xixlog_rdns_fn g_rdns_handler = nullptr;

void system_clock(long *date, long *time)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Every line asks; the local date and time change only with the
    // second, so their conversion is kept for that second.
    static time_t last_second = -1;
    static long last_date = 0, last_time = 0;
    if (ts.tv_sec != last_second) {
        jx_date_time_local(ts.tv_sec, &last_date, &last_time);
        last_second = ts.tv_sec;
    }
    *date = last_date;
    *time = last_time / 100 * 100 + ts.tv_nsec / 10000000;
}
xixlog_clock_fn g_clock = system_clock;

xixlog_context *context_of(smt_thread *thread)
{
    return static_cast<xixlog_context *>(thread->context);
}

void oper_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void oper_error(const char *format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    smt_send_text(&g_operator, "ERROR", "%s", text);
}

// The system error text goes as a second "ERROR", like the kernel's own.
void oper_system_error(int error)
{
    errno = error;
    smt_send_system_error(&g_operator);
}

const char *text_of(const char *text)
{
    return text ? text : "";
}

void replace_text(char **slot, const char *text)
{
    jx_free(*slot);
    *slot = text ? jx_strdup(text) : nullptr;
}

std::string join_path(const std::string &dir, const std::string &file)
{
    if (dir.empty() || (!file.empty() && file.front() == '/'))
        return file;
    return dir.back() == '/' ? dir + file : dir + "/" + file;
}

bool file_exists(const std::string &path)
{
    struct stat st {
    };
    return lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string &path)
{
    struct stat st {
    };
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string date_codes(const char *text)
{
    long date = 0, time = 0;
    g_clock(&date, &time);
    return jx_timestamp_format(text_of(text), date, time);
}

// The directory the log lives in: the configured one, or the current
// directory when it does not exist; false when the name is something else.
bool log_directory(const xixlog_open_msg *open, std::string *dir)
{
    dir->clear();
    const char *name = text_of(open->log_dir);
    if (!*name)
        return true;
    struct stat st {
    };
    if (stat(name, &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            return false;
        *dir = name;
        return true;
    }
    return errno == ENOENT;
}

// The name itself when free, else the name with "_000", "_001" ...; empty
// when every number is taken.
std::string unique_name(const std::string &name)
{
    if (!file_exists(name))
        return name;
    for (int i = 0; i < 1000; ++i) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "_%03d", i);
        if (!file_exists(name + suffix))
            return name + suffix;
    }
    return std::string();
}

long count_lines(const char *path)
{
    int fd = jx_path_open_regular(path); // a pipe in the log's place holds no lines to count
    if (fd < 0)
        return 0;
    long lines = 0;
    char buffer[16384];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            lines += buffer[i] == '\n';
    close(fd);
    return lines;
}

int lookup_name(const char *text, const char *const *names, int count)
{
    std::string value(text_of(text));
    for (char &c : value)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int i = 0; i < count; ++i)
        if (value == names[i])
            return i;
    if (value.size() == 1 && value[0] >= '0' && value[0] < '0' + count)
        return value[0] - '0';
    return -1;
}

constexpr const char *kConditions[] = {"startup", "hourly", "daily", "weekly",
                                       "monthly", "manual", "size",  "lines"};
constexpr const char *kMethods[] = {"rename", "delete", "move", "concat", "process"};

void reap_process(xixlog_context *ctx)
{
    if (ctx->process > 0 && waitpid(ctx->process, nullptr, WNOHANG) != 0)
        ctx->process = 0;
}

// The request being logged is read in place from its event's body, or from
// one copy of it while a host name is looked up.
void drop_log_request(xixlog_context *ctx)
{
    ctx->log = nullptr;
    ctx->log_fields = xixlog_log_msg{};
    jx_free(ctx->log_body);
    ctx->log_body = nullptr;
}

void flush_pending(xixlog_context *ctx);
void drop_template(xixlog_context *ctx);

void release_context(xixlog_context *ctx)
{
    flush_pending(ctx);
    if (ctx->handle) {
        close(ctx->handle);
        ctx->handle = 0;
    }
    free_xixlog_open(&ctx->open);
    drop_log_request(ctx);
    jx_free(ctx->host_name);
    ctx->host_name = nullptr;
    jx_free(ctx->log_template);
    ctx->log_template = nullptr;
    drop_template(ctx);
    jx_strtab_free(ctx->fields);
    ctx->fields = nullptr;
    jx_free(ctx->path);
    ctx->path = nullptr;
    if (ctx->queue) {
        smt_destroy_queue(ctx->queue);
        ctx->queue = nullptr;
    }
}

// ----------------------------------------------------------- templates

constexpr const char *kClf = "$(client) - $(user) [$(datetime)] \"$(request)\" $(status) $(sent)";
constexpr const char *kClfx =
    "$(client) - $(user) [$(datetime)] \"$(request)\" $(status) $(sent) \"$(referer)\" \"$(agent)\"";
constexpr const char *kMs =
    "$(client), $(user), $(mon)/$(day)/$(year), $(hh):$(mm):$(ss), $(service), Jxweb, "
    "$(ipsrv), $(stime), $(recd), $(sent), $(status), 0, $(method), $(file)";
constexpr const char *kLml =
    "<LOG DATE=\"$(datetime)\" CLIENT=\"$(client)\" REQUEST=\"$(request)\" "
    "METHOD=\"$(method)\" STATUS=\"$(status)\" SENT=\"$(sent)\" FILENAME=\"$(file)\" "
    "USERNAME=\"$(user)\" SERVICE=\"$(service)\"/>";
constexpr const char *kXlml =
    "<LOG DATE=\"$(datetime)\" CLIENT=\"$(client)\" CLIENTIP=\"$(ipcli)\" SERVERIP=\"$(ipsrv)\" "
    "REQUEST=\"$(request)\" METHOD=\"$(method)\" STATUS=\"$(status)\" RECEIVED=\"$(recd)\" SENT=\"$(sent)\" "
    "DURATION=\"$(time_ms)\" FILENAME=\"$(file)\" USERAGENT=\"$(agent)\" REFERER=\"$(referer)\" "
    "USERNAME=\"$(user)\" SERVICE=\"$(service)\" VHOST=\"$(vhost)\"/>";

std::string format_text(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string format_text(const char *format, ...)
{
    char text[128];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return text;
}

void append_number(std::string &out, long value)
{
    char text[24];
    auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

void append_two(std::string &out, long value)
{
    if (value < 10 && value >= 0)
        out += '0';
    append_number(out, value);
}

// The date fields of one line, read from the clock once a line; the
// "datetime" text is kept for as long as the second does not change,
// since working out the zone's offset costs more than the rest of a line.
struct line_clock {
    bool read = false;
    long date = 0, time = 0;
};

const std::string &datetime_text(long date, long time)
{
    static constexpr const char *kMonthAbbr[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static long cached_date = -1, cached_time = -1;
    static std::string cached;
    time = time / 100 * 100; // the text shows whole seconds
    if (date == cached_date && time == cached_time)
        return cached;
    long offset = 0;
    jx_time_from_local(date, time, &offset);
    offset /= 60;
    const char sign = offset < 0 ? '-' : '+';
    offset = offset < 0 ? -offset : offset;
    const int month = jx_date_month(date);
    cached = format_text("%02d/%s/%04d:%02d:%02d:%02d %c%02ld%02ld", jx_date_day(date),
                         month >= 1 && month <= 12 ? kMonthAbbr[month - 1] : "", jx_date_year(date),
                         jx_time_hour(time), jx_time_minute(time), jx_time_second(time), sign, offset / 60,
                         offset % 60);
    cached_date = date;
    cached_time = time;
    return cached;
}

// The record's fields a template may name; any other name is looked up in
// the environment.
enum class log_field {
    agent,
    client,
    datetime,
    day,
    file,
    from,
    hh,
    ipcli,
    ipsrv,
    method,
    mon,
    mm,
    query,
    request,
    referer,
    recd,
    status,
    service,
    sent,
    stime,
    ss,
    time,
    user,
    vhost,
    yy,
    year,
    other
};

constexpr std::pair<std::string_view, log_field> kFieldNames[] = {
    {"agent", log_field::agent},   {"client", log_field::client},   {"datetime", log_field::datetime},
    {"day", log_field::day},       {"file", log_field::file},       {"from", log_field::from},
    {"hh", log_field::hh},         {"ipcli", log_field::ipcli},     {"ipsrv", log_field::ipsrv},
    {"method", log_field::method}, {"mon", log_field::mon},         {"mm", log_field::mm},
    {"query", log_field::query},   {"request", log_field::request}, {"referer", log_field::referer},
    {"recd", log_field::recd},     {"status", log_field::status},   {"service", log_field::service},
    {"sent", log_field::sent},     {"stime", log_field::stime},     {"ss", log_field::ss},
    {"time", log_field::time},     {"user", log_field::user},       {"vhost", log_field::vhost},
    {"yy", log_field::yy},         {"year", log_field::year}};

log_field field_named(std::string_view name)
{
    for (const auto &[text, field] : kFieldNames)
        if (text == name)
            return field;
    return log_field::other;
}

// A field's text as the line shows it, escaped for where the template puts
// it (between quotes, or bare where blanks part the fields), so that no
// text from a client or a program can end its field, break the line or
// send a terminal its sequences.
void append_escaped(std::string &out, std::string_view text, jx_log_field place)
{
    jx_log_escape(out, text, place);
}

// The name as the application reads it: "%xx" escapes and "+" decoded, so
// that "%50WD" is masked like "PWD".
std::string decoded_name(std::string_view name)
{
    auto hex = [](char c) {
        return c >= '0' && c <= '9'                     ? c - '0'
               : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                        : -1;
    };
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%' && i + 2 < name.size() && hex(name[i + 1]) >= 0 && hex(name[i + 2]) >= 0) {
            out += static_cast<char>(hex(name[i + 1]) * 16 + hex(name[i + 2]));
            i += 2;
        } else
            out += name[i] == '+' ? ' ' : name[i];
    }
    return out;
}

// Every field that carries a password or a session id: "pw", "pwd",
// "jxsid", names ending in "pwd" or "_pw" ("cfg_sip_pwd") and names
// holding "password" or "passwd" ("new_password").
bool secret_name(std::string_view raw)
{
    std::string name = decoded_name(raw);
    for (char &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view n(name);
    return n == "pw" || n == "jxsid" || n.ends_with("pwd") || n.ends_with("_pw") ||
           n.find("password") != std::string_view::npos || n.find("passwd") != std::string_view::npos;
}

// Masks the arguments of one query text (no "?", ends at the text's end),
// handing the masked text to put piece by piece.
template <typename Put> void mask_query(std::string_view query, Put &put)
{
    std::size_t at = 0;
    while (at <= query.size()) {
        std::size_t end = query.find_first_of("&;", at);
        if (end == std::string_view::npos)
            end = query.size();
        std::string_view arg = query.substr(at, end - at);
        std::size_t eq = arg.find('=');
        if (eq != std::string_view::npos && secret_name(arg.substr(0, eq))) {
            put(arg.substr(0, eq + 1));
            put(std::string_view("***"));
        } else
            put(arg);
        if (end < query.size())
            put(query.substr(end, 1));
        at = end + 1;
    }
}

// The text masked, piece by piece: most request lines carry no query, and
// they go to put whole, without a copy of their own.
template <typename Put> void put_masked(const char *text, Put &&put)
{
    std::string_view in(text_of(text));
    std::size_t q = in.find('?');
    // A bare query (no "?") is masked as a whole; a request line or URL from
    // its "?" to the next blank.
    if (q == std::string_view::npos) {
        if (in.find('=') == std::string_view::npos || in.find(' ') != std::string_view::npos)
            put(in);
        else
            mask_query(in, put);
        return;
    }
    std::size_t end = in.find(' ', q);
    if (end == std::string_view::npos)
        end = in.size();
    put(in.substr(0, q + 1));
    mask_query(in.substr(q + 1, end - q - 1), put);
    put(in.substr(end));
}

// A request line, query or URL with its secrets masked, escaped as it is
// masked: escaping goes byte by byte, and the mask's own bytes pass as they
// are, so no masked copy is needed.
void append_masked_escaped(std::string &out, const char *text, jx_log_field place)
{
    if (!text || !*text)
        return;
    put_masked(text, [&out, place](std::string_view piece) { append_escaped(out, piece, place); });
}

// Appends the record's field, escaped for its place.
void append_field(const xixlog_context *ctx, log_field field, jx_log_field place, line_clock &clock,
                  std::string &out)
{
    const xixlog_log_msg *log = ctx->log;
    auto text = [&out, place](const char *value) { append_escaped(out, text_of(value), place); };
    auto or_dash = [&out, place](const char *value) {
        append_escaped(out, value && *value ? value : "-", place);
    };
    auto date = [&clock]() -> line_clock & {
        if (!clock.read) {
            g_clock(&clock.date, &clock.time);
            clock.read = true;
        }
        return clock;
    };
    switch (field) {
    case log_field::agent:
        return text(log->agent);
    case log_field::client:
        return text(ctx->host_name && *ctx->host_name ? ctx->host_name : log->client_addr);
    case log_field::datetime:
        out += datetime_text(date().date, date().time);
        return;
    case log_field::day:
        return append_two(out, jx_date_day(date().date));
    case log_field::file:
        return text(log->file);
    case log_field::from:
        return text(log->from);
    case log_field::hh:
        return append_two(out, jx_time_hour(date().time));
    case log_field::ipcli:
        return text(log->client_addr);
    case log_field::ipsrv:
        return text(log->server_addr);
    case log_field::method:
        return text(log->method);
    case log_field::mon:
        return append_two(out, jx_date_month(date().date));
    case log_field::mm:
        return append_two(out, jx_time_minute(date().time));
    case log_field::query:
        if (log->query && *log->query)
            out += '?';
        return append_masked_escaped(out, log->query, place);
    case log_field::request:
        return append_masked_escaped(out, log->request, place);
    case log_field::referer:
        return append_masked_escaped(out, log->referer, place);
    case log_field::recd:
        return append_number(out, static_cast<long>(log->recd));
    case log_field::status:
        return text(log->status);
    case log_field::service:
        return text(log->service);
    case log_field::sent:
        return append_number(out, static_cast<long>(log->sent));
    case log_field::stime:
        out += format_text("%f", static_cast<double>(log->duration / 1000));
        return;
    case log_field::ss:
        return append_two(out, jx_time_second(date().time));
    case log_field::time:
        return append_number(out, static_cast<long>(log->duration));
    case log_field::user:
        // Bare wherever it stands, as in CLF: a blank or a bracket of a
        // name given at an FTP log-in makes no field of its own.  Most
        // requests have none: its dash needs no scan.
        if (!log->user || !*log->user) {
            out += '-';
            return;
        }
        jx_log_escape(out, log->user, jx_log_field::bare);
        return;
    case log_field::vhost:
        return or_dash(log->vhost);
    case log_field::yy:
        return append_two(out, jx_date_year(date().date) % 100);
    case log_field::year: {
        char text4[16];
        std::snprintf(text4, sizeof text4, "%04d", jx_date_year(date().date));
        out += text4;
        return;
    }
    case log_field::other:
        return;
    }
}

} // namespace

// A template cut once into its texts and the fields between them: a line
// is then written without reading the template again.
struct xixlog_template {
    struct part {
        std::string text; // written before the field
        log_field field;
        std::string name; // the environment variable, for log_field::other
        bool has_field;
        // Quoted only where a quote stands right before and after the
        // field; every other place is bare, since blanks (", " too) part
        // the fields there.
        jx_log_field place;
    };
    std::vector<part> parts;
    bool shows_server = false; // a part is the server's address
};

namespace
{

// $(name) becomes the record's field or else the environment variable of
// that name; unknown names become nothing, and a "$(" without its ")" stays
// as it is, with the rest of the template.
void drop_template(xixlog_context *ctx)
{
    delete ctx->compiled;
    ctx->compiled = nullptr;
}

void compile_template(xixlog_context *ctx)
{
    drop_template(ctx);
    ctx->compiled = new xixlog_template;
    std::string_view tpl(text_of(ctx->log_template));
    std::size_t at = 0;
    while (at < tpl.size()) {
        std::size_t open = tpl.find("$(", at);
        std::size_t close = open == std::string_view::npos ? open : tpl.find(')', open + 2);
        if (close == std::string_view::npos) {
            ctx->compiled->parts.push_back(
                {std::string(tpl.substr(at)), log_field::other, "", false, jx_log_field::bare});
            break;
        }
        std::string_view name = tpl.substr(open + 2, close - open - 2);
        ctx->compiled->parts.push_back({std::string(tpl.substr(at, open - at)), field_named(name),
                                        std::string(name), true, jx_log_field::bare});
        if (ctx->compiled->parts.back().field == log_field::ipsrv)
            ctx->compiled->shows_server = true;
        at = close + 1;
    }
    auto &parts = ctx->compiled->parts;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The text after a field is the next part's text, or the
        // template's end.
        const bool quote_before = !parts[i].text.empty() && parts[i].text.back() == '"';
        const bool quote_after = i + 1 < parts.size() ? parts[i + 1].text.starts_with('"') : false;
        if (parts[i].has_field && quote_before && quote_after)
            parts[i].place = jx_log_field::quoted;
    }
}

// The log record's line, from the compiled template, appended to out.
void expand_log_line(const xixlog_context *ctx, std::string &out)
{
    if (!ctx->compiled)
        return;
    line_clock clock;
    for (const xixlog_template::part &part : ctx->compiled->parts) {
        out += part.text;
        if (!part.has_field)
            continue;
        if (part.field == log_field::other)
            out += text_of(jx_strtab_get(ctx->fields, part.name.c_str()));
        else
            append_field(ctx, part.field, part.place, clock, out);
    }
}

xixlog_write_counts g_counts{0, 0};

void write_all(int handle, const char *data, std::size_t left)
{
    ++g_counts.writes;
    while (left > 0) {
        long n = write(handle, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // a full disk loses the lines, not the server
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Logs with request lines waiting, and whether the flusher's alarm is
// asked for.
std::vector<xixlog_context *> g_pending_logs;
bool g_flush_armed = false;

std::int64_t monotonic_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void flush_pending(xixlog_context *ctx)
{
    if (!ctx->pending)
        return;
    if (ctx->handle && !ctx->pending->empty())
        write_all(ctx->handle, ctx->pending->data(), ctx->pending->size());
    delete ctx->pending;
    ctx->pending = nullptr;
    std::erase(g_pending_logs, ctx);
}

// False when there is no flusher (the kernel ends): lines go out at once.
bool arm_flusher()
{
    if (g_flush_armed)
        return true;
    smt_thread *flusher = smt_lookup_thread(kFlusherName, "");
    if (!flusher)
        return false;
    g_flush_armed = true;
    periodic_alarm_after(flusher, XIXLOG_FLUSH_MS / 10);
    return true;
}

// The record's line joins the log's pending ones, written straight into
// their block; they go out together once enough wait or the oldest has
// waited its time.  The line counts towards the size and line bounds.
void write_request_line(xixlog_context *ctx)
{
    if (!ctx->handle)
        return;
    ++g_counts.lines;
    const std::int64_t now = monotonic_ms();
    bool timed = true;
    if (!ctx->pending) {
        ctx->pending = new std::string;
        // Room for the block that is written once full (and a usual line
        // past it), so that lines are not copied again as it grows.
        ctx->pending->reserve(XIXLOG_PENDING_MAX + 1024);
        ctx->pending_since = now;
        g_pending_logs.push_back(ctx);
        timed = arm_flusher();
    }
    std::string &block = *ctx->pending;
    const std::size_t before = block.size();
    expand_log_line(ctx, block);
    block.push_back('\n');
    ctx->file_size += static_cast<long>(block.size() - before);
    ctx->file_lines += 1;
    if (!timed || block.size() >= XIXLOG_PENDING_MAX || now - ctx->pending_since >= XIXLOG_FLUSH_MS)
        flush_pending(ctx);
}

// A plain line (the server's console) is written at once, after the
// request lines before it, with the date and time as the console log
// shows them; it counts towards the size and line bounds like a request's.
void write_line(xixlog_context *ctx, std::string_view text)
{
    if (!ctx->handle)
        return;
    flush_pending(ctx);
    std::string line = date_codes("%yyyy/%mm/%dd %h:%m:%s: ");
    line.append(text);
    line += '\n';
    write_all(ctx->handle, line.data(), line.size());
    ctx->file_size += static_cast<long>(line.size());
    ctx->file_lines += 1;
}

void flusher_start(smt_thread *)
{
    g_flush_armed = false;
    if (!g_pending_logs.empty())
        arm_flusher();
}

void flusher_tick(smt_thread *)
{
    g_flush_armed = false;
    xixlog_flush_all();
}

// ------------------------------------------------------------- modules

void initialise_the_thread(smt_thread *thread)
{
    xixlog_context *ctx = context_of(thread);
    // A template may name environment variables as well as record fields.
    ctx->fields = jx_strtab_new();
    for (char **entry = environ; entry && *entry; ++entry) {
        const char *eq = std::strchr(*entry, '=');
        if (!eq || eq == *entry)
            continue;
        std::string name(*entry, static_cast<std::size_t>(eq - *entry));
        jx_strtab_set(ctx->fields, name.c_str(), eq + 1);
    }
    dialog_next_event = ok_event;
}

void create_event_queue(smt_thread *thread)
{
    context_of(thread)->queue = smt_create_queue(nullptr, kQueueMax);
}

void get_logfile_parameters(smt_thread *thread)
{
    xixlog_context *ctx = context_of(thread);
    const smt_event *e = thread->event;
    free_xixlog_open(&ctx->open);
    if (!e || decode_xixlog_open(e->body, e->body_size, &ctx->open) != 0) {
        smt_raise_exception(error_event);
        return;
    }
    const xixlog_open_msg *open = ctx->open;
    const char *builtin = xixlog_builtin_template(open->format);
    replace_text(&ctx->log_template, builtin ? builtin : text_of(open->format));
    compile_template(ctx);

    ctx->cycle_when = lookup_name(open->cycle_when, kConditions, 8);
    if (ctx->cycle_when < 0) {
        oper_error("Invalid cycle condition: %s", text_of(open->cycle_when));
        smt_raise_exception(error_event);
        return;
    }
    ctx->cycle_how = lookup_name(open->cycle_how, kMethods, 5);
    if (ctx->cycle_how < 0) {
        oper_error("Invalid cycle method: %s", text_of(open->cycle_how));
        smt_raise_exception(error_event);
        return;
    }
    bool refused = false;
    const std::string rename_name = xixlog_rename_name(open->cycle_arg, &refused);
    if (ctx->cycle_how == 0 && refused)
        oper_error("Cycle argument '%s' of %s leads out of the log directory; cycled as '%s' there",
                   text_of(open->cycle_arg), text_of(open->file_name), rename_name.c_str());
    ctx->rdns = open->translate && std::strstr(ctx->log_template, "$(client)") ? 1 : 0;
}

void build_log_filename(smt_thread *thread)
{
    xixlog_context *ctx = context_of(thread);
    std::string dir;
    if (!log_directory(ctx->open, &dir)) {
        oper_error("Log path '%s' is not accessible", text_of(ctx->open->log_dir));
        smt_raise_exception(error_event);
        return;
    }
    replace_text(&ctx->path, join_path(dir, date_codes(ctx->open->file_name)).c_str());
}

void check_if_cycle_before_open(smt_thread *thread)
{
    xixlog_context *ctx = context_of(thread);
    struct stat st {
    };
    if (stat(ctx->path, &st) != 0)
        return;
    bool cycle = false;
    switch (ctx->cycle_when) {
    case XIXLOG_CYCLE_STARTUP:
        cycle = true;
        break;
    case XIXLOG_CYCLE_SIZE:
        cycle = st.st_size / 1024 > std::atol(text_of(ctx->open->cycle_size));
        break;
    case XIXLOG_CYCLE_LINES:
        cycle = count_lines(ctx->path) > std::atol(text_of(ctx->open->cycle_lines));
        break;
    default:
        break;
    }
    if (cycle)
        smt_raise_exception(cycle_now_event);
}

void open_logfile(smt_thread *thread, bool truncate)
{
    xixlog_context *ctx = context_of(thread);
    if (!ctx->path)
        return;
    const int flags = O_WRONLY | O_CREAT | (truncate ? O_TRUNC : O_APPEND);
    int fd = smt_lazy_open(ctx->path, flags);
    if (!dialog_io_completed)
        return;
    if (fd < 0 && (errno == EACCES || errno == EPERM) && *ctx->path) {
        // A file we may not write to: log beside it under a marked name.
        ctx->path[std::strlen(ctx->path) - 1] = '$';
        fd = open(ctx->path, flags | O_NONBLOCK | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        int error = errno;
        oper_error("Could not open %s", ctx->path);
        oper_system_error(error);
        smt_raise_exception(error_event);
        return;
    }
    if (fd == 0) {
        // Descriptor 0 means "closed" here.
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        fd = moved;
        if (fd < 0) {
            smt_raise_exception(error_event);
            return;
        }
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    ctx->handle = fd;
    ctx->file_size = 0;
    ctx->file_lines = 0;
    if (!truncate) {
        struct stat st {
        };
        if (fstat(fd, &st) == 0)
            ctx->file_size = static_cast<long>(st.st_size);
        if (ctx->cycle_when == XIXLOG_CYCLE_LINES)
            ctx->file_lines = count_lines(ctx->path);
    }
}

void open_logfile_append(smt_thread *thread)
{
    open_logfile(thread, false);
}

void open_logfile_create(smt_thread *thread)
{
    open_logfile(thread, true);
}

void recalculate_cycle_timer(smt_thread *thread)
{
    xixlog_context *ctx = context_of(thread);
    if (!ctx->open)
        return;
    long date = 0, now = 0;
    g_clock(&date, &now);
    int hour = 0, minute = 0;
    std::sscanf(text_of(ctx->open->cycle_time), "%d:%d", &hour, &minute);
    hour = hour < 0 || hour > 23 ? 0 : hour;
    minute = minute < 0 || minute > 59 ? 0 : minute;
    const long at = jx_time_make(hour, minute, 0, 0);
    const long day = std::atol(text_of(ctx->open->cycle_day));
    const long now_hhmm = now / 10000 * 10000;

    switch (ctx->cycle_when) {
    case XIXLOG_CYCLE_HOURLY: {
        int next_hour = jx_time_hour(now);
        if (minute <= jx_time_minute(now))
            ++next_hour;
        ctx->cycle_date = date;
        if (next_hour > 23) {
            next_hour = 0;
            ctx->cycle_date = jx_date_add_days(date, 1);
        }
        ctx->cycle_time = jx_time_make(next_hour, minute, 0, 0);
        break;
    }
    case XIXLOG_CYCLE_DAILY:
        ctx->cycle_date = at <= now_hhmm ? jx_date_add_days(date, 1) : date;
        ctx->cycle_time = at;
        break;
    case XIXLOG_CYCLE_WEEKLY: {
        const int weekday = jx_date_weekday(date) % 7; // 0 = Sunday
        const long wanted = day < 0 || day > 6 ? 0 : day;
        long when = jx_date_add_days(date, wanted - weekday);
        if (when < date || (when == date && at <= now_hhmm))
            when = jx_date_add_days(when, 7);
        ctx->cycle_date = when;
        ctx->cycle_time = at;
        break;
    }
    case XIXLOG_CYCLE_MONTHLY: {
        auto day_of = [day](int year, int month) {
            // A day past the month's end means its last day.
            long last = jx_days_in_month(year, month);
            return jx_date_make(year, month, static_cast<int>(day < 1 ? 1 : day > last ? last : day));
        };
        int year = jx_date_year(date), month = jx_date_month(date);
        long when = day_of(year, month);
        if (when < date || (when == date && at <= now_hhmm)) {
            if (++month > 12) {
                month = 1;
                ++year;
            }
            when = day_of(year, month);
        }
        ctx->cycle_date = when;
        ctx->cycle_time = at;
        break;
    }
    case XIXLOG_CYCLE_SIZE:
        ctx->cycle_limit = std::atol(text_of(ctx->open->cycle_size));
        break;
    case XIXLOG_CYCLE_LINES:
        ctx->cycle_limit = std::atol(text_of(ctx->open->cycle_lines));
        break;
    case XIXLOG_CYCLE_STARTUP:
    case XIXLOG_CYCLE_MANUAL:
        return;
    default:
        oper_error("xixlog: internal error 001");
        return;
    }
    // One pending check per thread, however often the file is reopened.
    smt_send_event(&g_timer, &thread->queue->qid, "FLUSH", nullptr, 0, nullptr, nullptr, nullptr, 0);
    send_smttime_alarm(&g_timer, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0, kCheck, 0, nullptr);
}

void check_queued_events_if_any(smt_thread *thread)
{
    xixlog_context *ctx = context_of(thread);
    if (ctx->queue)
        smt_take_event(ctx->queue, thread);
}

void check_if_cycle_while_open(smt_thread *thread)
{
    xixlog_context *ctx = context_of(thread);
    reap_process(ctx);
    long date = 0, now = 0;
    g_clock(&date, &now);
    bool cycle = false;
    switch (ctx->cycle_when) {
    case XIXLOG_CYCLE_HOURLY:
    case XIXLOG_CYCLE_DAILY:
    case XIXLOG_CYCLE_WEEKLY:
    case XIXLOG_CYCLE_MONTHLY:
        cycle = date > ctx->cycle_date || (date == ctx->cycle_date && now >= ctx->cycle_time);
        break;
    case XIXLOG_CYCLE_SIZE:
        cycle = ctx->file_size / 1024 > ctx->cycle_limit;
        break;
    case XIXLOG_CYCLE_LINES:
        cycle = ctx->file_lines > ctx->cycle_limit;
        break;
    default:
        oper_error("xixlog: internal error 002");
        return;
    }
    if (cycle)
        smt_raise_exception(cycle_event);
}

void check_cycle_method(smt_thread *thread)
{
    xixlog_context *ctx = context_of(thread);
    if (!ctx->path || !ctx->open) {
        smt_raise_exception(error_event); // never opened: nothing to cycle
        return;
    }
    switch (ctx->cycle_how) {
    case XIXLOG_CYCLE_RENAME:
        dialog_next_event = rename_old_event;
        break;
    case XIXLOG_CYCLE_DELETE:
        dialog_next_event = delete_old_event;
        break;
    case XIXLOG_CYCLE_MOVE:
        dialog_next_event = move_old_event;
        break;
    case XIXLOG_CYCLE_CONCAT:
        dialog_next_event = concat_old_event;
        break;
    case XIXLOG_CYCLE_PROCESS:
        dialog_next_event = process_old_event;
        break;
    default:
        oper_error("xixlog: internal error 003");
        smt_raise_exception(error_event);
        break;
    }
}

void close_logfile(smt_thread *thread)
{
    xixlog_context *ctx = context_of(thread);
    flush_pending(ctx);
    if (!ctx->handle)
        return;
    smt_lazy_close(ctx->handle);
    if (dialog_io_completed)
        ctx->handle = 0;
}

void delete_old_logfile(smt_thread *thread)
{
    xixlog_context *ctx = context_of(thread);
    if (ctx->path)
        unlink(ctx->path);
}

void rename_old_logfile(smt_thread *thread)
{
    xixlog_context *ctx = context_of(thread);
    std::string dir;
    log_directory(ctx->open, &dir);
    std::string target = join_path(dir, date_codes(xixlog_rename_name(ctx->open->cycle_arg).c_str()));
    if (target == ctx->path) {
        oper_error("Can't rename '%s' to '%s'", ctx->path, target.c_str());
        return;
    }
    std::string free_name = unique_name(target);
    if (free_name.empty() || rename(ctx->path, free_name.c_str()) != 0) {
        int error = free_name.empty() ? EEXIST : errno;
        oper_error("Could not rename '%s' to '%s'", ctx->path, target.c_str());
        oper_system_error(error);
    }
}

void move_old_logfile(smt_thread *thread)
{
    xixlog_context *ctx = context_of(thread);
    std::string dir = text_of(ctx->open->cycle_arg);
    if (!is_directory(dir))
        dir.clear();
    std::string target = ctx->path[0] == '/' ? std::string(ctx->path) : join_path(dir, ctx->path);
    std::string free_name = unique_name(target);
    if (free_name.empty() || rename(ctx->path, free_name.c_str()) != 0) {
        int error = free_name.empty() ? EEXIST : errno;
        oper_error("Could not move '%s' to '%s'", ctx->path, target.c_str());
        oper_system_error(error);
    }
}

// Appends the log to the archive and deletes it only when every byte made it.
void concat_old_logfile(smt_thread *thread)
{
    xixlog_context *ctx = context_of(thread);
    std::string target = date_codes(ctx->open->cycle_arg);
    int in = open(ctx->path, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return; // no log, nothing to keep
    int out = open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    bool ok = out >= 0;
    char buffer[16384];
    while (ok) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
    }
    int error = errno;
    close(in);
    if (out >= 0 && close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        oper_error("Could not write to '%s'", target.c_str());
        oper_system_error(error);
        return;
    }
    unlink(ctx->path);
}

// The log is first renamed aside, so the program reads the whole old log
// while the thread starts a new one at once; "%f" names the renamed file.
// The program runs from an argument vector, never through a shell.
void process_old_logfile(smt_thread *thread)
{
    xixlog_context *ctx = context_of(thread);
    reap_process(ctx);
    std::string command = date_codes(ctx->open->cycle_arg);
    std::string old_log = ctx->path;
    if (file_exists(old_log)) {
        std::string aside = unique_name(old_log);
        if (!aside.empty() && rename(ctx->path, aside.c_str()) == 0)
            old_log = aside;
    }
    constexpr int kMaxArgs = 64;
    char *words[kMaxArgs + 1] = {};
    std::vector<char> text(command.begin(), command.end());
    text.push_back(0);
    int count = split_args(text.data(), words, kMaxArgs);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
        std::string word = words[i];
        for (std::size_t at = word.find("%f"); at != std::string::npos;
             at = word.find("%f", at + old_log.size())) {
            word.replace(at, 2, old_log);
        }
        args.push_back(word);
    }
    free_args(words, count);
    std::string shown;
    std::vector<char *> argv;
    for (std::string &arg : args) {
        shown += (shown.empty() ? "" : " ") + arg;
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // The program starts with default signal handling and an empty mask,
    // not with the server's ignored SIGPIPE.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attr, &signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &signals);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = args.empty() ? ENOENT : posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        oper_error("Can't run '%s'", shown.c_str());
        oper_system_error(rc);
        return;
    }
    ctx->process = pid;
}

void get_log_request_arguments(smt_thread *thread)
{
    xixlog_context *ctx = context_of(thread);
    const smt_event *e = thread->event;
    drop_log_request(ctx);
    jx_free(ctx->host_name);
    ctx->host_name = nullptr;
    if (!e || !e->body) {
        smt_raise_exception(error_event);
        return;
    }
    // Without a name to look up the line is written before the thread takes
    // another event, so the fields are read in the event itself; a look-up
    // waits for the resolver's answer, and the request's copy waits with it.
    const unsigned char *body = e->body;
    if (ctx->rdns) {
        ctx->log_body = static_cast<unsigned char *>(jx_alloc(e->body_size));
        std::memcpy(ctx->log_body, e->body, e->body_size);
        body = ctx->log_body;
    }
    if (view_xixlog_log(body, e->body_size, &ctx->log_fields) != 0) {
        drop_log_request(ctx);
        smt_raise_exception(error_event);
        return;
    }
    ctx->log = &ctx->log_fields;
}

void check_if_rdns_required(smt_thread *thread)
{
    dialog_next_event = context_of(thread)->rdns ? rdns_required_event : ok_event;
}

// The DNS agent is optional: without it the address is logged at once.
void send_request_to_resolver(smt_thread *thread)
{
    xixlog_context *ctx = context_of(thread);
    smt_thread *dns = smt_lookup_agent("smtrdns") ? smt_lookup_thread("smtrdns", "") : nullptr;
    int rc = -1;
    if (dns) {
        rc = send_smtrdns_get_host_name(&dns->queue->qid, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                                        0, text_of(ctx->log->client_addr), thread->queue->qid.ident);
    }
    if (rc != 0)
        dialog_next_event = rdns_error_event;
}

void use_resolved_host_name(smt_thread *thread)
{
    xixlog_context *ctx = context_of(thread);
    const smt_event *e = thread->event;
    host_name_msg *msg = nullptr;
    if (e && decode_host_name(e->body, e->body_size, &msg) == 0) {
        jx_free(ctx->host_name);
        ctx->host_name = msg->host_name;
        msg->host_name = nullptr;
        free_host_name(&msg);
    }
}

// The line of ctx->log into the log's pending block.
void write_request(xixlog_context *ctx)
{
    if (ctx->log)
        write_request_line(ctx);
}

void write_request_log_entry(smt_thread *thread)
{
    write_request(context_of(thread));
}

void free_log_request_arguments(smt_thread *thread)
{
    xixlog_context *ctx = context_of(thread);
    drop_log_request(ctx);
    jx_free(ctx->host_name);
    ctx->host_name = nullptr;
}

void write_plain_log_entry(smt_thread *thread)
{
    xixlog_context *ctx = context_of(thread);
    const smt_event *e = thread->event;
    if (!e)
        return;
    xixlog_put_msg *put = nullptr;
    if (decode_xixlog_put(e->body, e->body_size, &put) == 0) {
        write_line(ctx, text_of(put->text));
        free_xixlog_put(&put);
    } else if (e->body) // a text sent without its NUL
        write_line(ctx, std::string_view(reinterpret_cast<const char *>(e->body), e->body_size));
}

void requeue_the_event(smt_thread *thread)
{
    xixlog_context *ctx = context_of(thread);
    const smt_event *e = thread->event;
    if (e && ctx->queue)
        smt_send_event(&ctx->queue->qid, &e->sender, e->name, e->body, e->body_size, nullptr, nullptr,
                       nullptr, 0);
}

void flush_event_queue(smt_thread *thread)
{
    xixlog_context *ctx = context_of(thread);
    if (ctx->queue)
        smt_expire_events(ctx->queue);
}

void destroy_event_queue(smt_thread *thread)
{
    xixlog_context *ctx = context_of(thread);
    if (ctx->queue) {
        smt_destroy_queue(ctx->queue);
        ctx->queue = nullptr;
    }
}

void initialise_rdns_library(smt_thread *thread)
{
    const smt_event *e = thread->event;
    xixlog_set_rdns_msg *msg = nullptr;
    if (!e || decode_xixlog_set_rdns(e->body, e->body_size, &msg) != 0)
        return;
    if (g_rdns_handler)
        g_rdns_handler(text_of(msg->primary), text_of(msg->secondary), msg->recurse, msg->debug);
    free_xixlog_set_rdns(&msg);
}

void signal_rdns_error(smt_thread *thread)
{
    const xixlog_log_msg *log = context_of(thread)->log;
    log_message("xixlog: no host name for %s", log ? text_of(log->client_addr) : "");
}

void signal_rdns_timeout(smt_thread *thread)
{
    const xixlog_log_msg *log = context_of(thread)->log;
    log_message("xixlog: host name lookup for %s timed out", log ? text_of(log->client_addr) : "");
}

void terminate_the_thread(smt_thread *thread)
{
    release_context(context_of(thread));
    dialog_next_event = SMT_TERMINATE_EVENT;
}

// Threads still alive when the kernel ends release what they hold.
void release_all_threads()
{
    smt_agent *agent = smt_lookup_agent(kAgentName);
    if (!agent)
        return;
    for (smt_queue *q = agent->queues; q; q = q->next)
        for (smt_thread *t = q->threads; t; t = t->next)
            if (t->context)
                release_context(context_of(t));
}

// ---------------------------------------------------------------- dialog

constexpr int SAME = SMT_SAME_STATE;

std::vector<smt_dialog_row> dialog_rows()
{
    const std::vector<int> write_and_go_on = {m_write_request_log_entry, m_free_log_request_arguments,
                                              m_check_queued_events_if_any};
    auto with = [](std::vector<int> head, const std::vector<int> &tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<int> reopened = {m_recalculate_cycle_timer, m_check_queued_events_if_any};
    return {
        {after_init, {ok_event}, before_opening, {m_create_event_queue}},

        {before_opening,
         {open_event},
         logfile_open,
         with({m_get_logfile_parameters, m_build_log_filename, m_check_if_cycle_before_open,
               m_open_logfile_append},
              reopened)},
        {before_opening, {cycle_event}, cycle_while_closed, {m_check_cycle_method}},
        {before_opening, {cycle_now_event}, cycle_before_open, {m_check_cycle_method}},
        {before_opening, {clear_event}, SAME, {m_delete_old_logfile}},

        {cycle_before_open,
         {rename_old_event},
         logfile_open,
         with({m_rename_old_logfile, m_open_logfile_append}, reopened)},
        {cycle_before_open,
         {move_old_event},
         logfile_open,
         with({m_move_old_logfile, m_open_logfile_append}, reopened)},
        {cycle_before_open,
         {concat_old_event},
         logfile_open,
         with({m_concat_old_logfile, m_open_logfile_append}, reopened)},
        {cycle_before_open, {delete_old_event}, logfile_open, with({m_open_logfile_create}, reopened)},
        {cycle_before_open,
         {process_old_event},
         logfile_open,
         with({m_process_old_logfile, m_open_logfile_create}, reopened)},
        // A log that could not be reopened after cycling can still be
        // closed and opened again.
        {cycle_before_open, {close_event}, before_opening, {m_flush_event_queue}},

        {cycle_while_closed, {rename_old_event}, before_opening, {m_rename_old_logfile}},
        {cycle_while_closed, {move_old_event}, before_opening, {m_move_old_logfile}},
        {cycle_while_closed, {process_old_event}, before_opening, {m_process_old_logfile}},
        {cycle_while_closed, {delete_old_event}, before_opening, {m_delete_old_logfile}},
        {cycle_while_closed,
         {concat_old_event},
         before_opening,
         {m_concat_old_logfile, m_delete_old_logfile}},

        {logfile_open,
         {log_event},
         before_writing_log,
         {m_get_log_request_arguments, m_check_if_rdns_required}},
        {logfile_open, {put_event}, SAME, {m_write_plain_log_entry, m_check_queued_events_if_any}},
        {logfile_open,
         {timer_event},
         SAME,
         {m_check_if_cycle_while_open, m_recalculate_cycle_timer, m_check_queued_events_if_any}},
        {logfile_open,
         {cycle_event, cycle_now_event},
         cycle_before_open,
         {m_close_logfile, m_check_cycle_method}},
        {logfile_open,
         {clear_event},
         SAME,
         {m_close_logfile, m_open_logfile_create, m_check_queued_events_if_any}},
        {logfile_open, {close_event}, before_opening, {m_close_logfile, m_flush_event_queue}},

        {before_writing_log, {ok_event}, logfile_open, write_and_go_on},
        {before_writing_log, {rdns_required_event}, expect_rdns_reply, {m_send_request_to_resolver}},

        {expect_rdns_reply,
         {rdns_host_event},
         logfile_open,
         with({m_use_resolved_host_name}, write_and_go_on)},
        {expect_rdns_reply, {rdns_end_event}, logfile_open, write_and_go_on},
        {expect_rdns_reply, {rdns_error_event}, logfile_open, with({m_signal_rdns_error}, write_and_go_on)},
        {expect_rdns_reply,
         {rdns_timeout_event},
         logfile_open,
         with({m_signal_rdns_timeout}, write_and_go_on)},
        // Plain lines wait as well rather than being lost.
        {expect_rdns_reply,
         {log_event, clear_event, close_event, cycle_event, put_event},
         SAME,
         {m_requeue_the_event}},
        {expect_rdns_reply, {timer_event}, SAME, {m_recalculate_cycle_timer}},

        {defaults, {set_rdns_event}, defaults, {m_initialise_rdns_library}},
        {defaults,
         {shutdown_event, exception_event},
         defaults,
         {m_destroy_event_queue, m_terminate_the_thread}},
    };
}

const smt_module_entry kModules[] = {XIXLOG_MODULES(SMT_MODULE)};
const char *const kStateNames[] = {XIXLOG_STATES(SMT_NAME)};
const char *const kEventNames[] = {XIXLOG_EVENTS(SMT_NAME)};

} // namespace

std::string xixlog_mask_secrets(const char *text)
{
    std::string out;
    put_masked(text, [&out](std::string_view piece) { out.append(piece); });
    return out;
}

std::string xixlog_rename_name(const char *cycle_arg, bool *refused)
{
    const std::string_view arg = text_of(cycle_arg);
    bool out = !arg.empty() && arg.front() == '/';
    for (std::size_t at = 0; !out && at <= arg.size();) {
        const std::size_t end = std::min(arg.find('/', at), arg.size());
        out = arg.substr(at, end - at) == "..";
        at = end + 1;
    }
    if (refused)
        *refused = out;
    if (!out)
        return std::string(arg);
    const std::size_t slash = arg.rfind('/');
    const std::string_view last = arg.substr(slash + 1);
    return last == ".." ? std::string() : std::string(last);
}

std::string xixlog_rename_target(const std::string &dir, const char *cycle_arg)
{
    return unique_name(join_path(dir, date_codes(xixlog_rename_name(cycle_arg).c_str())));
}

const char *xixlog_builtin_template(const char *format)
{
    struct entry {
        const char *name;
        const char *text;
    };
    static constexpr entry kFormats[] = {
        {"clf", kClf}, {"clfx", kClfx}, {"xclf", kClfx}, {"ms", kMs}, {"lml", kLml}, {"xlml", kXlml},
    };
    if (!format)
        return nullptr;
    for (const entry &e : kFormats)
        if (strcasecmp(format, e.name) == 0)
            return e.text;
    return nullptr;
}

void xixlog_set_rdns_handler(xixlog_rdns_fn handler)
{
    g_rdns_handler = handler;
}

void xixlog_set_clock(xixlog_clock_fn clock)
{
    g_clock = clock ? clock : system_clock;
}

void xixlog_flush_all()
{
    while (!g_pending_logs.empty())
        flush_pending(g_pending_logs.back());
}

int xixlog_log_request(const smt_qid *log, const xixlog_log_msg &record, xixlog_address_fn server_address,
                       const void *arg)
{
    // The line is written at once only where the "LOG" event would be
    // taken at once and written in the same turn: the thread waits in
    // "Logfile-Open" with nothing queued before this line and no name to
    // look up, so the lines keep the order of their requests.
    smt_queue *queue = g_agent && log ? smt_lookup_queue(log) : nullptr;
    smt_thread *thread =
        queue && queue->agent == g_agent && queue->cur_events == 0 ? queue->threads : nullptr;
    xixlog_context *ctx = thread ? context_of(thread) : nullptr;
    if (!ctx || thread->next || thread->thread_state != SMT_THREAD_WAITING ||
        thread->dialog_state != logfile_open || ctx->rdns || ctx->log || !ctx->handle) {
        const char *server = record.server_addr || !server_address ? record.server_addr : server_address(arg);
        return send_xixlog_log(log, nullptr, nullptr, nullptr, nullptr, 0, record.client_addr, server,
                               record.user, record.service, record.request, record.query, record.method,
                               record.status, record.recd, record.sent, record.duration, record.referer,
                               record.agent, record.from, record.file, record.vhost);
    }
    // The line is read from the record, in this call.
    xixlog_log_msg asked;
    ctx->log = &record;
    if (!record.server_addr && server_address && ctx->compiled && ctx->compiled->shows_server) {
        asked = record;
        asked.server_addr = const_cast<char *>(server_address(arg));
        ctx->log = &asked;
    }
    write_request(ctx);
    ctx->log = nullptr;
    return 0;
}

xixlog_write_counts xixlog_counts()
{
    return g_counts;
}

int xixlog_init()
{
    if (smt_lookup_agent(kAgentName))
        return 0;
    static constexpr smt_method_entry kMethods[] = {
        {"SHUTDOWN", shutdown_event, 255},
        {"TIME_ALARM", timer_event, 0},
        {"HOST_NAME", rdns_host_event, 0},
        {"HOST_IP", rdns_error_event, 0},
        {"HOST_ERROR", rdns_error_event, 0},
        {"HOST_END", rdns_end_event, 0},
        {"HOST_TIMEOUT", rdns_timeout_event, 0},
        {"SET_RDNS", set_rdns_event, 0},
        {"OPEN", open_event, 0},
        {"LOG", log_event, 0},
        {"PUT", put_event, 0},
        {"CYCLE", cycle_event, 0},
        {"CLEAR", clear_event, 0},
        {"CLOSE", close_event, 0},
    };
    smt_agent_def def{.name = kAgentName, .priority = 100, .context_size = sizeof(xixlog_context)};
    def.dialog = {initialise_the_thread, kModules, kStateNames, kEventNames,
                  dialog_rows(),         defaults, defaults};
    def.methods = kMethods;
    if (!smt_declare(def))
        return -1;
    g_agent = smt_lookup_agent(kAgentName);

    smt_register_term_hook(release_all_threads);

    smttime_init();
    smtoper_init();
    periodic_agent_def flusher{.name = kFlusherName};
    flusher.start = flusher_start;
    flusher.tick = flusher_tick;
    periodic_agent_init(flusher);
    // Client names come from the DNS agent; it is looked up at each lookup,
    // so a log without it still writes the address.
    smtrdns_init();
    smt_thread *oper = smt_lookup_thread("smtoper", "");
    g_operator = oper ? oper->queue->qid : smt_qid{0, 0};
    smt_thread *timer = smt_lookup_thread("smttime", "");
    g_timer = timer ? timer->queue->qid : smt_qid{0, 0};
    return 0;
}

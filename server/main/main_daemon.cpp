#include "server/main/main_daemon.h"

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/base/localizer.h"
#include "server/base/scron.h"
#include "server/base/test_hooks.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/tcpserver.h"
#include "server/link/jxframer.h"
#include "server/link/jxjob.h"
#include "server/main/jxsock_init.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_ini.h"
#include "server/platform/jx_logtext.h"
#include "server/platform/jx_mem.h"
#include "server/settings/settings.h"
#include "server/shell/server_restart.h"
#include "server/web/http_access.h"
#include "server/web/http_config.h"
#include "server/web/smtftpc.h"
#include "server/web/smthttp.h"
#include "server/web/xixlog.h"
#include "server/webdata/db_query.h"

namespace
{

constexpr const char *system_pid_file = "/var/run/jxsock.pid";

// Where -s writes the process id.  The daemon built for the tests writes it
// where its test says, so that runs side by side never read (and stop)
// each other's server.
const char *pid_file()
{
    const char *own = test_hook_value(test_hook::pid_file);
    return own && *own ? own : system_pid_file;
}

// The web server's root; its static pages are not the server's own, so a
// missing one is an error, not made.
constexpr const char *web_root = "webpages";

void console_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void console_printf(const char *format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] == '\n')
        text[n - 1] = '\0';
    jx_console_print(text);
}

void console_trace(const char *text)
{
    jx_console_print(text);
}

// Leading decimal digits, 0 when there are none.
int leading_number(const char *text)
{
    int value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10 + (*text - '0');
    return value;
}

// Tells why a start stops before the kernel runs, on stderr and in the
// console log, which is opened for it as the web server opens it (the
// last run's kept beside), with the web server's own line first when it
// has one.  The log directory may be missing: then stderr alone says it.
void refuse_start(const std::string &reason, const char *server_line = nullptr)
{
    http_console_capture();
    jx_console_set_stamp(true);
    server_start_notes_to_console();
    if (server_line)
        console_printf("%s", server_line);
    server_tell_stop_reason("%s", reason.c_str());
    jx_console_capture(nullptr);
}

// Reads one configuration file into server_config.  A missing file adds
// nothing (a missing main file is reported); one that exists but cannot be
// read stops the daemon.
bool load_config_file(const char *name, bool report_missing)
{
    if (jx_ini_load(server_config, name))
        return true;
    if (errno != ENOENT) {
        refuse_start("jxsock: cannot read configuration file " + std::string(name) + ": " +
                     jx_ini_load_error(errno) + "; not started");
        return false;
    }
    if (report_missing)
        server_start_note(
            ("jxsock: configuration file " + std::string(name) + " not found; using the built-in defaults")
                .c_str());
    return true;
}

bool load_server_config()
{
    server_config = jx_strtab_new();
    if (!load_config_file("jxsock.cfg", true))
        return false;
    const char *defaults = jx_strtab_get(server_config, "server:defaults");
    std::string name = defaults ? defaults : "defaults.cfg";
    return load_config_file(name.c_str(), false);
}

void free_server_config()
{
    jx_strtab_free(server_config);
    server_config = nullptr;
}

// 1 when a listening socket could be bound to the port; else says why.
bool port_free(int port, in_addr_t address, const char *what, std::string *reason)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<std::uint16_t>(port));
    sin.sin_addr.s_addr = address;
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return true;
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    bool free = bind(sock, reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0;
    int saved = errno;
    close(sock);
    if (!free)
        *reason = "jxsock: cannot use " + std::string(what) + " port " + std::to_string(port) + ": " +
                  std::strerror(saved);
    return free;
}

// The web and control servers open their ports only once the kernel runs,
// and the media process its own after the start: a port taken by another
// program is reported here, before anything starts.  A media port in use is
// most often a jxmedia left from an earlier run, which must not serve this
// one: it may hold another port base's or configuration's device.
bool ports_free(bool media_managed, int port_base)
{
    // Every service binds to the one address of "server:ipaddress".
    const char *address = http_config_get(server_config, "server:ipaddress");
    std::string reason;
    if (!tcp_set_bind_address(address)) {
        refuse_start("jxsock: server:ipaddress \"" + std::string(address) + "\" is no IPv4 address");
        return false;
    }
    if (!port_free(port_base + 80, tcp_bind_address(), "HTTP", &reason) ||
        !port_free(port_base + 81, tcp_bind_address(), "control", &reason)) {
        refuse_start(reason);
        return false;
    }
    if (!media_managed)
        return true;
    for (int service : {1, 10})
        if (!port_free(port_base + service, htonl(INADDR_LOOPBACK), "media", &reason)) {
            refuse_start(reason + "; is a jxmedia of an earlier run still running? Stop it first.");
            return false;
        }
    return true;
}

// The web server ends the run when its root is missing, once the kernel
// runs: said here, before anything starts, like a port in use, on stderr
// and with the web server's own console line in the console log.
bool web_root_present()
{
    struct stat st {
    };
    int reason = ENOTDIR;
    if (stat(web_root, &st) != 0)
        reason = errno;
    else if (S_ISDIR(st.st_mode))
        return true;
    refuse_start(std::string("jxsock: the web root ") + web_root + "/ is missing (" + std::strerror(reason) +
                     "); not started",
                 http_format_text("webpages directory '%s' not found - %s", web_root, std::strerror(reason)));
    return false;
}

// The web server ends the run, once the kernel runs, when it cannot read
// the password file its settings name ("security:filename", by default
// "jxweb.aut", which a start without jxsock.cfg looks for): said here,
// before any user is made.
bool password_file_readable()
{
    std::string unreadable;
    if (http_base_host_passwords_readable(&unreadable))
        return true;
    refuse_start("jxsock: the web server's password file (setting security:filename) cannot be read: " +
                     unreadable + "; make it, or set security:filename to \"\" in jxsock.cfg; not started",
                 unreadable.c_str());
    return false;
}

void move_to_background(const daemon_options &options, bool *pid_written)
{
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = fork();
    if (child > 0)
        _exit(0);
    if (child < 0)
        std::fprintf(stderr, "error moving process into background!\n");
    pid_t session = setsid();
    if (session < 0) {
        std::fprintf(stderr, "error setsid\n");
        return;
    }
    if (options.background != 's')
        return;
    std::FILE *file = std::fopen(pid_file(), "we");
    if (!file) {
        std::fprintf(stderr, "could not write pid file!\n");
        return;
    }
    std::fprintf(file, "%d\n", static_cast<int>(session));
    std::fclose(file);
    *pid_written = true;
}

// With tracked allocation nothing of a run may outlive it.
void clean_memory_check()
{
    if (!jx_mem_tracking() || jx_mem_tracked_blocks() == 0)
        return;
    std::fflush(stdout);
    std::fprintf(stderr, "Clean-memory assertion failed - %s (%ld)\n", "main_daemon",
                 static_cast<long>(__LINE__));
    std::fprintf(stderr, "Details are in memtrace.lst\n");
    if (std::FILE *list = std::fopen("memtrace.lst", "we")) {
        jx_mem_report_leaks(list);
        std::fclose(list);
    }
    std::abort();
}

// The texts of jobs, their progress and their errors, and of the job
// pages, in the interface language, English when that has no table;
// without any table the keys show as they are.  The one load of these
// files: a refused file is told once, with what came of it.
localizer *load_job_texts()
{
    const char *first = ui_language();
    std::vector<std::string> refused;
    localizer *loaded = nullptr;
    for (const char *language : {first, "en"}) {
        const std::string file = std::string("jxjob_") + language + ".lng";
        if (language != first && std::strcmp(language, first) == 0)
            continue;
        localizer *texts = loc_new();
        if (loc_load(texts, "jxjob", language)) {
            loaded = texts;
            break;
        }
        refused.push_back(loc_load_refusal("language", file, errno));
        loc_free(texts);
    }
    // The start goes on without them: the terminal says so too.
    for (const std::string &refusal : refused)
        jx_console_print_always((refusal + "; the jobs' texts and the job pages " +
                                 (loaded ? "are taken from English" : "show their keys"))
                                    .c_str());
    return loaded;
}

// The spooled bodies, programs' inputs and outputs and listings of the
// server's temporary directory: each request removes its own, but a run's
// end drops the requests still in flight, and a crash every one.
void clear_spooled_bodies(const std::string &dir, const char *when)
{
    if (const int removed = smthttp_clear_spool(dir.c_str()))
        log_message("%d temporary files of requests %s removed from %s\n", removed, when,
                    dir.empty() ? "." : dir.c_str());
}

// spool_dir: the temporary directory the run spooled bodies to.
void shut_down_run(const std::string &spool_dir)
{
    server_shutdown();
    // Every request has ended, and the workers that read bodies with them.
    smt_term();
    clear_spooled_bodies(spool_dir, "of this run");
    free_server_config();
}

} // namespace

namespace
{

std::string raise_descriptor_limit()
{
    // Descriptors are what a flood takes first (a held answer costs its
    // socket and its file): the server takes all the system grants it.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::string("jxsock: open files: the limit cannot be read: ") + std::strerror(errno);
    auto text = [](rlim_t n) { return n == RLIM_INFINITY ? std::string("unlimited") : std::to_string(n); };
    if (limit.rlim_cur >= limit.rlim_max)
        return "jxsock: open files: limit " + text(limit.rlim_cur);
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return "jxsock: open files: limit " + text(before) + ", not raised to " + text(limit.rlim_max) +
               ": " + std::strerror(errno);
    return "jxsock: open files: limit raised from " + text(before) + " to the hard limit " +
           text(limit.rlim_max);
}

} // namespace

void core_limits()
{
    rlimit limit{};
    getrlimit(RLIMIT_STACK, &limit);
    console_printf("RLIMIT_STACK rlim_cur 0x%x %d\n", static_cast<unsigned>(limit.rlim_cur),
                   static_cast<int>(limit.rlim_cur));
    console_printf("RLIMIT_STACK rlim_max 0x%x %d\n", static_cast<unsigned>(limit.rlim_max),
                   static_cast<int>(limit.rlim_max));
    limit.rlim_cur = limit.rlim_max = 10000000;
    console_printf("setrlimit%i\n", setrlimit(RLIMIT_CORE, &limit));
    getrlimit(RLIMIT_CORE, &limit);
    console_printf("RLIMIT_CORE rlim_cur 0x%x %d\n", static_cast<unsigned>(limit.rlim_cur),
                   static_cast<int>(limit.rlim_cur));
    console_printf("RLIMIT_CORE rlim_max 0x%x %d\n", static_cast<unsigned>(limit.rlim_max),
                   static_cast<int>(limit.rlim_max));
}

void daemon_parse_command_line(int argc, char **argv, daemon_options *options)
{
    *options = daemon_options{5000, 1, nullptr, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-' && argv[i][1] == 'M')
            options->tracked_memory = 1;

    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-')
            continue;
        const bool has_value = i + 1 < argc;
        switch (arg[1]) {
        case 'm':
            options->media_managed = 0;
            break;
        case 'S':
            options->debug = 1;
            log_enable(1);
            jx_console_set_echo(true);
            break;
        case 'D':
            options->hex_dump = 1;
            break;
        case 'C':
            options->core_limits = 1;
            core_limits();
            break;
        case 'H':
            options->http_dump = 1;
            break;
        case 'Q':
            options->sql_debug = 1;
            break;
        case 'b':
            if (has_value)
                options->port_base = leading_number(argv[++i]);
            break;
        case 'l':
            if (has_value)
                options->language = argv[++i];
            break;
        case 'd':
            options->background = 'd';
            options->media_managed = 0;
            break;
        case 's':
            options->background = 's';
            break;
        default:
            break;
        }
    }
}

namespace
{

// The options that take a number, with the values they accept: the port
// base leaves room for its highest service (LDAP, base + 389).
struct numeric_option {
    char letter;
    long lowest;
    long highest;
    const char *what;
};
constexpr numeric_option kNumericOptions[] = {{'b', 0, 65535 - 389, "a port base"}};

// The value as a whole decimal number within the option's range.
bool numeric_value_fits(const numeric_option &option, const char *text)
{
    if (!*text)
        return false;
    long value = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (*p - '0');
        if (value > option.highest)
            return false;
    }
    return value >= option.lowest;
}

} // namespace

int daemon_command_line_check(int argc, char **argv, std::string *message)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-')
            continue;
        if (std::strcmp(arg, "--help") == 0 || arg[1] == 'h')
            return 1;
        if (arg[1] == '\0' || !std::strchr("mSDCHQbldsM", arg[1])) {
            if (message)
                *message = std::string("unknown option \"") + arg + "\"";
            return 2;
        }
        // A language left out would quietly start in German, a port base
        // mistyped on ports 80 and 81.
        if (arg[1] == 'l' && i + 1 == argc) {
            if (message)
                *message = "-l needs a language (en, de)";
            return 3;
        }
        for (const numeric_option &option : kNumericOptions) {
            if (arg[1] != option.letter)
                continue;
            const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
            if (value && numeric_value_fits(option, value))
                continue;
            if (message)
                *message = std::string("-") + option.letter + " needs " + option.what + " from " +
                           std::to_string(option.lowest) + " to " + std::to_string(option.highest) +
                           (value ? std::string(", not \"") + value + "\"" : std::string());
            return 3;
        }
        if ((arg[1] == 'b' || arg[1] == 'l') && i + 1 < argc)
            ++i;
    }
    return 0;
}

void daemon_print_usage(const char *program, FILE *out)
{
    std::fprintf(out,
                 "usage: %s [-b BASE] [-l LANGUAGE] [-m] [-d | -s] [-S] [-D] [-H] [-Q] [-C] [-M]\n"
                 "Runs the server in the current directory (jxsock.cfg, var/, webpages/).\n"
                 "  -b BASE      port base 0 to 65146 (default 5000): web on BASE+80, control on BASE+81\n"
                 "  -l LANGUAGE  interface language (en, de); written to jxsock.ini (variant:lng)\n"
                 "               when the server next saves it, then kept by starts without -l\n"
                 "  -m           do not start or manage the media process\n"
                 "  -d           run in the background without pid file (media process not managed)\n"
                 "  -s           run in the background with the pid file /var/run/jxsock.pid\n"
                 "  -S           debug log and console lines on the terminal\n"
                 "  -D           hexadecimal dumps of the PBX link data\n"
                 "  -H           hexadecimal dump of all HTTP traffic to standard error\n"
                 "  -Q           every SQL statement on the console output\n"
                 "  -C           print the stack and core limits, raise the core file limit\n"
                 "  -M           tracked allocation with a clean-memory check after each run\n"
                 "  -h, --help   this text\n",
                 program);
}

int server_main(int argc, char **argv)
{
    // Asking for the usage or mistyping an option touches nothing.
    std::string problem;
    if (const int check = daemon_command_line_check(argc, argv, &problem)) {
        if (!problem.empty())
            std::fprintf(stderr, "jxsock: %s\n", problem.c_str());
        daemon_print_usage(argc > 0 ? argv[0] : "jxsock", check == 1 ? stdout : stderr);
        return check == 1 ? EXIT_SUCCESS : 2;
    }
    jx_mem_server_settings();
    // Every database connection is used on the event thread only (worker
    // jobs touch no server data), so SQLite needs no locks of its own, nor
    // the memory statistics nobody reads.  Before any connection is opened.
    sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    // The console's lines reach the terminal only with -S; without it they
    // are in the capture file alone.
    jx_console_set_echo(false);
    daemon_options options{};
    daemon_parse_command_line(argc, argv, &options);
    if (options.tracked_memory)
        jx_mem_set_tracking(true);

    media_set_managed(options.media_managed);
    media_set_debug(options.debug);
    framer_set_notes(options.debug);
    language_request(options.language);
    log_set_hex_dump(options.hex_dump);
    http_set_debug_dump(options.http_dump);
    db_query_sql_debug(options.sql_debug);
    jx_ini_set_trace(console_trace);

    bool pid_written = false;
    if (options.background)
        move_to_background(options, &pid_written);
    // Told in the first run's console log, which the web server opens.
    std::string limit_line = raise_descriptor_limit();
    std::setlocale(LC_TIME, "german");

    // The pid file names the process for as long as it runs, restarts
    // included.
    int status = EXIT_SUCCESS;
    do {
        server_clear_restart_flag();
        smt_init();
        xixlog_init();
        const bool loaded = load_server_config();
        // Every service's port counts from the base, given to each at its
        // start.
        const int port_base = options.port_base ? options.port_base
                              : loaded          ? std::atoi(http_config_get(server_config, "server:portbase"))
                                                : 0;
        // The logs' directory is made as the variable one is: the console
        // log goes there from the web server's start on.
        if (!loaded || !make_server_dir(http_config_get(server_config, "server:log-dir"), "log") ||
            !web_root_present() || !password_file_readable() ||
            !ports_free(options.media_managed != 0, port_base)) {
            smt_term();
            free_server_config();
            status = EXIT_FAILURE;
            break;
        }
        const std::string spool_dir = http_config_get(server_config, "server:temp-dir");
        clear_spooled_bodies(spool_dir, "of an earlier run");
        // A server killed during an update left its new file beside the
        // target, whole or not; nothing else removes it.
        http_remove_update_leftovers(web_root, [](const char *path) {
            server_start_note(("jxsock: removed " + jx_log_escaped(path, jx_log_field::plain) +
                               ", the unfinished file of an update an ended server made")
                                  .c_str());
        });
        web_aliases_set();
        // A web server that cannot serve ends the run as a failure.
        smthttp_set_failure_hook([](const char *reason) {
            server_tell_stop_reason("jxsock: the web server stopped: %s", reason);
            server_request_failure_stop();
        });
        smthttp_init(web_root, "cgi-bin", port_base + 80);
        server_start_notes_to_console(); // the web server opened the console log
        if (!limit_line.empty()) {
            console_printf("%s", limit_line.c_str());
            limit_line.clear();
        }
        // The FTP server runs only where a directory is given to serve.
        if (const char *ftp_dir = server_config ? jx_strtab_get(server_config, "jxsock:ftp-dir") : nullptr;
            ftp_dir && *ftp_dir)
            smtftpc_init(ftp_dir, port_base);
        const int started = server_startup(port_base);
        localizer *job_texts = started > 0 ? load_job_texts() : nullptr;
        jxjob_set_language(job_texts);
        if (started > 0)
            smt_run();
        else if (started == SERVER_START_STOPPED)
            jx_console_print_always("jxsock: stopped during the start, as a signal asked");
        else {
            if (started == 0)
                server_tell_stop_reason("Could not start media socket");
            status = EXIT_FAILURE;
        }
        // An application that could not start stopped the run.
        if (server_failure_flag())
            status = EXIT_FAILURE;
        shut_down_run(spool_dir);
        jxjob_set_language(nullptr);
        loc_free(job_texts);
        if (status == EXIT_SUCCESS)
            clean_memory_check();
    } while (status == EXIT_SUCCESS && server_restart_flag());
    if (pid_written)
        std::remove(pid_file());
    return status;
}

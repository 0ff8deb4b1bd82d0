/*
 * Holds the state shared by the whole process and takes the server up and down. server_startup
 * creates the pools, sessions and users, reads the settings, declares the agents and sends the
 * first jobs; server_shutdown frees the shared objects and waits for the media process. The
 * settings sit in one table under lower-case "section:key" names, which ini_load fills and
 * ini_save writes back grouped by section. Edition, language and PBX code are read from that
 * table, so they give defaults until it is loaded. The data directory comes from server_config
 * instead, because it is needed to find the settings file.
 */
#include "server/shell/jxsock_init.h"
#include "server/webfw/navigation_loop.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "server/base/hashtab.h"
#include "server/base/key_value_gen.h"
#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/base/tools.h"
#include "server/kernel/smtlib.h"
#include "server/link/job_cfgpool.h"
#include "server/link/job_connect.h"
#include "server/link/job_framer_ctrl.h"
#include "server/link/job_func.h"
#include "server/link/job_gen.h"
#include "server/link/job_rvd.h"
#include "server/link/job_set_r.h"
#include "server/link/job_set_w.h"
#include "server/link/job_speed.h"
#include "server/link/joblib.h"
#include "server/link/jobthread.h"
#include "server/link/jxframer.h"
#include "server/link/jxjob.h"
#include "server/link/jxprotswitch.h"
#include "server/link/keepalive.h"
#include "server/pbxdata/billpool_manager.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_button_templates.h"
#include "server/platform/jx_ini.h"
#include "server/platform/jx_socket.h"
#include "server/shell/jxcron.h"
#include "server/shell/jxctrl.h"
#include "server/shell/jxinf.h"
#include "server/web/http_config.h"
#include "server/webfw/session_manager.h"
#include "server/webfw/user_manager.h"

extern char **environ;

int oem_variant = 1;
int developer_mode = 0;
int legacy_mode = 0;
const int remote_pbx_mode = 0;

cfgpool_manager *cfg_pools = nullptr;
billpool_manager *bill_pools = nullptr;
session_manager *web_sessions = nullptr;
user_manager *web_users = nullptr;
hashtab *rpc_methods = nullptr;

namespace
{

constexpr int path_size = 502;

// Null until ini_table first creates it; ini_get answers with the caller's default in the
// meantime.
jx_strtab *settings = nullptr;
std::string settings_path; // where jxsock.ini was loaded from
std::string requested_language;
bool language_requested = false;
bool media_managed = true;
// Above zero while the child has not been reaped. It is cleared on reaping, because the system may
// then give the same number to another process, which server_shutdown must not signal.
pid_t media_pid = 0;

std::string lower(const char *text)
{
    std::string s = text ? text : "";
    // The cast matters for umlauts in ISO-8859-1: std::tolower is undefined for negative char
    // values other than EOF.
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string upper_first(std::string text)
{
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// Quoted so that the INI reader gives back exactly the same text.
std::string ini_quote(const char *value)
{
    // A line break becomes the two characters \n, so a value stays on one line of the file. For
    // example, a"b(c is written as "a\"b\(c".
    std::string out = "\"";
    for (const char *p = value; *p; ++p) {
        switch (*p) {
        case '\n':
            out += "\\n";
            break;
        case '"':
        case '\\':
        case '(':
            out += '\\';
            out += *p;
            break;
        default:
            out += *p;
        }
    }
    return out + '"';
}

// Setting names sort with the colon before every other character, so that
// a section's keys come before the sections that extend its name.
std::string sort_key(const std::string &name)
{
    // For example, "ui:z" sorts before "ui-a:b" here, although '-' comes before ':' in plain
    // character order.
    std::string key = name;
    std::replace(key.begin(), key.end(), ':', '\x01');
    return key;
}

// Returns the lines above the "#*END" marker, which ini_save puts back in front of the generated
// sections. A file that cannot be opened or has no marker yields an empty header, so ordinary
// settings lines are not mistaken for one.
std::string header_of(const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "r");
    if (!file)
        return {};
    std::string header, line;
    bool found = false;
    char chunk[1024];
    while (std::fgets(chunk, sizeof chunk, file)) {
        line += chunk;
        // A line longer than the chunk arrives in several pieces; they are joined until a newline
        // or the end of the file, so that the marker test sees whole lines.
        if (line.back() != '\n' && !std::feof(file))
            continue;
        std::string bare = line;
        // Trailing white space, a carriage return included, is ignored for the comparison alone;
        // the header keeps the line as it was.
        while (!bare.empty() && std::isspace(static_cast<unsigned char>(bare.back())))
            bare.pop_back();
        if (bare == "#*END") {
            found = true;
            break;
        }
        header += line;
        if (header.back() != '\n')
            header += '\n';
        line.clear();
    }
    std::fclose(file);
    return found ? header : std::string();
}

// Writes the text to a temporary file beside the target, mode 0600, and
// renames it into place.
bool write_private_file(const std::string &path, const std::string &text)
{
    // The temporary file must be in the target's directory, because rename works only within one
    // file system. A reader then sees either the old file or the complete new one. mkstemp
    // replaces the six X characters in place.
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0600) == 0;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        // write may take just part of the text, so the loop goes on from the bytes already
        // written. An interrupted call is repeated; another error or a count of zero ends the loop
        // as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    // "ok" stands on the right so that fsync and close run even after an earlier failure;
    // otherwise the descriptor would leak. Flushing before the rename keeps a crash from leaving
    // the new name on unwritten data.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok && std::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    // After a failure the temporary file is removed and the previous target stays as it was.
    unlink(temp.c_str());
    return false;
}

const char *config_value(const char *name)
{
    return server_config ? jx_strtab_get(server_config, name) : nullptr;
}

// Starts a job script as a new thread of the job thread agent; the text goes
// with its terminating zero byte.  0 when the thread cannot be created.
int send_start_job(const char *thread_name, const std::string &job)
{
    smt_thread *thread = smt_create_thread("jobthread", thread_name);
    if (!thread) {
        log_message("start job %s not started: %s\n", thread_name, smt_error_text(smt_error));
        return 0;
    }
    // smt_send_event reports success as 0, which is turned into 1 here.
    return smt_send_event(&thread->queue->qid, nullptr, "CREATE", job.c_str(),
                          static_cast<std::uint32_t>(job.size() + 1), nullptr, nullptr, nullptr, 0) == 0;
}

// Starts a program found along PATH with the given arguments, without
// waiting; the child gets default signal handling.  0 when it cannot start.
pid_t spawn_program(const std::vector<std::string> &args)
{
    // The pointers borrow the strings in args, which outlive the call. The list must end with a
    // null pointer.
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A new program inherits blocked and ignored signals. Without the empty mask and the defaults,
    // a child could be deaf to the SIGTERM that server_shutdown sends.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGALRM, SIGPIPE, SIGSEGV})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns its error number instead of setting errno; it is copied there because
    // the callers print strerror(errno).
    if (rc != 0) {
        errno = rc;
        return 0;
    }
    return pid;
}

// 1 while the media program runs; reaps it once it has ended.
bool media_running()
{
    if (media_pid <= 0)
        return false;
    int status = 0;
    // WNOHANG makes this a poll: 0 means still running. The child's own number and an error both
    // count as ended, so later calls return at once.
    pid_t rc = waitpid(media_pid, &status, WNOHANG);
    if (rc == 0)
        return true;
    media_pid = 0;
    return false;
}

// Waits for the script to end, so what it prepares is there before startup reads its files. The
// script goes through /bin/sh and needs no execute permission.
void run_home_init()
{
    if (access("./home_init.sh", F_OK) != 0) {
        log_message("home_init.sh not found\n");
        return;
    }
    pid_t pid = spawn_program({"/bin/sh", "./home_init.sh"});
    if (pid <= 0) {
        std::fprintf(stderr, "could not run ./home_init.sh: %s\n", std::strerror(errno));
        return;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void print_banner()
{
    std::printf("jxsock - DE-Vezer communication server\n"
                "Uses SQLite (public domain), xmlrpc-epi and expat (MIT licence).\n");
    std::fflush(stdout);
}

} // namespace

// ------------------------------------------------------------ jxsock.ini

jx_strtab *ini_table()
{
    if (!settings)
        settings = jx_strtab_new();
    return settings;
}

void ini_free()
{
    jx_strtab_free(settings);
    settings = nullptr;
}

const char *ini_get(const char *name, const char *def)
{
    if (!name || !settings)
        return def;
    const char *value = jx_strtab_get(settings, lower(name).c_str());
    return value ? value : def;
}

void ini_set(const char *name, const char *text)
{
    if (!name)
        return;
    jx_strtab_set(ini_table(), lower(name).c_str(), text ? text : "");
}

int ini_load(const char *path)
{
    // The path is kept even if no file exists there, so that a later ini_save creates it in that
    // place.
    settings_path = path ? path : "";
    jx_strtab *table = ini_table();
    // Only this path counts: the reader would otherwise look along PATH.
    struct stat st {
    };
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return jx_ini_load(table, path);
}

int ini_save()
{
    std::string path = settings_path;
    if (path.empty()) {
        char buffer[path_size];
        path = var_path(buffer, sizeof buffer, "jxsock.ini");
    }
    // The pairs are copied out because the output needs its own order, grouped by section. A name
    // without a colon belongs to no section and is left out.
    std::vector<std::pair<std::string, std::string>> entries;
    const char *name = nullptr, *value = nullptr;
    while (jx_strtab_next(ini_table(), name, &name, &value))
        if (std::strchr(name, ':'))
            entries.emplace_back(name, value);
    std::sort(entries.begin(), entries.end(),
              [](const auto &a, const auto &b) { return sort_key(a.first) < sort_key(b.first); });

    // The header is read from the old file, so this has to happen before write_private_file
    // replaces it.
    std::string text = header_of(path) + "#*END\n";
    std::string section;
    bool first = true;
    for (const auto &[full, val] : entries) {
        // The last colon separates the key: "a:b:c" is key "c" of section "a:b". The setting
        // "ui:ajax" with value 1 becomes the header [Ui] and the line Ajax = "1".
        std::size_t colon = full.rfind(':');
        std::string sect = full.substr(0, colon);
        if (first || sect != section) {
            text += "\n[" + upper_first(sect) + "]\n";
            section = sect;
            first = false;
        }
        text += "    " + upper_first(full.substr(colon + 1)) + " = " + ini_quote(val.c_str()) + "\n";
    }
    return write_private_file(path, text) ? 1 : 0;
}

// ---------------------------------------------------------------- edition

void edition_init()
{
    // Later sources override earlier ones: first the setting, then "oem.cfg", then the file
    // "testlook". A 255 from the first two is lowered to 254, so 255 is reached only through
    // "testlook", which also turns on developer mode.
    oem_variant = std::atoi(ini_get("variant:oem", "1"));
    if (std::FILE *file = std::fopen("oem.cfg", "r")) {
        char line[32] = {};
        if (std::fgets(line, sizeof line, file) && std::strstr(line, "oem="))
            oem_variant = std::atoi(line + 4); // the line is expected to begin with "oem="
        std::fclose(file);
    }
    if (oem_variant == 255)
        oem_variant = 254;
    developer_mode = 0;
    if (access("testlook", F_OK) == 0) {
        oem_variant = 255;
        developer_mode = 1;
    }
    if (std::atoi(ini_get("variant:dev", "0")) != 0)
        developer_mode = 1;
    legacy_mode = std::atoi(ini_get("variant:legacy", "0"));
}

int variant_has_feature(int kind)
{
    // The answer is 0 just for kinds 0 to 2 in variant 2; other kinds and variants get 1.
    return oem_variant == 2 && kind >= 0 && kind <= 2 ? 0 : 1;
}

const char *oem_name()
{
    // Variants other than 2 and 4 share the last name, 254 and 255 included. pbx_module_name
    // follows the same pattern.
    return oem_variant == 2 ? "d_halvard" : oem_variant == 4 ? "nerla" : "brenmar";
}

const char *oem_logo_url()
{
    // The static buffer is overwritten by the next call. The variant in the query gives each
    // edition its own address, so a browser does not show another edition's cached logo.
    static char buffer[32];
    std::snprintf(buffer, sizeof buffer, "/images/oem.gif?%i", oem_variant);
    return buffer;
}

const char *pbx_module_name()
{
    return oem_variant == 2 ? "pbx_corvane" : oem_variant == 4 ? "pbx_zarvo" : "pbx_meltra";
}

// --------------------------------------------------------------- language

const char *ui_language()
{
    // The environment wins over the setting, even when the variable is set to an empty text.
    if (const char *env = std::getenv("SOCK_LNG"))
        return env;
    return ini_get("variant:lng", "de");
}

void language_request(const char *language)
{
    // The request is just remembered here and takes effect in language_check; a null pointer
    // withdraws it.
    language_requested = language != nullptr;
    requested_language = language ? language : "";
}

void language_check()
{
    if (!language_requested)
        return;
    std::printf("locale: %s... ", requested_language.c_str());
    // Looked up in the current directory: a request for "fr" needs the file "pbx_fr.lng".
    std::string file = "pbx_" + requested_language + ".lng";
    if (access(file.c_str(), F_OK) == 0) {
        std::printf("found localization.\n");
        ini_set("variant:lng", requested_language.c_str());
    } else {
        std::printf("no localization found, using english.\n");
        ini_set("variant:lng", "en");
    }
    std::fflush(stdout);
}

// ---------------------------------------------------------------- utility

const char *var_dir()
{
    static char buffer[1024];
    const char *value = config_value("jxsock:var-dir");
    if (!value)
        value = "";
    // Just the first character is tested: a value beginning with '$' selects ".jxsock" in the home
    // directory, whatever follows it. A missing value gives an empty text, which stands for the
    // current directory.
    if (value[0] == '$') {
        const char *home = std::getenv("HOME");
        std::snprintf(buffer, sizeof buffer, "%s/.jxsock", home ? home : "");
    } else {
        std::snprintf(buffer, sizeof buffer, "%s", value);
    }
    return buffer;
}

char *var_path(char *buffer, int size, const char *name)
{
    // The slash is left out for an empty directory, because "/users.xml" would point to the root
    // instead of the current directory. Returning the buffer lets the call stand as an argument.
    const char *dir = var_dir();
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s%s%s", dir, *dir ? "/" : "", name);
    return buffer;
}

char *admin_pbx_code(char *buffer, int size)
{
    if (!buffer || size <= 0)
        return buffer;
    // Any code length the PBX allows (two scramble letters a character); a
    // text that does not scramble back to itself is no stored code.
    const std::string stored = ini_get("admin:pbx_code", "");
    std::string code = stored;
    // Two letters stand for one character, so an odd length cannot be a scrambled code and is not
    // decoded. The result is cut at its first zero byte.
    if (!code.empty() && code.size() % 2 == 0) {
        unscramble_code(code.data(), code.size());
        code.resize(std::strlen(code.c_str()));
    }
    // Scrambling again needs two letters per character plus room for the end: a code of 4
    // characters gets 10 bytes.
    std::string again = code;
    again.resize(2 * code.size() + 2);
    scramble_code(again.data(), again.size());
    // A code that does not fit the caller's buffer with its zero byte gives an empty text, since a
    // shortened code would be a wrong one.
    const bool valid = !stored.empty() && std::strcmp(again.c_str(), stored.c_str()) == 0 &&
                       code.size() < static_cast<std::size_t>(size);
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s", valid ? code.c_str() : "");
    return buffer;
}

int pool_from_remote_pbx(const cfg_pool *pool)
{
    if (!remote_pbx_mode || !pool)
        return 0;
    const char *number = cfgp_remote_number(pool);
    return number && number[0] != '-';
}

int always_on_supported()
{
    return 0;
}

safestring *page_buffer_new()
{
    return safestring_new(524288, 262144);
}

long profile_clock()
{
    return 0;
}

void profile_mark(const char *, long) {}

// --------------------------------------------------- start-up and shutdown

void web_aliases_set()
{
    char buffer[path_size];
    // Creates the configuration table if there is none, so that the aliases have a place to go.
    // Without a configured directory they are the relative names "images" and "updates".
    jx_strtab *config = server_config ? server_config : (server_config = jx_strtab_new());
    jx_strtab_set(config, "alias:contactimages", var_path(buffer, sizeof buffer, "images"));
    jx_strtab_set(config, "alias:updates", var_path(buffer, sizeof buffer, "updates"));
}

void media_set_managed(int managed)
{
    media_managed = managed != 0;
}

// Runs as the framer's ready callback, which server_startup installs. A result of 0 means that the
// caller list is switched off or that the job could not be started.
int framer_ready_callerlist_job()
{
    if (std::atoi(ini_get("cti:cl_pbx", "0")) == 0)
        return 0;
    return send_start_job("readcallerlist",
                          "create num=\"4\" job1=\"job_connect 0 c\" job2=\"job_rvd 0 set_r\" "
                          "job3=\"job_callerlist 0 0\" job4=\"job_connect 1 d\"");
}

int server_startup()
{
    print_banner();
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    web_texts_set_utf8(0); // web texts are ISO-8859-1

    cfg_pools = cfgpool_manager_new();
    bill_pools = billpool_manager_new();
    web_sessions = session_manager_new();
    rpc_methods = hashtab_new(33, kvg_descriptor());
    button_templates_init("buttons.tpl");

    const char *configured_dir = config_value("jxsock:var-dir");
    // The same '$' test as in var_dir, so the script runs just when the data directory lies in the
    // home directory, and before a path in it is used.
    if (configured_dir && configured_dir[0] == '$')
        run_home_init();

    char path[path_size];
    var_path(path, sizeof path, "users.xml");
    log_message("user file: %s\n", path);
    web_users = user_manager_new(path);
    // The session manager was created before the users existed, so the link between them is made
    // here.
    web_sessions->users = web_users;

    var_path(path, sizeof path, "jxsock.ini");
    log_message("jxsock.ini: %s\n", path);
    // Values set before this point are dropped, so the table starts from the file alone.
    ini_free();
    ini_load(path);
    ajax_set_enabled(std::atoi(ini_get("ui:ajax", "1")));

    // Must follow ini_load: a language stored earlier would have been lost with the old table.
    language_check();

    if (!user_manager_load(web_users))
        log_message("no valid user manager xml-file\n");
    pbxbtntp_load();

    // The first administrator gets the configured password or a generated
    // one; "variant:usermanager" never leaves "admin" without a password.
    const char *admin_password = config_value("jxsock:admin-password");
    user_manager_create_first_admin(web_users, admin_password);

    // The start jobs below refer to the pool by the name "local", so it has to exist before they
    // are sent.
    cfgpool_manager_add(cfg_pools, "local", "admin", 0, 0);
    billpool_manager_add(bill_pools, "local");

    // Reads the "variant" settings and therefore comes after ini_load.
    edition_init();

    // The agents: keepalive and framer, the job agents, the job manager, the
    // control server and cron, and last the job thread agent that carries
    // the start jobs.
    if (media_managed)
        keepalive_init();
    jxframer_init();
    jxprotswitch_init();
    job_set_r_init();
    job_set_w_init();
    job_cfgpool_init();
    job_connect_init();
    job_rvd_init();
    job_gen_init();
    job_speed_init();
    job_framer_ctrl_init();
    job_func_init();
    jxinf_init();
    jxjob_init();
    jxctrl_init();
    jxcron_init();
    // Installed before the job that opens the device is sent, so that the framer cannot report
    // ready while no callback is set.
    framer_set_ready_callback(framer_ready_callerlist_job);
    jobthread_init();

    // Without a configured interface the job reads job_framer_ctrl 1 create local
    // serial,p,/dev/ttyS0.
    send_start_job("open_initial_device",
                   std::string("create num=\"1\" job1=\"job_framer_ctrl 1 create local ") +
                       ini_get("device:interface", "serial,p,/dev/ttyS0") + "\"");
    // Just the first character counts, so a value beginning with 1 skips loading the
    // configuration. In the script the file name's quotes carry a backslash, because the job text
    // is itself quoted.
    if (ini_get("variant:noui", "0")[0] != '1')
        send_start_job("read_current_config",
                       std::string("create num=\"3\" job1=\"job_cfgpool 0 load local \\\"local.ljxf\\\"\" "
                                   "job2=\"job_cfgpool 0 origin local pbx local\" "
                                   "job3=\"job_func 1 client_cfg_notify admin\""));

    if (media_managed) {
        // Option and port form one argument: a port base of 5000 gives "-p5000". A media program
        // that cannot be started makes startup return 0, although the pools and agents above
        // already exist.
        media_pid = spawn_program({"jxmedia", "-p" + std::to_string(ip_portbase)});
        if (media_pid <= 0) {
            std::fprintf(stderr, "could not start jxmedia: %s\n", std::strerror(errno));
            return 0;
        }
        // Logs 0 while the program runs and 1 if it has already ended, in which case the call has
        // also reaped it.
        log_message("jxmedia status: %i\n", media_running() ? 0 : 1);
    }
    return 1;
}

void server_shutdown()
{
    std::printf("shutting down...\n");
    std::fflush(stdout);
    ini_free();
    job_func_registry_free();
    job_agent_registry_clear();

    // The sessions go before the users because the session manager holds a pointer to them. Each
    // pointer is set to null after its object is freed, so that a later test does not find a dead
    // one.
    session_manager_free(web_sessions);
    web_sessions = nullptr;
    cfgpool_manager_free(cfg_pools);
    cfg_pools = nullptr;
    billpool_manager_free(bill_pools);
    bill_pools = nullptr;
    user_manager_free(web_users);
    web_users = nullptr;
    button_templates_free();
    if (rpc_methods)
        hashtab_free(rpc_methods);
    rpc_methods = nullptr;
    jxcron_table_free();

    if (media_pid <= 0)
        return;
    // The keepalive link told the media program to end; it usually has
    // within a second, so its status is looked at often.
    for (int tick = 1; tick <= 100 && media_running(); ++tick) {
        usleep(100000);
        if (tick % 10 == 0)
            log_message(".");
    }
    if (!media_running())
        return;
    log_message("try to kill jxmedia...\n");
    // media_running has just answered true, so media_pid is above zero; kill with 0 would signal
    // the server's own process group. The program then gets up to five seconds to end by itself.
    kill(media_pid, SIGTERM);
    for (int i = 0; i < 5 && media_running(); ++i)
        sleep(1);
    if (!media_running())
        return;
    kill(media_pid, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so a blocking wait is acceptable here. It reaps the child, which
    // would otherwise remain as a zombie while the server process lives.
    while (waitpid(media_pid, &status, 0) < 0 && errno == EINTR) {
    }
    media_pid = 0;
}

#include "server/main/jxsock_init.h"
#include "server/shell/ldap_agent.h"
#include "server/webfw/navigation_loop.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "server/apps/soap_server.h"
#include "server/apps/wsx_bill.h"
#include "server/apps/wsx_contact.h"
#include "server/apps/wsx_download.h"
#include "server/apps/wsx_glossary.h"
#include "server/apps/wsx_job.h"
#include "server/apps/wsx_jxset.h"
#include "server/apps/wsx_login.h"
#include "server/apps/wsx_menu.h"
#include "server/apps/wsx_print.h"
#include "server/apps/wsx_rpc.h"
#include "server/apps/wsx_settings.h"
#include "server/apps/wsx_soap.h"
#include "server/base/glossary.h"
#include "server/base/hashtab.h"
#include "server/base/key_value_gen.h"
#include "server/base/localizer.h"
#include "server/base/login_throttle.h"
#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/base/tools.h"
#include "server/kernel/jxcron.h"
#include "server/kernel/login_gate.h"
#include "server/kernel/smtlib.h"
#include "server/link/job_bill.h"
#include "server/link/job_callerlist.h"
#include "server/link/job_cfgpool.h"
#include "server/link/job_connect.h"
#include "server/link/job_ethbridge_search.h"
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
#include "server/pbxpages/smart_text_tags.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_process.h"
#include "server/recordpages/settings_pages.h"
#include "server/records/bill_db.h"
#include "server/records/contact_db.h"
#include "server/settings/run_objects.h"
#include "server/settings/settings.h"
#include "server/shell/cti_manager.h"
#include "server/shell/jxcti.h"
#include "server/shell/jxctrl.h"
#include "server/shell/jxinf.h"
#include "server/shell/jxpbsync.h"
#include "server/shell/server_restart.h"
#include "server/web/http_config.h"
#include "server/webdata/db_manager.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/web_login.h"

extern char **environ;

namespace
{

constexpr int path_size = 502;

bool media_managed = true;
bool media_debug = false;
pid_t media_pid = 0;
// The run's port base, which the media program is started with too.
int port_base = 0;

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
    return smt_send_event(&thread->queue->qid, nullptr, "CREATE", job.c_str(),
                          static_cast<std::uint32_t>(job.size() + 1), nullptr, nullptr, nullptr, 0) == 0;
}

// Starts a program found along PATH with the given arguments, without
// waiting; the child gets default signal handling, and with own_group a
// process group of its own (led by it), so that it can be ended with all
// it started.  0 when it cannot start.
pid_t spawn_program(const std::vector<std::string> &args, bool own_group = false)
{
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGALRM, SIGPIPE, SIGSEGV, SIGXFSZ})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        (own_group ? POSIX_SPAWN_SETPGROUP : 0));
    // The program gets the standard streams and nothing else of the server:
    // a descriptor opened without close-on-exec by a library, or by another
    // thread at this moment, must not stay open (a file being written, a
    // client's socket) for as long as the program runs.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        return 0;
    }
    return pid;
}

// How the last media program ended (a waitpid status), -1 when unknown.
int media_status = -1;

// 1 while the media program runs; reaps it once it has ended.
bool media_running()
{
    if (media_pid <= 0)
        return false;
    int status = 0;
    pid_t rc = waitpid(media_pid, &status, WNOHANG);
    if (rc == 0)
        return true;
    media_status = rc == media_pid ? status : -1;
    media_pid = 0;
    return false;
}

// Starting the media program again after it ended: at once the first
// time, then after a pause that doubles up to a minute while it keeps
// ending within a minute of its start, so that a program that cannot run
// does not start over and over.
constexpr int kMediaFirstPause = 1;
constexpr int kMediaLastPause = 60;
int media_pause = 0;
std::time_t media_started = 0;
std::time_t media_next_start = 0;

std::time_t monotonic_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

pid_t start_media_program()
{
    std::vector<std::string> argv{"jxmedia", "-p" + std::to_string(port_base)};
    if (media_debug)
        argv.emplace_back("-S");
    pid_t pid = spawn_program(argv);
    if (pid > 0)
        media_started = monotonic_seconds();
    return pid;
}

void media_operator(const char *event, const std::string &text)
{
    smt_qid operq = smt_agent_queue("smtoper");
    if (operq.ident)
        smt_send_text(&operq, event, "%s", text.c_str());
}

// The keepalive link's media hook.
bool media_keep_running()
{
    if (media_running())
        return true;
    const std::time_t now = monotonic_seconds();
    if (media_next_start == 0) {
        std::string how = "jxmedia ended";
        if (media_status >= 0 && WIFSIGNALED(media_status))
            how += " by signal " + std::to_string(WTERMSIG(media_status));
        else if (media_status >= 0 && WIFEXITED(media_status))
            how += " with status " + std::to_string(WEXITSTATUS(media_status));
        media_pause = now - media_started < kMediaLastPause && media_pause > 0
                          ? std::min(media_pause * 2, kMediaLastPause)
                          : kMediaFirstPause;
        // The first restart goes at once; the pause counts for the next.
        media_next_start = media_pause == kMediaFirstPause ? now : now + media_pause;
        media_operator("ERROR",
                       how + "; starting it again" +
                           (media_next_start > now ? " in " + std::to_string(media_pause) + " s" : ""));
    }
    if (now < media_next_start)
        return true;
    media_next_start = 0;
    media_pid = start_media_program();
    if (media_pid <= 0) {
        media_operator("ERROR", std::string("could not start jxmedia: ") + std::strerror(errno));
        return false;
    }
    media_operator("INFO", "jxmedia started again (pid " + std::to_string(media_pid) + ")");
    return true;
}

// How long the script's processes have to end on a stop before they are
// killed.
constexpr int kHomeInitGrace = 3;

void run_home_init()
{
    if (access("./home_init.sh", F_OK) != 0) {
        log_message("home_init.sh not found\n");
        return;
    }
    pid_t pid = spawn_program({"/bin/sh", "./home_init.sh"}, true);
    if (pid <= 0) {
        std::fprintf(stderr, "could not run ./home_init.sh: %s\n", std::strerror(errno));
        return;
    }
    // Waited for in short steps: a signal to stop ends the start here too
    // (the wait itself would go on after the handler), and the script with it.
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (smt_shutdown_requested()) {
            log_message("home_init.sh ended by the stop of the start\n");
            // The script with every process it started, also one that
            // ignores SIGTERM.
            jx_process_end(pid, kHomeInitGrace, true);
            return;
        }
        poll(nullptr, 0, 100); // a signal ends the wait early
    }
}

// The files a start cannot go without, looked at before the first user is
// made: a start that stops after it would have printed a password whose
// hash the next start keeps.  The glossary application stops the server
// without its language table or its help file (the same texts as its own).
bool start_files_present()
{
    bool present = true;
    const std::string table = std::string("glossary_") + ui_language() + ".lng";
    localizer *texts = loc_new();
    if (access(table.c_str(), R_OK) != 0 || !loc_load(texts, "glossary", ui_language())) {
        server_tell_stop_reason("%s", loc_load_refusal("language", table, errno).c_str());
        present = false;
    }
    loc_free(texts);
    const std::string help_file = std::string(pbx_module_name()) + "_" + ui_language() + ".hlp";
    glossary *help = glos_new();
    if (access(help_file.c_str(), R_OK) != 0 || !glos_load(help, pbx_module_name(), ui_language())) {
        server_tell_stop_reason("%s", loc_load_refusal("help", help_file, errno).c_str());
        present = false;
    }
    glos_free(help);
    if (!present)
        server_tell_stop_reason("jxsock: not started; no user was made");
    return present;
}

// 1 when a socket listens on the local TCP port, as the kernel lists them,
// 0 when none does, -1 when the list cannot be read; looked up without
// connecting, which the media program would take for its client.
int port_listening(int port)
{
    std::FILE *table = std::fopen("/proc/net/tcp", "r");
    if (!table)
        return -1;
    char line[256];
    int listening = 0;
    while (!listening && std::fgets(line, sizeof line, table)) {
        unsigned local_port = 0, state = 0;
        // "  0: 0100007F:138A 00000000:0000 0A ..."
        if (std::sscanf(line, " %*d: %*x:%x %*x:%*x %x", &local_port, &state) == 2)
            listening = static_cast<int>(local_port) == port && state == 0x0A;
    }
    std::fclose(table);
    return listening;
}

// The start jobs open the PBX device over the media link once the kernel
// runs: the media program just started listens within moments, and an
// attempt before that would end the device job "not ready" while the link
// goes on trying.  So the start waits for its port, for as long as the
// program runs and at most a bound; past it (or where the ports cannot be
// looked at) the link tries again by itself.
void wait_for_media_link()
{
    // By the clock: reading the port list takes its own time on a machine
    // with many sockets.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until && media_running() && !smt_shutdown_requested()) {
        if (port_listening(port_base + 1) != 0)
            return;
        usleep(20 * 1000);
    }
    if (smt_shutdown_requested())
        return; // the start ends, and says so
    const std::string line = "jxmedia does not listen on its media link (port " +
                             std::to_string(port_base + 1) + ") yet; the link tries again until it does";
    jx_console_print(line.c_str());
}

void print_banner()
{
    jx_console_print_always("jxsock - DE-Vezer communication server");
    jx_console_print_always("Uses SQLite (public domain), xmlrpc-epi and expat (MIT licence).");
    jx_console_flush();
}

} // namespace

// --------------------------------------------------- start-up and shutdown

namespace
{
// Said before the console log was open; said there too once it is.
std::vector<std::string> start_notes;
} // namespace

void server_start_note(const char *line)
{
    std::fprintf(stderr, "%s\n", line);
    start_notes.emplace_back(line);
}

void server_start_notes_to_console()
{
    // The terminal had them already (stderr): not again with -S's echo.
    for (const std::string &line : start_notes)
        jx_console_print_captured(line.c_str());
    start_notes.clear();
}

bool make_server_dir(const char *dir, const char *what)
{
    if (!*dir)
        return true; // the working directory
    struct stat st {
    };
    if (stat(dir, &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        errno = ENOTDIR;
    } else if (errno == ENOENT && mkdir(dir, 0700) == 0) {
        log_message("%s directory %s made\n", what, dir);
        return true;
    }
    server_tell_stop_reason("jxsock: cannot make the %s directory %s (%s); not started", what, dir,
                            std::strerror(errno));
    return false;
}

void web_aliases_set()
{
    char buffer[path_size];
    jx_strtab *config = server_config ? server_config : (server_config = jx_strtab_new());
    jx_strtab_set(config, "alias:contactimages", var_path(buffer, sizeof buffer, "images"));
    jx_strtab_set(config, "alias:updates", var_path(buffer, sizeof buffer, "updates"));
}

void media_set_managed(int managed)
{
    media_managed = managed != 0;
}

void media_set_debug(int on)
{
    media_debug = on != 0;
}

int framer_ready_callerlist_job()
{
    if (std::atoi(ini_get("cti:cl_pbx", "0")) == 0)
        return 0;
    return send_start_job("readcallerlist",
                          "create num=\"4\" job1=\"job_connect 0 c\" job2=\"job_rvd 0 set_r\" "
                          "job3=\"job_callerlist 0 0\" job4=\"job_connect 1 d\"");
}

// The log-in gate names accounts by the user manager, and keeps what it
// trusts (the addresses users logged in from, the device cookies' key) and
// the trust it took back in the variable directory, so that a restart
// forgets nobody, nor gives an abused trust back.
static void keep_login_trust()
{
    login_gate_set_resolver(web_login_account);
    // Before the known addresses are read: the descriptors kept for the
    // administrator follow his addresses from the start.
    login_throttle_set_privileged(web_login_privileged);
    char known[path_size];
    char key[path_size];
    char distrust[path_size];
    var_path(known, sizeof known, "login_known");
    var_path(key, sizeof key, "device.key");
    var_path(distrust, sizeof distrust, "login_distrust");
    if (!login_gate_keep_trust(known, key, distrust))
        log_message("cannot read or write %s, %s or %s: no address or browser is trusted or distrusted from "
                    "before\n",
                    known, key, distrust);
}

int server_startup(int base)
{
    port_base = base;
    print_banner();
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    web_texts_set_utf8(0); // web texts are ISO-8859-1

    cfg_pools = cfgpool_manager_new();
    bill_pools = billpool_manager_new();
    web_sessions = session_manager_new();
    rpc_methods = hashtab_new(33, kvg_descriptor());
    databases = db_manager_new();
    button_templates_init("buttons.tpl");

    const char *configured_dir = config_value("jxsock:var-dir");
    if (configured_dir && configured_dir[0] == '$')
        run_home_init();
    if (smt_shutdown_requested())
        return SERVER_START_STOPPED;
    if (!make_server_dir(var_dir(), "variable"))
        return -1;

    char path[path_size];
    var_path(path, sizeof path, "users.xml");
    log_message("user file: %s\n", path);
    web_users = user_manager_new(path);
    web_sessions->users = web_users;

    var_path(path, sizeof path, "jxsock.ini");
    log_message("jxsock.ini: %s\n", path);
    ini_free();
    ini_load(path);
    ajax_set_enabled(std::atoi(ini_get("ui:ajax", "1")));

    language_check();
    // The edition names the help file the start needs (it depends on
    // settings and files alone).
    edition_init();
    if (!start_files_present())
        return -1;

    char damage[300];
    if (!user_manager_load(web_users, damage, sizeof damage)) {
        if (damage[0]) {
            // Starting would replace every user by a new "admin".
            server_tell_stop_reason(
                "jxsock: %s is damaged (%s); not started. Repair the file or move it away.", web_users->path,
                damage);
            return -1;
        }
        log_message("no valid user manager xml-file\n");
    }
    pbxbtntp_load();
    keep_login_trust();

    // The first administrator gets the configured password or a generated
    // one; "variant:usermanager" never leaves "admin" without a password.
    const char *admin_password = config_value("jxsock:admin-password");
    const bool password_set = admin_password && *admin_password;
    // Only for a password the start uses: the first administrator's.
    if (password_set && std::strlen(admin_password) < 8 && hashtab_count(web_users->users) == 0) {
        server_start_note("jxsock: warning: the setting jxsock:admin-password is shorter than 8 characters");
        server_start_notes_to_console();
    }
    // Stopped before anyone is made: a first administrator without the
    // password the operator chose would be locked out.
    if (password_set && std::strlen(admin_password) > USER_PASSWORD_MAX &&
        hashtab_count(web_users->users) == 0) {
        server_tell_stop_reason("jxsock: the setting jxsock:admin-password is longer than %zu bytes, which "
                                "cannot be stored; not started. Set a shorter password.",
                                USER_PASSWORD_MAX);
        return -1;
    }
    if (!user_manager_create_first_admin(web_users, admin_password)) {
        if (password_set) {
            // Unbuffered, like the warning above: a console that is not a
            // terminal would otherwise show it only at shutdown.
            server_start_note(("jxsock: the setting jxsock:admin-password sets only the first password of "
                               "\"admin\"; " +
                               std::string(web_users->path) + " exists, so it is not used")
                                  .c_str());
            server_start_notes_to_console();
        }
    } else if (web_users->unsaved) {
        // A first user no file keeps would be made anew, with another
        // password, at every start.
        server_tell_stop_reason("jxsock: cannot write %s (%s); not started", web_users->path,
                                std::strerror(errno));
        return -1;
    }

    cfgpool_manager_add(cfg_pools, "local", "admin", 0, 0);
    billpool_manager_add(bill_pools, "local");

    // The contact database is opened here, before the CTI relay and the
    // caller-list job that write to it; the contact web application takes
    // it over once it exists.  Without it the caller list stays unwritten.
    char contact_path[path_size];
    if (!contact_db_open(contact_db_path(contact_path, sizeof contact_path)))
        log_message("contact database not available\n");

    // The SOAP server object; its methods beside "add" come with the
    // contact application (below).
    const bool soap_on = ini_get("variant:soap", "1")[0] == '1';
    if (soap_on)
        soap_server_create();

    // The agents: keepalive and framer, the job agents, the job manager, the
    // control server and cron, and last the job thread agent that carries
    // the start jobs.
    if (media_managed)
        keepalive_init(port_base + 10);
    jxframer_init(port_base + 1);
    jxprotswitch_init();
    job_set_r_init();
    job_set_w_init();
    job_bill_init();
    job_callerlist_init();
    job_cfgpool_init();
    job_connect_init();
    job_rvd_init();
    job_gen_init();
    job_speed_init();
    job_framer_ctrl_init();
    job_func_init();
    job_ethbridge_search_init();
    jxcti_init();
    jxinf_init();
    jxjob_init();
    jxctrl_init(port_base + 81);
    jxcron_init();
    framer_set_ready_callback(framer_ready_callerlist_job);
    // Clients reload their caller list once the link has stored a new one.
    job_callerlist_set_stored_hook(
        [] { cti_notify_clients("#jxsock", "*", "callinglog", nullptr, nullptr, nullptr, nullptr); });
    jxpbsync_init();
    settings_pages_set_ldap_port(port_base + 389);
    if (ini_get("variant:ldap", "0")[0] == '1' && ldap_agent_init(port_base + 389) == 0 &&
        ini_get("contact:ldap", "0")[0] == '1')
        ldap_start();
    if (ini_get("variant:ctimanager", "1")[0] == '1')
        cti_manager_enable();
    jobthread_init();
    // A scheduled billing read waits for the job of the one before.
    bill_set_job_running_test(jobthread_job_running);

    // Page texts may call the configuration tags; before any page is built.
    smart_text_tags_register();
    // The web applications, in the order their aliases are installed.
    wsx_glossary_init();
    wsx_download_init();
    wsx_menu_init();
    wsx_jxset_init();
    wsx_login_init();
    wsx_print_init();
    wsx_job_init();
    wsx_settings_init();
    // Contacts and /rpc; once the contact database is open the SOAP
    // service gets its methods too.
    if (ini_get("app:contact", "0")[0] == '1') {
        if (soap_on)
            wsx_contact_add_open_hook([] { soap_register_methods(soap_server()); });
        wsx_contact_init();
        wsx_rpc_init();
    }
    if (soap_on)
        wsx_soap_init();
    if (ini_get("app:bill_n", "0")[0] == '1')
        wsx_bill_init();

    send_start_job("open_initial_device",
                   std::string("create num=\"1\" job1=\"job_framer_ctrl 1 create local ") +
                       ini_get("device:interface", "serial,p,/dev/ttyS0") + "\"");
    if (ini_get("variant:noui", "0")[0] != '1')
        send_start_job("read_current_config",
                       std::string("create num=\"3\" job1=\"job_cfgpool 0 load local \\\"local.ljxf\\\"\" "
                                   "job2=\"job_cfgpool 0 origin local pbx local\" "
                                   "job3=\"job_func 1 client_cfg_notify admin\""));

    if (media_managed) {
        media_pause = 0;
        media_next_start = 0;
        media_pid = start_media_program();
        if (media_pid <= 0) {
            server_tell_stop_reason("could not start jxmedia: %s", std::strerror(errno));
            return 0;
        }
        log_message("jxmedia status: %i\n", media_running() ? 0 : 1);
        keepalive_set_media_hook(media_keep_running);
        wait_for_media_link();
        if (smt_shutdown_requested())
            return SERVER_START_STOPPED;
    }
    return 1;
}

void server_shutdown()
{
    keepalive_set_media_hook(nullptr);
    jx_console_print_always("shutting down...");
    jx_console_flush();
    contact_db_close();
    soap_server_free();
    ini_free();
    cti_manager_disable();
    job_func_registry_free();
    job_agent_registry_clear();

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
    log_message("close databases\n");
    db_manager_free(databases);
    databases = nullptr;
    jxcron_table_free();
    smart_text_tags_free();

    if (media_pid <= 0)
        return;
    // The keepalive link told the media program to end; it usually has
    // within a second, so its status is looked at often.  A link that was
    // not up (a stop right after the start) told it nothing: the signal
    // tells it instead, so that it never outlives the server.
    if (!keepalive_quit_sent() && media_running())
        kill(media_pid, SIGTERM);
    for (int tick = 1; tick <= 100 && media_running(); ++tick) {
        usleep(100000);
        if (tick % 10 == 0)
            log_message(".");
    }
    if (!media_running())
        return;
    log_message("try to kill jxmedia...\n");
    kill(media_pid, SIGTERM);
    for (int i = 0; i < 5 && media_running(); ++i)
        sleep(1);
    if (!media_running())
        return;
    kill(media_pid, SIGKILL);
    int status = 0;
    while (waitpid(media_pid, &status, 0) < 0 && errno == EINTR) {
    }
    media_pid = 0;
}

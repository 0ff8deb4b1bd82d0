// Prints the dialog map of one agent: every (state, event) cell its rows
// accept, the next state and the modules run.  The map kept beside each
// dialog's code is this program's output; a test regenerates it, so a row
// changed without its map fails.  With --socket-ends it checks instead that
// every state of every dialog can take the end of its socket.
#include "server/apps/wsx_agent.h"
#include "server/apps/wsx_job.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/smtlog.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/kernel/smttran.h"
#include "server/link/joblib.h"
#include "server/link/jobthread.h"
#include "server/link/jxframer.h"
#include "server/link/jxjob.h"
#include "server/link/keepalive.h"
#include "server/shell/jxctrl.h"
#include "server/shell/jxinf.h"
#include "server/shell/ldap_agent.h"
#include "server/shell/sqlitesrv.h"
#include "server/web/smtftpc.h"
#include "server/web/smtftpd.h"
#include "server/web/smthttp.h"
#include "server/web/smtrdns.h"
#include "server/web/xixlog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>

namespace
{

struct known_agent {
    const char *name;
    const char *source; // where its rows are written
    int (*init)();
    // The agents the init declares whose maps are printed, each under its
    // own heading; none: the agent of that name alone.
    std::span<const char *const> declared = {};
};

// Ports do not matter: the kernel never runs, so nothing listens.
int http_init()
{
    return smthttp_init(nullptr, nullptr, 0);
}

int ftp_control_init()
{
    return smtftpc_init(nullptr, 0);
}

int framer_init()
{
    return jxframer_init(0);
}

int ldap_init()
{
    return ldap_agent_init(0);
}

int control_init()
{
    return jxctrl_init(0);
}

int sql_init()
{
    return sqlitesrv_init(0);
}

int keepalive_agent_init()
{
    return keepalive_init(0);
}

// The control agent is declared under its service's name.
constexpr const char *kControlAgent[] = {"duvuve"};
constexpr const char *kJobLocalAgent[] = {"job_local"};

int job_local_init()
{
    return job_local_agent_init(kJobLocalAgent[0],
                                [](smt_thread *, const job_step *, char *, int *) { return 0; });
}

// One agent for each variant of the web applications' shared dialog.
constexpr const char *kWsxVariants[] = {"wsx_full",     "wsx_login",   "wsx_menu", "wsx_document",
                                        "wsx_glossary", "wsx_contact", "wsx_rpc",  "wsx_service"};
static_assert(std::size(kWsxVariants) == WSX_DIALOG_SERVICE + 1,
              "one agent per wsx_dialog_kind, in its order");

int wsx_variants_init()
{
    static wsx_application apps[std::size(kWsxVariants)];
    static wsx_agent agents[std::size(kWsxVariants)];
    for (std::size_t i = 0; i < std::size(kWsxVariants); ++i) {
        apps[i].agent_name = kWsxVariants[i];
        apps[i].dialog = static_cast<wsx_dialog_kind>(i);
        agents[i].app = &apps[i];
        if (wsx_agent_declare(&agents[i]) != 0)
            return -1;
    }
    return 0;
}

const known_agent kAgents[] = {
    {"smthttp", "server/web/smthttp.cpp", http_init},
    {"jxframer", "server/link/jxframer.cpp", framer_init},
    {"smtftpc", "server/web/smtftpc.cpp", ftp_control_init},
    {"smtftpd", "server/web/smtftpd.cpp", smtftpd_init},
    {"ldap", "server/shell/ldap_agent.cpp", ldap_init},
    {"smtlog", "server/kernel/smtlog.cpp", smtlog_init},
    {"smtoper", "server/kernel/smtoper.cpp", smtoper_init},
    {"smtsock", "server/kernel/smtsock.cpp", smtsock_init},
    {"smttime", "server/kernel/smttime.cpp", smttime_init},
    {"smttran", "server/kernel/smttran.cpp", smttran_init},
    {"smtrdns", "server/web/smtrdns.cpp", smtrdns_init},
    {"xixlog", "server/web/xixlog.cpp", xixlog_init},
    {"jxctrl", "server/shell/jxctrl.cpp", control_init, kControlAgent},
    {"jxinf", "server/shell/jxinf.cpp", jxinf_init},
    {"sqlitesrv", "server/shell/sqlitesrv.cpp", sql_init},
    {"jxjob", "server/link/jxjob.cpp", jxjob_init},
    {"keepalive", "server/link/keepalive.cpp", keepalive_agent_init},
    {"joblib", "server/link/joblib.cpp", job_local_init, kJobLocalAgent},
    {"jobthread", "server/link/jobthread.cpp", jobthread_init},
    {"wsx_job", "server/apps/wsx_job.cpp", wsx_job_init},
    {"wsx_agent", "server/apps/wsx_agent.cpp", wsx_variants_init, kWsxVariants},
};

// The events that tell a thread its socket or its transfer ended.  A state
// that accepts one of them neither itself nor through its defaults state
// makes the kernel destroy the thread on it: what the thread holds (a
// file, a socket, a request its owner waits on) stays held, unanswered.
constexpr const char *kSocketEnds[] = {"Sock-Closed-Event", "Sock-Error-Event", "Sock-Timeout-Event"};

// Names every state of the agent that cannot take a socket's end; 0 when
// there is none.
int unaccepted_socket_ends(const smt_agent *agent)
{
    const smt_dialog &d = agent->dialog;
    int found = 0;
    for (int event = 0; event < d.events; ++event) {
        const char *name = d.event_name ? d.event_name[event] : nullptr;
        if (!name || std::none_of(std::begin(kSocketEnds), std::end(kSocketEnds),
                                  [name](const char *end) { return std::strcmp(name, end) == 0; }))
            continue;
        for (int state = 0; state < d.states; ++state) {
            const auto cell = [&d, event](int s) { return static_cast<std::size_t>(s) * d.events + event; };
            if (state == d.defaults_state || d.action[cell(state)] ||
                (d.defaults_state >= 0 && d.action[cell(d.defaults_state)]))
                continue;
            std::printf("%s: state %s does not accept %s\n", agent->name, d.state_name[state], name);
            ++found;
        }
    }
    return found;
}

// Declares every known agent and checks each dialog for states that
// cannot take a socket's end.
int check_socket_ends()
{
    if (smt_init() != 0)
        return 1;
    int found = 0;
    for (const known_agent &a : kAgents) {
        if (a.init() != 0) {
            std::fprintf(stderr, "dialog_map: %s could not be declared\n", a.name);
            return 1;
        }
        const char *const own[] = {a.name};
        for (const char *name : a.declared.empty() ? std::span<const char *const>(own) : a.declared)
            found += unaccepted_socket_ends(smt_lookup_agent(name));
    }
    std::fflush(stdout);
    std::_Exit(found ? 1 : 0);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--socket-ends") == 0)
        return check_socket_ends();
    const known_agent *agent = nullptr;
    for (const known_agent &a : kAgents)
        if (argc == 2 && std::strcmp(argv[1], a.name) == 0)
            agent = &a;
    if (!agent) {
        std::fputs("usage: dialog_map --socket-ends | AGENT (", stderr);
        for (const known_agent &a : kAgents)
            std::fprintf(stderr, "%s%s", a.name, &a == std::end(kAgents) - 1 ? ")\n" : ", ");
        return 2;
    }
    if (smt_init() != 0 || agent->init() != 0) {
        std::fprintf(stderr, "dialog_map: %s could not be declared\n", agent->name);
        return 1;
    }
    std::printf("# Dialog of %s (rows in %s): state  event  -> next state: modules.\n"
                "# Generated by tests/e2e/hosts/dialog_map %s; the test dialog_map_%s compares.\n",
                agent->name, agent->source, agent->name, agent->name);
    const char *const own[] = {agent->name};
    const std::span<const char *const> declared = agent->declared.empty() ? own : agent->declared;
    for (const char *name : declared) {
        if (declared.size() > 1)
            std::printf("\n## %s\n", name);
        std::fputs(smt_dialog_map(smt_lookup_agent(name)).c_str(), stdout);
    }
    std::fflush(stdout);
    std::_Exit(0); // the agents' threads never ran: nothing to end
}

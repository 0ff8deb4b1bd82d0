// The device-server search as a job step with its own half-second clock.
#include "server/link/job_ethbridge_search.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "server/base/localizer.h"
#include "server/base/scron.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smttime.h"
#include "server/link/joblib.h"
#include "server/link/jxjob.h"
#include "server/link/link_agent.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_socket.h"
#include "server/records/ethbridge_list.h"

namespace
{

const char *const kAgentName = "job_ethbridge_search";
constexpr int kCycles = 20;
constexpr std::size_t kDatagramMax = 256;
// Limits one pass, so that a flood of replies cannot hold the thread; what is left over waits for
// the next alarm.
constexpr int kDatagramsPerPass = 200;
// The device servers' search port, the same for every installation.
constexpr int kSearchPort = 30718;

enum search_event { EV_SHUTDOWN, EV_ARGUMENTS, EV_CANCEL, EV_TIME_ALARM, EV_COUNT };
const link_agent_method kMethods[] = {
    {"SHUTDOWN", EV_SHUTDOWN, 255},
    {"ARGUMENTS", EV_ARGUMENTS, 100},
    {"CANCEL", EV_CANCEL, 100},
    {"TIME_ALARM", EV_TIME_ALARM, 100},
};

// The state of one search between events. start creates it and terminate deletes it, so every way
// of ending has to lead through terminate.
struct search {
    job_step step{};
    bool started = false;
    std::string interface, broadcast;
    int sock = 0; // 0 none yet, -1 creation failed
    int cycles = 0;
    ethbridge_list found;
    std::set<std::string> reported; // addresses with a result text
};

// The thread's context holds only a pointer, since the strings and containers of search need real
// construction and destruction. The reference lets start set the pointer and terminate clear it.
search *&search_of(smt_thread *thread)
{
    return *static_cast<search **>(thread->context);
}

// The job language's text of the key with one text argument, through the
// checked formatter: a text whose conversions do not fit is shown as it is.
void job_format(const char *key, char *buffer, std::size_t size, const char *argument)
{
    localizer *texts = jxjob_language();
    if (texts)
        localize_snprintf(texts, key, buffer, size, argument);
    else
        std::snprintf(buffer, size, "%s", key);
}

// Ends the thread: the list goes, the socket is closed.
void terminate(smt_thread *thread)
{
    search *&s = search_of(thread);
    if (s) {
        if (s->sock > 0)
            close_socket(s->sock);
        delete s;
        // An event that still arrives finds no search, and handle then only asks for the end of
        // the thread again.
        s = nullptr;
    }
    dialog_next_event = SMT_TERMINATE_EVENT;
}

void finish(smt_thread *thread, int flag, int value)
{
    search *s = search_of(thread);
    // Before the arguments are taken there is no step to report on, so an early cancel just ends
    // the thread.
    if (s && s->started)
        job_step_finished(thread, &s->step, flag, value);
    terminate(thread);
}

// Asks for one alarm; on_alarm asks again after each reading pass. Without the timer thread the
// result is false and the callers end the search, as nothing would wake it.
bool start_timer(smt_thread *thread)
{
    smt_thread *timer = smt_lookup_thread("smttime", "");
    if (!timer)
        return false;
    send_smttime_alarm(&timer->queue->qid, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0, 50, 5,
                       "TOKEN");
    return true;
}

int open_socket(const std::string &interface)
{
    if (interface.empty())
        return -1;
    // Only a numeric address is accepted: a host name gives INADDR_NONE and is refused.
    const in_addr_t address = inet_addr(interface.c_str());
    if (address == INADDR_NONE)
        return -1;
    // The mode of the new socket comes from the global ip_nonblock, which is changed for this one
    // call and then restored. read_replies depends on it, because a blocking socket would stop the
    // thread once no more replies are waiting.
    const bool nonblock = ip_nonblock;
    ip_nonblock = true;
    const int sock = passive_UDP(kSearchPort, address);
    ip_nonblock = nonblock;
    if (sock == INVALID_SOCKET)
        return -1;
    // Without this option the system refuses to send to a broadcast address.
    const int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    return sock;
}

// Sends the three queries once per search; they differ only in their fourth byte. A failed send is
// logged but does not end the search, and the logged result is that of the last query, or -1 when
// the address could not be resolved.
void send_queries(smt_thread *thread, search *s)
{
    char text[256];
    job_format("ethbridge_search", text, sizeof text, s->interface.c_str());
    job_step_progress(thread, &s->step, -1, kCycles, 0, text);
    sockaddr_in to{};
    const int resolved = address_end_point(s->broadcast.c_str(), kSearchPort, "udp", &to);
    long sent = -1;
    if (resolved == 0)
        for (std::uint8_t code : {0xF6, 0xF8, 0xE6}) {
            const std::uint8_t query[4] = {0, 0, 0, code};
            sent = write_UDP(s->sock, query, sizeof query, &to);
        }
    log_message("job_ethbridge_search: sent broadcast %li %i\n", sent, errno);
}

void read_replies(smt_thread *thread, search *s)
{
    for (int i = 0; i < kDatagramsPerPass; ++i) {
        std::uint8_t data[kDatagramMax];
        sockaddr_in from{};
        const long length = read_UDP(s->sock, data, sizeof data, &from);
        // Ends the pass when nothing is waiting or reading fails, and also on a datagram too short
        // to hold the code in its fourth byte.
        if (length <= 3)
            return;
        char sender[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
        ethbridge_search_reply(&s->found, data, static_cast<std::size_t>(length), sender);
        // One result text per device server and search, so that a flood of
        // replies cannot grow the job's text list.
        if (data[3] != 0xD6 || !s->reported.insert(sender).second)
            continue;
        // The name is taken from the list entry just updated, so the reply need not be parsed a
        // second time. A sender without an entry gets no text.
        for (const ethbridge_entry &e : s->found.entries)
            if (e.address == sender) {
                char text[256];
                job_format("ethbridge_result", text, sizeof text, e.name.c_str());
                job_step_progress(thread, &s->step, -1, -1, -1, text);
            }
    }
}

void on_arguments(smt_thread *thread, search *s)
{
    // A repeated event must not replace the socket and step of a running search.
    if (s->started)
        return;
    char *arguments = nullptr;
    if (!job_step_arguments(thread, &s->step, &arguments)) {
        terminate(thread);
        return;
    }
    // Set before anything below can fail, because finish reports to the job only for a started
    // search.
    s->started = true;
    ethbridge_search_addresses(arguments, &s->interface, &s->broadcast);
    jx_free(arguments);
    s->sock = open_socket(s->interface);
    if (s->sock < 0) {
        log_message("job_ethbridge_search: error creating udp socket\n");
        finish(thread, JOB_FLAG_ERROR, JOB_ERR_DEVICE);
        return;
    }
    log_message("job_ethbridge_search: created udp socket %i\n", s->sock);
    // The queries go out before the first alarm is requested, so replies can gather in the socket
    // until then.
    send_queries(thread, s);
    if (!start_timer(thread))
        finish(thread, JOB_FLAG_ERROR, JOB_ERR_GENERAL);
}

void on_alarm(smt_thread *thread, search *s)
{
    if (!s->started)
        return;
    ++s->cycles;
    job_step_progress(thread, &s->step, s->cycles, -1, -1, nullptr);
    // With kCycles at 20, alarms 1 to 20 read replies and request the next alarm; alarm 21 reads
    // nothing, saves the list and ends the step. No other path saves it.
    if (s->cycles <= kCycles) {
        read_replies(thread, s);
        if (!start_timer(thread))
            finish(thread, JOB_FLAG_ERROR, JOB_ERR_GENERAL);
        return;
    }
    const int saved = ethbridge_list_save(&s->found);
    finish(thread, saved ? JOB_FLAG_OK : JOB_FLAG_ERROR, saved ? 0 : JOB_ERR_FILE_WRITE);
}

void start(smt_thread *thread)
{
    search *s = new search;
    // The search adds to the device servers already known.
    ethbridge_list_load(&s->found);
    search_of(thread) = s;
}

void handle(smt_thread *thread, int event)
{
    search *s = search_of(thread);
    if (!s) {
        dialog_next_event = SMT_TERMINATE_EVENT;
        return;
    }
    switch (event) {
    case EV_ARGUMENTS:
        on_arguments(thread, s);
        return;
    case EV_TIME_ALARM:
        on_alarm(thread, s);
        return;
    case EV_CANCEL:
        finish(thread, JOB_FLAG_CANCEL, JOB_ERR_CANCELLED);
        return;
    case EV_SHUTDOWN:
        terminate(thread);
        return;
    default:
        return;
    }
}

std::string cut(std::string text)
{
    if (text.size() > 63)
        text.resize(63);
    return text;
}

} // namespace

// "bc=A/B" gives A and B, and "bc=A" gives A with the general broadcast address. Without "bc="
// both stay empty; open_socket then refuses the empty interface and the step fails with the device
// error.
void ethbridge_search_addresses(const char *arguments, std::string *interface, std::string *broadcast)
{
    interface->clear();
    broadcast->clear();
    const char *bc = arguments ? std::strstr(arguments, "bc=") : nullptr;
    if (!bc)
        return;
    const std::string rest = bc + 3;
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos) {
        *interface = cut(rest);
        *broadcast = "255.255.255.255";
    } else {
        *interface = cut(rest.substr(0, slash));
        *broadcast = cut(rest.substr(slash + 1));
    }
}

int ethbridge_search_reply(ethbridge_list *list, const std::uint8_t *data, std::size_t length,
                           const char *sender)
{
    // Four bytes are needed to read the code in data[3]; the branches below check any further
    // bytes themselves.
    if (length < 4)
        return 0;
    if (data[3] == 0xD6) {
        // The name is taken only from bytes that arrived.
        std::string name;
        // A reply of 35 bytes can supply bytes 29 to 34, at most six characters. One of 29 bytes
        // or fewer leaves the name empty, and the sender is still passed to the list.
        for (std::size_t i = 29; i < length && i < 49 && data[i]; ++i)
            name += static_cast<char>(data[i]);
        return ethbridge_list_add(list, name.c_str(), sender, 0);
    }
    // The low byte comes first: 17 and 39 give 17 + 256 * 39 = 10001. Shorter settings replies are
    // ignored.
    if (data[3] == 0xF9 && length >= 30)
        return ethbridge_list_add(list, nullptr, sender, data[24] + 256 * data[25]);
    return 0;
}

int job_ethbridge_search_init()
{
    // The search advances only by alarms, so the agent is neither declared nor registered unless
    // the timer thread can be found.
    if (smttime_init() != 0 || !smt_lookup_thread("smttime", ""))
        return -1;
    if (link_agent_declare(kAgentName, 100, sizeof(search *), EV_COUNT, kMethods, std::size(kMethods), handle,
                           start) != 0)
        return -1;
    job_agent_register(kAgentName, JOB_BOUND_LOCAL);
    return 0;
}

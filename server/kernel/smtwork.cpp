#include "server/kernel/smtwork.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/base/login_throttle.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtsock.h"

namespace
{

using work_clock = std::chrono::steady_clock;

const char *const kAgentName = "smtwork";
// Two hashes at once keep a burst of log-ins short without letting them
// take every core; other work has two workers of its own, so that it never
// holds a check up (nor a check it).
constexpr int kCheckWorkers = 2;
constexpr int kOtherWorkers = 2;
// An address's next check waits this long for the answer of the one before
// to reach the throttle (which then sets the real delay).
constexpr auto kAnswerWait = std::chrono::milliseconds(LOGIN_THROTTLE_MAX_MS);
// Addresses with checks queued already may fill the queue up to here; the
// rest is kept for addresses that come with their first.
constexpr int kQueueShared = SMTWORK_QUEUE_MAX * 3 / 4;
// An address that logged in before goes first while its failures cause no
// delay yet.
constexpr int kKnownFailuresMax = 2;

struct job_entry {
    smt_qid reply_to;
    std::string event_name;
    smtwork_job job;
    smtwork_done done;
    std::string result;
    std::string address;
    smt_qid owner;
    std::uint64_t serial;
};

struct address_state {
    std::deque<job_entry> waiting;
    bool running = false;
    work_clock::time_point not_before{};
    int failures = 0;
    bool known = false; // logged in before
};

struct shared_state {
    std::mutex mutex;
    std::condition_variable wake_checks;
    std::condition_variable wake_others;
    std::deque<job_entry> free_jobs; // other work: in order, no address
    std::unordered_map<std::string, address_state> addresses;
    int queued = 0; // waiting in addresses
    int running = 0;
    std::uint64_t serial = 0;
    std::deque<job_entry> done;
    bool stopping = false;
};

shared_state *g_shared = nullptr;
std::vector<std::thread> g_workers;
int g_pipe[2] = {-1, -1};
smt_qid g_sockq{0, 0};

// The order of addresses whose checks may run: one that logged in before
// and has no delay yet, then the fewest failures, the fewest waiting, the
// oldest check.
bool goes_before(const address_state &a, const address_state &b)
{
    const bool a_known = a.known && a.failures <= kKnownFailuresMax;
    const bool b_known = b.known && b.failures <= kKnownFailuresMax;
    if (a_known != b_known)
        return a_known;
    if (a.failures != b.failures)
        return a.failures < b.failures;
    if (a.waiting.size() != b.waiting.size())
        return a.waiting.size() < b.waiting.size();
    return a.waiting.front().serial < b.waiting.front().serial;
}

// The next check a checks' worker may run, or false with *due the time an
// address's wait ends (max when none waits).  Called with the lock held.
bool take_check(shared_state *shared, job_entry *entry, work_clock::time_point *due)
{
    const auto now = work_clock::now();
    *due = work_clock::time_point::max();
    address_state *best = nullptr;
    for (auto it = shared->addresses.begin(); it != shared->addresses.end();) {
        address_state &a = it->second;
        if (a.waiting.empty() && !a.running && a.not_before <= now) {
            it = shared->addresses.erase(it);
            continue;
        }
        ++it;
        if (a.running || a.waiting.empty())
            continue;
        if (a.not_before > now) {
            *due = std::min(*due, a.not_before);
            continue;
        }
        if (!best || goes_before(a, *best))
            best = &a;
    }
    if (!best)
        return false;
    *entry = std::move(best->waiting.front());
    best->waiting.pop_front();
    best->running = true;
    --shared->queued;
    return true;
}

bool take_other(shared_state *shared, job_entry *entry, work_clock::time_point *due)
{
    *due = work_clock::time_point::max();
    if (shared->free_jobs.empty())
        return false;
    *entry = std::move(shared->free_jobs.front());
    shared->free_jobs.pop_front();
    return true;
}

void work(shared_state *shared, int wake_fd, bool checks)
{
    std::unique_lock lock(shared->mutex);
    std::condition_variable &wake = checks ? shared->wake_checks : shared->wake_others;
    while (true) {
        if (shared->stopping)
            return;
        job_entry entry;
        work_clock::time_point due;
        if (!(checks ? take_check(shared, &entry, &due) : take_other(shared, &entry, &due))) {
            if (due == work_clock::time_point::max())
                wake.wait(lock);
            else
                wake.wait_until(lock, due);
            continue;
        }
        ++shared->running;
        lock.unlock();
        entry.result = entry.job();
        entry.job = nullptr; // its copies go now, on this thread
        lock.lock();
        --shared->running;
        if (!entry.address.empty()) {
            address_state &a = shared->addresses[entry.address];
            a.running = false;
            a.not_before = work_clock::now() + kAnswerWait;
        }
        shared->done.push_back(std::move(entry));
        // One byte per answer; a full pipe already wakes the agent.
        const char byte = 1;
        while (write(wake_fd, &byte, 1) < 0 && errno == EINTR) {
        }
    }
}

// The throttle has the answer of an address's check (or a failure without
// one): its next check waits for the delay.  On the kernel's thread.
void on_pause(const char *address, int delay_ms, int failures)
{
    if (!g_shared || !address || !*address)
        return;
    {
        std::lock_guard lock(g_shared->mutex);
        auto it = g_shared->addresses.find(address);
        if (it == g_shared->addresses.end()) {
            if (delay_ms <= 0)
                return;
            it = g_shared->addresses.try_emplace(address).first;
        }
        it->second.not_before = work_clock::now() + std::chrono::milliseconds(std::max(delay_ms, 0));
        it->second.failures = failures;
    }
    g_shared->wake_checks.notify_all();
}

// Drops the waiting work of connections that have gone; their
// continuations get an empty result.  On the kernel's thread, lock held.
void drop_orphans(std::vector<smtwork_done> *dropped)
{
    for (auto &[address, a] : g_shared->addresses) {
        auto gone = [](const job_entry &e) { return e.owner.ident != 0 && !smt_lookup_queue(&e.owner); };
        for (const job_entry &e : a.waiting)
            if (gone(e) && e.done)
                dropped->push_back(e.done);
        g_shared->queued -= static_cast<int>(std::erase_if(a.waiting, gone));
    }
}

void run_dropped(std::vector<smtwork_done> &dropped)
{
    for (smtwork_done &done : dropped)
        done(std::string());
}

int submit(job_entry entry, const smtwork_from *from)
{
    if (!g_shared)
        return -1;
    std::vector<smtwork_done> dropped;
    int result = 0;
    const bool other = !from || from->address.empty();
    {
        std::lock_guard lock(g_shared->mutex);
        entry.serial = ++g_shared->serial;
        if (other) {
            g_shared->free_jobs.push_back(std::move(entry));
        } else {
            drop_orphans(&dropped);
            entry.address = from->address;
            entry.owner = from->owner.ident ? from->owner : entry.reply_to;
            auto found = g_shared->addresses.find(from->address);
            const bool busy = found != g_shared->addresses.end() &&
                              (found->second.running || !found->second.waiting.empty());
            const std::size_t waiting = found == g_shared->addresses.end() ? 0 : found->second.waiting.size();
            const bool known = found != g_shared->addresses.end()
                                   ? found->second.known
                                   : login_throttle_known(from->address.c_str());
            const int room = known ? SMTWORK_QUEUE_MAX + SMTWORK_KNOWN_SHARE : SMTWORK_QUEUE_MAX;
            if (waiting >= SMTWORK_ADDRESS_SHARE || g_shared->queued >= room ||
                (busy && !known && g_shared->queued >= kQueueShared)) {
                result = SMTWORK_FULL;
            } else {
                address_state &a = g_shared->addresses[from->address];
                if (found == g_shared->addresses.end()) {
                    a.failures = login_throttle_failures(from->address.c_str());
                    a.known = known;
                }
                a.waiting.push_back(std::move(entry));
                ++g_shared->queued;
            }
        }
    }
    run_dropped(dropped);
    if (result == 0)
        (other ? g_shared->wake_others : g_shared->wake_checks).notify_one();
    return result;
}

void stop_workers()
{
    if (g_shared) {
        {
            std::lock_guard lock(g_shared->mutex);
            g_shared->stopping = true;
        }
        g_shared->wake_checks.notify_all();
        g_shared->wake_others.notify_all();
    }
    for (std::thread &t : g_workers)
        t.join();
    g_workers.clear();
    for (int &fd : g_pipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    login_throttle_set_pause(nullptr);
    delete g_shared;
    g_shared = nullptr;
}

// The answers that are ready, sent from the agent's queue.
void deliver(smt_thread *thread)
{
    char bytes[256];
    while (read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    std::deque<job_entry> ready;
    std::vector<smtwork_done> dropped;
    {
        std::lock_guard lock(g_shared->mutex);
        ready.swap(g_shared->done);
        drop_orphans(&dropped);
    }
    run_dropped(dropped);
    for (job_entry &entry : ready) {
        if (entry.done)
            entry.done(entry.result);
        else
            smt_send_event(&entry.reply_to, &thread->queue->qid, entry.event_name.c_str(),
                           entry.result.data(), static_cast<std::uint32_t>(entry.result.size()), nullptr,
                           nullptr, nullptr, 0);
    }
}

enum { ev_input, ev_shutdown, ev_ignored, event_count };

const smt_method_entry kMethods[] = {
    {"SHUTDOWN", ev_shutdown, 255},  {"SOCK_INPUT_OK", ev_input, 100},  {"SOCK_CLOSED", ev_ignored, 100},
    {"SOCK_ERROR", ev_ignored, 100}, {"SOCK_TIMEOUT", ev_ignored, 100},
};

void start(smt_thread *thread)
{
    // Stays after each completion: every byte in the pipe brings an event.
    send_smtsock_inputr(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                        static_cast<std::uint32_t>(g_pipe[0]), 0);
}

void handle(smt_thread *thread, int event)
{
    switch (event) {
    case ev_input:
        deliver(thread);
        break;
    case ev_shutdown:
        stop_workers();
        dialog_next_event = SMT_TERMINATE_EVENT;
        break;
    default:
        break;
    }
}

} // namespace

int smtwork_init()
{
    if (smt_lookup_agent(kAgentName))
        return 0;
    if (smtsock_init() != 0)
        return -1;
    g_sockq = smt_agent_queue("smtsock");
    if (pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return -1;
    // The socket agent takes descriptor 0 for none: a closed standard input
    // must not hand it to the pipe.
    for (int &fd : g_pipe)
        if (fd < 3) {
            const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            close(fd);
            fd = moved;
        }
    if (g_pipe[0] < 0 || g_pipe[1] < 0) {
        stop_workers();
        return -1;
    }
    g_shared = new shared_state;
    if (!smt_declare_handler(kAgentName, 100, 0, event_count, kMethods, handle, start) ||
        !smt_create_thread(kAgentName, "")) {
        stop_workers();
        return -1;
    }
    smt_register_term_hook(stop_workers);
    login_throttle_set_pause(on_pause);
    for (int i = 0; i < kCheckWorkers + kOtherWorkers; ++i)
        g_workers.emplace_back(work, g_shared, g_pipe[1], i < kCheckWorkers);
    return 0;
}

int smtwork_submit(const smt_qid *reply_to, const char *event_name, smtwork_job job, const smtwork_from *from)
{
    if (!g_shared || !reply_to || !event_name || !job)
        return -1;
    return submit(job_entry{*reply_to, event_name, std::move(job), nullptr, {}, {}, {0, 0}, 0}, from);
}

smtwork_job smtwork_password_job(std::string hash, std::string secret,
                                 int (*matches)(const char *, const char *))
{
    return [hash = std::move(hash), secret = std::move(secret), matches]() mutable {
        const int ok = matches(hash.c_str(), secret.c_str());
        explicit_bzero(secret.data(), secret.size());
        return std::string(ok ? "1" : "0");
    };
}

int smtwork_submit_then(smtwork_job job, smtwork_done done, const smtwork_from *from)
{
    if (!g_shared || !job || !done)
        return -1;
    return submit(job_entry{{0, 0}, {}, std::move(job), std::move(done), {}, {}, {0, 0}, 0}, from);
}

int smtwork_pending()
{
    if (!g_shared)
        return 0;
    std::lock_guard lock(g_shared->mutex);
    return g_shared->queued + g_shared->running + static_cast<int>(g_shared->free_jobs.size());
}

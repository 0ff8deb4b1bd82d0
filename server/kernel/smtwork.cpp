#include "server/kernel/smtwork.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "server/kernel/smtmsg.h"
#include "server/kernel/smtsock.h"

namespace
{

const char *const kAgentName = "smtwork";
// Two hashes at once keep a burst of log-ins short without letting them
// take every core.
constexpr int kWorkers = 2;

struct job_entry {
    smt_qid reply_to;
    std::string event_name;
    smtwork_job job;
    smtwork_done done;
    std::string result;
};

struct shared_state {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<job_entry> waiting;
    std::deque<job_entry> done;
    bool stopping = false;
};

shared_state *g_shared = nullptr;
std::vector<std::thread> g_workers;
int g_pipe[2] = {-1, -1};
smt_qid g_sockq{0, 0};

void work(shared_state *shared, int wake_fd)
{
    std::unique_lock lock(shared->mutex);
    while (true) {
        shared->wake.wait(lock, [shared] { return shared->stopping || !shared->waiting.empty(); });
        if (shared->stopping)
            return;
        job_entry entry = std::move(shared->waiting.front());
        shared->waiting.pop_front();
        lock.unlock();
        entry.result = entry.job();
        entry.job = nullptr; // its copies go now, on this thread
        lock.lock();
        shared->done.push_back(std::move(entry));
        // One byte per answer; a full pipe already wakes the agent.
        const char byte = 1;
        while (write(wake_fd, &byte, 1) < 0 && errno == EINTR) {
        }
    }
}

void stop_workers()
{
    if (g_shared) {
        {
            std::lock_guard lock(g_shared->mutex);
            g_shared->stopping = true;
        }
        g_shared->wake.notify_all();
    }
    for (std::thread &t : g_workers)
        t.join();
    g_workers.clear();
    for (int &fd : g_pipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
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
    {
        std::lock_guard lock(g_shared->mutex);
        ready.swap(g_shared->done);
    }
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
    for (int i = 0; i < kWorkers; ++i)
        g_workers.emplace_back(work, g_shared, g_pipe[1]);
    return 0;
}

int smtwork_submit(const smt_qid *reply_to, const char *event_name, smtwork_job job)
{
    if (!g_shared || !reply_to || !event_name || !job)
        return -1;
    {
        std::lock_guard lock(g_shared->mutex);
        g_shared->waiting.push_back(job_entry{*reply_to, event_name, std::move(job), nullptr, {}});
    }
    g_shared->wake.notify_one();
    return 0;
}

int smtwork_submit_then(smtwork_job job, smtwork_done done)
{
    if (!g_shared || !job || !done)
        return -1;
    {
        std::lock_guard lock(g_shared->mutex);
        g_shared->waiting.push_back(job_entry{{0, 0}, {}, std::move(job), std::move(done), {}});
    }
    g_shared->wake.notify_one();
    return 0;
}

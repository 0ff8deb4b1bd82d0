// Test agent "probe": records every event it is sent and hands it to the
// test, which may answer with further requests or end the run.  run_kernel
// runs the real scheduler (idle hooks, signals) under a watchdog.
#pragma once

#include "server/kernel/smtlib.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

struct probe_event {
    std::string name;
    std::vector<unsigned char> body;
    std::chrono::steady_clock::time_point at;
};

inline std::vector<probe_event> g_probe_events;
// Counts what a run did: each event the probe took, and whatever a test's
// own threads count (bytes a peer read).  run_kernel's watchdog may follow
// it.
inline std::atomic<std::uint64_t> g_probe_moves{0};
inline std::function<void(smt_thread *, const probe_event &)> g_probe_on_event;
inline smt_qid g_probe_qid{0, 0};

inline void probe_record(smt_thread *thread)
{
    const smt_event *e = thread->event;
    probe_event pe{e->name, std::vector<unsigned char>(e->body, e->body + e->body_size),
                   std::chrono::steady_clock::now()};
    g_probe_events.push_back(pe);
    ++g_probe_moves;
    if (g_probe_on_event)
        g_probe_on_event(thread, pe);
}
inline void probe_take(smt_thread *thread, int event)
{
    if (event == 1) // SHUTDOWN
        dialog_next_event = SMT_TERMINATE_EVENT;
    else
        probe_record(thread);
}

// Declares the probe with the event names it takes and creates its thread.
inline void probe_init(std::initializer_list<const char *> events)
{
    g_probe_events.clear();
    g_probe_on_event = nullptr;
    std::vector<smt_method_entry> methods;
    for (const char *name : events)
        methods.push_back({name, 0, 0});
    methods.push_back({"SHUTDOWN", 1, 255});
    smt_declare_handler("probe", 100, 0, 2, methods, probe_take);
    g_probe_qid = smt_create_thread("probe", "")->queue->qid;
}

// Runs the kernel until the test asks for shutdown or the time is up (then
// a SIGTERM ends the run); true when the test ended it.  With `moves`, the
// time counts only while the count stands still: a run that goes on moving
// (events, bytes) is a slow machine, not a stuck run.
inline bool run_kernel(double seconds, const std::atomic<std::uint64_t> *moves = nullptr)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::atomic<bool> fired{false};
    pthread_t main_thread = pthread_self();
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        std::uint64_t seen = moves ? moves->load() : 0;
        while (!cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done; })) {
            if (moves && moves->load() != seen) {
                seen = moves->load();
                continue;
            }
            fired = true;
            pthread_kill(main_thread, SIGTERM);
            break;
        }
    });
    smt_run();
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_one();
    watchdog.join();
    return !fired;
}

inline int probe_count(const char *name)
{
    int n = 0;
    for (const auto &e : g_probe_events)
        n += e.name == name;
    return n;
}

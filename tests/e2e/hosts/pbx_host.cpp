// Test host: runs the event kernel with the framer, the protocol-2 switch,
// the job manager and the PBX job agents, with one configuration pool
// "local".  It opens the link "local" through the media process on
// BASE + 1, waits until the link is ready, then runs the jobs one after
// another and reports each, applying the edits to the pool after the first.
//   pbx_host -b BASE -d DEVICE -j JOB [-j JOB ...] [-e "G S I HEX" ...]
//            [-p DUMPFILE]
// Settings come from jxsock.ini in the working directory when there is one.
// JOB is a line of the job language ("create num=... job1=..."); an edit
// sets an element of the pool and marks it changed.  Lines on standard
// output (besides the operator console):
//   "host: ready", "host: job N state=S err=E progress=P max=M ms=T text=...",
//   "host: done".
// Exit status 0 when every job ended done, 1 otherwise.
#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smttime.h"
#include "server/link/job_cfgpool.h"
#include "server/link/job_rvd.h"
#include "server/link/job_set_r.h"
#include "server/link/job_set_w.h"
#include "server/link/jobmsg.h"
#include "server/link/jxframer.h"
#include "server/link/jxjob.h"
#include "server/link/jxprotswitch.h"
#include "server/pbxdata/cfgdata.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/settings/settings.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

// Ordinary messages all arrive as ev_any and are told apart by name in handle(); only SHUTDOWN has
// an event of its own. event_count has to stay last, since its value is the number of events given
// to smt_declare_handler.
enum { ev_any, ev_shutdown, event_count };

std::string g_device;
std::vector<std::string> g_jobs;
std::vector<std::string> g_edits;
std::string g_dump;
smt_qid g_framer{0, 0};
bool g_ready = false;
// Index of the job to start next. It moves on as a job is requested, so a value of 1 in
// start_next_job() means the first job has ended.
std::size_t g_next_job = 0;
// Number of the job being polled, or -1 while there is none; alarms that arrive at -1 are ignored.
int g_job_nr = -1;
int g_status = 0;
std::chrono::steady_clock::time_point g_started;

void say(const std::string &line)
{
    std::printf("host: %s\n", line.c_str());
    // Flushed line by line so that a test reading through a pipe sees each report when it happens.
    std::fflush(stdout);
}

// Asks the timer thread for an alarm, which comes back to this thread as TIME_ALARM. handle() asks
// again after an alarm that finds the job unfinished, and this is what keeps the polling going.
void poll_later(smt_thread *thread)
{
    smt_thread *timer = smt_lookup_thread("smttime", "");
    send_smttime_alarm(&timer->queue->qid, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0, 2, 0,
                       nullptr);
}

// Applies the edits in the order given and stops at the first whose element is not in the pool;
// edits before it stay applied. "15 0 3 4a6f" sets the element 15, 0, 3 to the two bytes 4a and
// 6f.
bool apply_edits()
{
    cfg_pool *pool = cfgpool_manager_find(cfg_pools, "local");
    for (const std::string &edit : g_edits) {
        std::istringstream in(edit);
        int g = -1, s = -1, i = -1;
        std::string hex;
        in >> g >> s >> i >> hex;
        std::vector<std::uint8_t> bytes;
        // Two digits make a byte, and a last odd digit is dropped: "4a6" gives only 4a.
        for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::strtol(hex.substr(k, 2).c_str(), nullptr, 16)));
        cfg_data *e = cfgp_find(pool, g, s, i);
        if (g < 0 || !e)
            return false;
        cfgdata_set_data(e, bytes.data(), static_cast<int>(bytes.size()), 0);
        e->flags |= CFGDATA_DIRTY;
    }
    return true;
}

void dump_pool()
{
    if (g_dump.empty())
        return;
    cfg_pool *pool = cfgpool_manager_find(cfg_pools, "local");
    std::FILE *f = std::fopen(g_dump.c_str(), "w");
    if (!f)
        return;
    cfgp_iter it = cfgp_iterate(pool);
    std::vector<std::string> lines;
    while (const cfg_data *e = cfgp_iter_next(&it)) {
        char head[32];
        std::snprintf(head, sizeof head, "%d %d %d ", e->ogrp, e->ugrp, e->index);
        std::string line = head;
        for (int k = 0; k < e->dl; ++k) {
            // Room for a space, two hex digits and the closing null; bytes 0a and ff come out as
            // "0a ff".
            char b[4];
            std::snprintf(b, sizeof b, k ? " %02x" : "%02x", cfgdata_bytes(e)[k]);
            line += b;
        }
        lines.push_back(line);
    }
    for (const std::string &l : lines)
        std::fprintf(f, "%s\n", l.c_str());
    std::fclose(f);
}

// Entered once when the link is ready and again after each finished job, so the next job is
// requested only when the last has ended. When the list is used up it dumps the pool and ends the
// kernel.
void start_next_job(smt_thread *thread)
{
    if (g_next_job >= g_jobs.size()) {
        dump_pool();
        say("done");
        smt_request_shutdown();
        return;
    }
    // True only between the first and the second job. With a single job the branch above has
    // already returned, so edits need at least two jobs to take effect.
    if (g_next_job == 1 && !apply_edits()) {
        say("edit failed");
        g_status = 1;
        smt_request_shutdown();
        return;
    }
    // Taken before the request, so ms covers any queueing and the polling delay as well as the
    // job.
    g_started = std::chrono::steady_clock::now();
    job_request(thread, g_jobs[g_next_job++].c_str());
}

void initialise(smt_thread *thread)
{
    if (!framer_create(thread, "local", g_device.c_str(), &g_framer)) {
        say("framer not created");
        smt_request_shutdown();
    }
    dialog_next_event = SMT_NULL_EVENT;
}

void handle(smt_thread *thread)
{
    const smt_event *e = thread->event;
    const std::string name = e->name;
    // Messages before the link is ready are dropped. Afterwards no branch matches
    // FRAMER_DEVICE_OK, so a repeat of it cannot start a second job.
    if (!g_ready) {
        if (name == "FRAMER_DEVICE_OK") {
            g_ready = true;
            say("ready");
            start_next_job(thread);
        }
        return;
    }
    if (name == "RESULT_OK") {
        jobm_result_ok_msg *msg = nullptr;
        if (decode_jobm_result_ok(e->body, e->body_size, &msg) == 0) {
            const std::string text(reinterpret_cast<const char *>(msg->text), msg->size);
            free_jobm_result_ok(&msg);
            // Skips the four characters nr=" and reads up to the next non-digit: nr="12" gives 12.
            const auto at = text.find("nr=\"");
            g_job_nr = at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 4);
        }
        poll_later(thread);
    } else if (name == "TIME_ALARM" && g_job_nr >= 0) {
        const job_record *job = job_find(g_job_nr);
        // A job that cannot be found counts as unfinished and is polled again.
        if (job && (job->state == JOB_DONE || job->state == JOB_FAILED)) {
            const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - g_started)
                                                  .count());
            std::ostringstream line;
            line << "job " << g_job_nr << " state=" << job->state << " err=" << job->error_value
                 << " progress=" << job->progress << " max=" << job->maximum << " ms=" << ms
                 << " text=" << job->text_list;
            say(line.str());
            if (job->state != JOB_DONE)
                g_status = 1;
            // Cleared before the next request, so a late alarm is ignored until RESULT_OK brings
            // the new number.
            g_job_nr = -1;
            start_next_job(thread);
        } else
            poll_later(thread);
    } else if (name == "RESULT_ERROR") {
        // A refused job ends the run at once, with no pool dump and no "done" line.
        say("job refused");
        g_status = 1;
        smt_request_shutdown();
    }
}

void take(smt_thread *thread, int event)
{
    if (event == ev_shutdown)
        dialog_next_event = SMT_TERMINATE_EVENT;
    else
        handle(thread);
}

int declare_host()
{
    std::vector<smt_method_entry> methods;
    for (const char *name : {"FRAMER_DEVICE_OK", "FRAMER_DEVICE_NOT_READY", "FRAMER_DEVICE_FAILURE",
                             "FRAMER_PROBE_PROT2", "RESULT_OK", "RESULT_ERROR", "TIME_ALARM"})
        methods.push_back({name, ev_any, 100});
    methods.push_back({"SHUTDOWN", ev_shutdown, 255});
    if (!smt_declare_handler("pbx_host", 100, 0, event_count, methods, take, initialise))
        return -1;
    return smt_create_thread("pbx_host", "") ? 0 : -1;
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: pbx_host -b BASE -d DEVICE -j JOB [-j JOB ...] [-e \"G S I HEX\" ...] "
                         "[-p DUMPFILE]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    int base = 5000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            usage();
        const char *value = argv[++i];
        if (arg == "-b")
            base = std::atoi(value);
        else if (arg == "-d")
            g_device = value;
        else if (arg == "-j")
            g_jobs.push_back(value);
        else if (arg == "-e")
            g_edits.push_back(value);
        else if (arg == "-p")
            g_dump = value;
        else
            usage();
    }
    if (g_device.empty() || g_jobs.empty())
        usage();
    if (smt_init() != 0)
        return 2;
    if (access("jxsock.ini", R_OK) == 0)
        ini_load("jxsock.ini"); // settings such as device:serialspeed
    cfg_pools = cfgpool_manager_new();
    cfgpool_manager_add(cfg_pools, "local", "admin", 0, 0);
    // The chain stops at the first agent that fails. The host comes last because its initialise()
    // creates a framer and so relies on the framer agent.
    if (jxframer_init(base + 1) != 0 || jxprotswitch_init() != 0 || jxjob_init() != 0 ||
        job_rvd_init() != 0 || job_set_r_init() != 0 || job_set_w_init() != 0 || job_cfgpool_init() != 0 ||
        declare_host() != 0) {
        std::fprintf(stderr, "pbx_host: cannot start the agents\n");
        smt_term();
        return 2;
    }
    smt_run();
    smt_term();
    cfgpool_manager_free(cfg_pools);
    cfg_pools = nullptr;
    return g_status;
}

/*
 * Runs queued jobs one at a time inside a single agent thread. A job is a list of steps, and a
 * step runs as a thread of a registered job agent. Command lines arrive through job_request and
 * are answered to their sender; steps report back through the subjob_ functions, and advance then
 * starts the next step or the next waiting job. Timer alarms drive the removal of ended jobs and
 * the time-out of silent steps. The state is in g_mgr, so jxjob_init must have run before requests
 * or reports can reach the manager.
 */
#include "server/link/jxjob.h"

#include "server/base/cmdhash.h"
#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/base/xmlstr.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/link/joblib.h"
#include "server/link/jobmsg.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

const char *const kAgentName = "jxjob";

// Steps named in a create command beyond this are not read.
constexpr int kMaxSteps = 99;
// An ended job stays readable this long.
constexpr int kGraceSeconds = 60;
// The text list keeps its newest entries within this size, so that a
// progress reply always fits one RESULT_OK.
constexpr std::size_t kTextListMax = 32000;

// clang-format off
#define JXJOB_EVENTS(X)                    \
    X(ok_event, "Ok")                      \
    X(request_event, "Request")            \
    X(finished_event, "Sub-Job-Finished")  \
    X(progress_event, "Sub-Job-Progress")  \
    X(setvalue_event, "Sub-Job-Setvalue")  \
    X(subjob_error_event, "Sub-Job-Error") \
    X(alarm_event, "Timer")                \
    X(write_ok_event, "Sock-Write-Ok")     \
    X(shutdown_event, "Shutdown")

enum { JXJOB_EVENTS(SMT_ID) event_count };
// clang-format on
// clang-format off
#define JXJOB_STATES(X)                  \
    X(st_after_init, "After-Init")       \
    X(st_getting_event, "Getting-Event") \
    X(st_defaults, "Defaults")

enum { JXJOB_STATES(SMT_ID) state_count };
// clang-format on
// clang-format off
// The dialog's modules, each written once with its name: the enum and
// the module table come from this list.
#define JXJOB_MODULES(X)                                \
    X(setup_garbage_timer, "Setup-Garbage-Timer")       \
    X(create_job_request, "Create-Job-Request")         \
    X(check_finished_sub_job, "Check-Finished-Sub-Job") \
    X(update_progress, "Update-Progress")               \
    X(set_job_value, "Set-Job-Value")                   \
    X(drop_first_sub_job, "Remove-First-Sub-Job")       \
    X(check_for_expired_jobs, "Check-For-Expired-Jobs") \
    X(remove_all_jobs, "Remove-All-Jobs")               \
    X(terminate_the_thread, "Terminate-The-Thread")

enum module_id { JXJOB_MODULES(SMT_MODULE_ID) module_count };
// clang-format on

struct manager_state {
    // A list keeps a record's address stable while others are added or erased; the job_record
    // pointers passed around here depend on that.
    std::list<job_record> jobs; // creation order
    // Number of the next job; it only counts up, so a number is not used twice until
    // release_manager resets it.
    std::int32_t counter = 0;
    // The job started last; it keeps its value after that job has ended, and is -1 before the
    // first start.
    std::int32_t running_nr = -1;
    // True from start_job to end_job; it is what holds the other jobs in JOB_WAITING.
    bool busy = false;
    // Set when a step of the running job fails: from then on only its always_run steps are
    // started. One flag is enough because one job runs at a time.
    bool finalize = false;
    // Sender of the request in hand, overwritten by the next request, so a reply has to go out
    // within the same event.
    smt_qid requester{0, 0};
    // Address used by job_request and the subjob_ functions; {0, 0} before jxjob_init and after a
    // SHUTDOWN.
    smt_qid self{0, 0};
    smt_qid operq{0, 0};
    smt_qid sockq{0, 0};
    smt_qid timeq{0, 0};
    // Owned here: made once in jxjob_init, filled again for each request and freed in
    // release_manager.
    cmdhash *parsed = nullptr;
};

manager_state g_mgr;
localizer *g_language = nullptr;
std::time_t (*g_clock)() = nullptr;

std::time_t now()
{
    return g_clock ? g_clock() : std::time(nullptr);
}

// With no language set the key itself serves as the text.
const char *text_of(const char *key)
{
    return g_language ? localize(g_language, key) : key;
}

bool same_queue(const smt_qid &a, const smt_qid &b)
{
    return a.node == b.node && a.ident == b.ident;
}

job_record *find_job(std::int32_t nr)
{
    for (job_record &job : g_mgr.jobs)
        if (job.number == nr)
            return &job;
    return nullptr;
}

// Entries are separated by tabs and begin with their kind, 'o' for a step's text or 'e' for an
// error: "oStart" followed by the error "Bad" becomes "oStart", a tab, "eBad". Beyond the limit
// whole entries are dropped from the front, oldest first.
void add_text(job_record *job, char kind, const std::string &text)
{
    if (!job->text_list.empty())
        job->text_list += '\t';
    job->text_list += kind;
    job->text_list += text;
    while (job->text_list.size() > kTextListMax) {
        std::size_t tab = job->text_list.find('\t');
        // A single entry larger than the limit has no tab to cut at, so its end is cut off
        // instead; without this the loop would not finish.
        if (tab == std::string::npos) {
            job->text_list.resize(kTextListMax);
            break;
        }
        job->text_list.erase(0, tab + 1);
    }
}

// For value 7 the last key is "error_val_7"; with no language set the entry reads "error reason:
// error_val_7", with the kind 'e' in front.
void add_error_text(job_record *job, std::int32_t value)
{
    char key[32];
    std::snprintf(key, sizeof key, "error_val_%d", static_cast<int>(value));
    std::string text = text_of("error");
    text += ' ';
    text += text_of("reason");
    text += ": ";
    text += text_of(key);
    add_text(job, 'e', text);
}

void reply_ok(smt_thread *thread, const safestring *text)
{
    send_result_ok(thread, &g_mgr.requester, static_cast<int>(text->length), safestring_cstr(text));
}

void reply_error(smt_thread *thread, int code)
{
    send_result_error(thread, &g_mgr.requester, code);
}

// ----------------------------------------------------------- running jobs

void end_job(job_record *job, std::int32_t state)
{
    // Must be cleared before advance calls start_first_waiting, which starts nothing while it is
    // set.
    g_mgr.busy = false;
    job->state = state;
    // A nonzero expiry marks the record for removal. A job ended at 1000 gets 1060 and goes at the
    // first check after that second.
    job->expiry = now() + kGraceSeconds;
    job->step_thread = smt_qid{0, 0};
    job->step_deadline = 0;
    log_message("jxjob: job %d ended with state %d\n", job->number, state);
}

// Only marks the job as running; the caller must pass it to advance to get a step started.
// Resetting finalize keeps the failure of the previous job from skipping this job's steps.
void start_job(job_record *job)
{
    g_mgr.busy = true;
    job->state = JOB_RUNNING;
    g_mgr.running_nr = job->number;
    g_mgr.finalize = false;
}

// The first waiting job, started; none when no job waits.
job_record *start_first_waiting()
{
    if (g_mgr.busy)
        return nullptr;
    for (job_record &job : g_mgr.jobs)
        if (job.state == JOB_WAITING) {
            start_job(&job);
            return &job;
        }
    return nullptr;
}

// Starts the job's first step as a thread of its agent; false when the
// agent is not a registered job agent or its thread cannot be made.
bool create_step_thread(smt_thread *thread, job_record *job)
{
    // The step stays at the front of the list while it runs; step_finished or drop_first_sub_job
    // removes it.
    const sub_job &step = job->steps.front();
    const char *agent = step.agent_name.c_str();
    // Seconds the step may stay silent; a negative bound means the agent is not registered for
    // jobs, even if the kernel knows it.
    int bound = job_agent_bound(agent);
    if (bound < 0 || !smt_lookup_agent(agent)) {
        smt_send_text(&g_mgr.operq, "INFO", "jxjob: invalid job agent: %s", agent);
        return false;
    }
    smt_thread *step_thread = smt_create_thread(agent, "");
    if (!step_thread) {
        smt_send_text(&g_mgr.operq, "INFO", "jxjob: could not start job agent %s: %s", agent,
                      smt_error_text(smt_error));
        return false;
    }
    log_message("jxjob: job %d starts sub_job: %s [%s]\n", job->number, agent,
                sub_job_loggable(step.arguments).c_str());
    // The job number goes along because the step has to name it in its reports, and the manager's
    // queue is given as the sender.
    send_jobm_arguments(&step_thread->queue->qid, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                        step.arguments.c_str(), static_cast<std::uint32_t>(job->number));
    // Starts from -1, so the first step started is 0. Steps skipped after a failure are not
    // counted.
    ++job->current_step;
    job->step_thread = step_thread->queue->qid;
    job->step_bound = bound;
    job->step_deadline = now() + bound;
    return true;
}

// Goes on with the running job: skips what a failure leaves out, starts the
// next step or ends the job, then starts waiting jobs in creation order.
void advance(smt_thread *thread, job_record *job)
{
    // A loop, because a job can end without waiting for any event. If job 3 ends, job 4 has no
    // steps and job 5 has one, a single call ends 3, starts and ends 4, and returns once the step
    // of 5 runs.
    while (job) {
        // With steps A, B and C, only C being always_run, a failure of A drops B here and starts
        // C; when C is done the list is empty and the job still ends as JOB_FAILED.
        while (g_mgr.finalize && !job->steps.empty() && !job->steps.front().always_run)
            job->steps.pop_front();
        if (job->steps.empty())
            end_job(job, g_mgr.finalize ? JOB_FAILED : JOB_DONE);
        else if (create_step_thread(thread, job))
            return;
        else
            end_job(job, JOB_FAILED);
        job = start_first_waiting();
    }
}

// Takes both a step's own report and the time-out from check_step_deadline. A failure does not end
// the job here: it sets finalize and leaves it to advance to run the always_run steps. If several
// steps fail, error_value holds the last failure, while the text list gets an entry for each.
void step_finished(smt_thread *thread, job_record *job, std::int32_t flag, std::int32_t value)
{
    if (flag != JOB_FLAG_OK) {
        add_error_text(job, value);
        job->error_value = value;
        g_mgr.finalize = true;
        log_message("jxjob: job %d step %d failed: %d/%d\n", job->number, job->current_step, flag, value);
    }
    // The finished step has to go before advance, which starts whatever is at the front.
    if (!job->steps.empty())
        job->steps.pop_front();
    job->step_thread = smt_qid{0, 0};
    job->step_deadline = 0;
    advance(thread, job);
}

// The running job when the event comes from its step thread (or from no
// thread at all); stale reports of an abandoned step are ignored.
job_record *running_job_of(const smt_event *e, std::int32_t nr)
{
    job_record *job = find_job(nr);
    if (!job || job->state != JOB_RUNNING)
        return nullptr;
    // After a time-out the next step runs under the same job number, so the number cannot tell a
    // late report of the old thread from a current one; the queue can.
    if (e->sender.ident && job->step_thread.ident && !same_queue(e->sender, job->step_thread))
        return nullptr;
    return job;
}

// ------------------------------------------------------------- commands

void create_job_entry(smt_thread *thread)
{
    // A negative count makes a job without steps, which ends done at once.
    int num = cmdhash_get_int(g_mgr.parsed, "num");
    if (num == 0) {
        reply_error(thread, JOB_REQ_NO_STEPS);
        return;
    }
    // Ended jobs count too until their grace time is over.
    if (g_mgr.jobs.size() >= JOB_RECORDS_MAX) {
        reply_error(thread, JOB_REQ_NO_MEMORY);
        return;
    }
    g_mgr.jobs.emplace_back();
    job_record *job = &g_mgr.jobs.back();
    job->number = g_mgr.counter++;
    job->state = JOB_CREATED;
    job->current_step = -1;
    for (int i = 1; i <= std::min(num, kMaxSteps); ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "job%d", i);
        const char *line = cmdhash_get(g_mgr.parsed, key);
        // A gap in the numbering is passed over: num 3 with only job1 and job3 gives two steps.
        if (!line)
            continue;
        job->steps.push_back(sub_job_parse(line));
        log_message("sub_job: %s [%s]\n", job->steps.back().agent_name.c_str(),
                    sub_job_loggable(job->steps.back().arguments).c_str());
    }

    safestring *reply = safestring_new(64, 64);
    safestring_append(reply, "ok ");
    xmlstr_put_int(reply, "nr", job->number);
    safestring_append(reply, "\n");
    // In both branches the reply with the number is sent before any step of this job is started,
    // as advance may run the job to its end within this call.
    if (g_mgr.busy) {
        job->state = JOB_WAITING;
        reply_ok(thread, reply);
    } else {
        reply_ok(thread, reply);
        start_job(job);
        advance(thread, job);
    }
    safestring_free(reply);
}

// Reads the record without changing it, so it can be asked repeatedly and also after the job's
// end, until the record expires. The text list is sent whole each time, not just what is new.
void print_progress(smt_thread *thread)
{
    const job_record *job = find_job(cmdhash_get_int(g_mgr.parsed, "nr"));
    if (!job) {
        reply_error(thread, JOB_REQ_NO_JOB);
        return;
    }
    safestring *reply = safestring_new(256, 256);
    safestring_append(reply, "ok ");
    xmlstr_put_int(reply, "step", job->step);
    xmlstr_put_int(reply, "progress", job->progress);
    xmlstr_put_int(reply, "max", job->maximum);
    xmlstr_put_int(reply, "state", job->state);
    xmlstr_put_int(reply, "sub_job", job->current_step);
    xmlstr_put_int(reply, "err_code", job->error_value);
    xmlstr_put(reply, "text_list", job->text_list.c_str());
    safestring_append(reply, "\n");
    reply_ok(thread, reply);
    safestring_free(reply);
}

void print_job_value(smt_thread *thread)
{
    const char *key = cmdhash_get(g_mgr.parsed, "key");
    if (!key) {
        reply_error(thread, JOB_REQ_NO_KEY);
        return;
    }
    const job_record *job = find_job(cmdhash_get_int(g_mgr.parsed, "nr"));
    if (!job) {
        reply_error(thread, JOB_REQ_NO_JOB);
        return;
    }
    // A key that was never set is answered with ok and an empty value; job_value, in contrast,
    // returns null for it.
    auto it = job->values.find(key);
    safestring *reply = safestring_new(64, 256);
    safestring_append(reply, "ok ");
    xmlstr_put(reply, "value", it == job->values.end() ? "" : it->second.c_str());
    safestring_append(reply, "\n");
    reply_ok(thread, reply);
    safestring_free(reply);
}

// Sends no reply in any case; the requester sees the effect through its next progress request.
void cancel_job(smt_thread *)
{
    job_record *job = find_job(cmdhash_get_int(g_mgr.parsed, "nr"));
    if (!job)
        return;
    if (job->state == JOB_WAITING) {
        // A waiting job never starts once cancelled; it ends as failed so
        // that its requester's next progress shows the end.
        job->steps.clear();
        job->error_value = JOB_ERR_CANCELLED;
        add_error_text(job, JOB_ERR_CANCELLED);
        // Set by hand rather than through end_job, which would clear busy while another job is
        // still running.
        job->state = JOB_FAILED;
        job->expiry = now() + kGraceSeconds;
        return;
    }
    if (job->state != JOB_RUNNING || !job->step_thread.ident)
        return;
    // Only agents that hold a conversation take a cancel; the others end
    // within the event that started them.
    smt_queue *queue = smt_lookup_queue(&job->step_thread);
    if (!queue || !queue->agent || !smt_lookup_method(queue->agent, "CANCEL"))
        return;
    static const unsigned char zero = 0;
    // The job stays in JOB_RUNNING; it moves on when the step reports back or its deadline passes.
    smt_send_event(&job->step_thread, nullptr, "CANCEL", &zero, 1, nullptr, nullptr, nullptr, 0);
}

// ---------------------------------------------------------------- modules

void initialise_the_thread(smt_thread *)
{
    // Raises the event that takes the dialog from After-Init to Getting-Event, where requests are
    // handled.
    dialog_next_event = ok_event;
}

// Runs once, on the way into Getting-Event. Expired jobs and silent steps are noticed only when an
// alarm arrives, so both may be acted on somewhat later than their exact second.
void setup_garbage_timer(smt_thread *thread)
{
    send_smttime_clock(&g_mgr.timeq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0, 6000, 0, 0,
                       nullptr);
}

void create_job_request(smt_thread *thread)
{
    const smt_event *e = thread->event;
    // Stored before decoding, so that a malformed request can be answered as well.
    g_mgr.requester = e->sender;
    jobm_request_msg *msg = nullptr;
    if (decode_jobm_request(e->body, e->body_size, &msg) != 0) {
        reply_error(thread, JOB_REQ_BAD_LINE);
        return;
    }
    // The copy outlives the message freed next and stays in scope until the command has been
    // carried out.
    std::string line = msg->line ? msg->line : "";
    free_jobm_request(&msg);
    if (!cmdhash_parse(g_mgr.parsed, line.data(), static_cast<std::int32_t>(line.size()))) {
        reply_error(thread, JOB_REQ_BAD_LINE);
        return;
    }
    const char *command = cmdhash_command(g_mgr.parsed);
    if (std::strcmp(command, "create") == 0)
        create_job_entry(thread);
    else if (std::strcmp(command, "progress") == 0)
        print_progress(thread);
    else if (std::strcmp(command, "get") == 0)
        print_job_value(thread);
    else if (std::strcmp(command, "cancel") == 0)
        cancel_job(thread);
    else
        reply_error(thread, JOB_REQ_BAD_COMMAND);
}

void check_finished_sub_job(smt_thread *thread)
{
    jobm_finished_msg *msg = nullptr;
    if (decode_jobm_finished(thread->event->body, thread->event->body_size, &msg) != 0)
        return;
    // The message carries unsigned fields; the casts bring back negative values, 0xFFFFFFFF
    // becoming -1.
    auto nr = static_cast<std::int32_t>(msg->job_nr);
    auto flag = static_cast<std::int32_t>(msg->error_flag);
    auto value = static_cast<std::int32_t>(msg->error_value);
    free_jobm_finished(&msg);
    if (job_record *job = running_job_of(thread->event, nr))
        step_finished(thread, job, flag, value);
}

void update_progress(smt_thread *thread)
{
    jobm_progress_msg *msg = nullptr;
    if (decode_jobm_progress(thread->event->body, thread->event->body_size, &msg) != 0)
        return;
    // Looks for the number alone, so a report that arrives after the job's end is still recorded;
    // only a running job gets its deadline moved.
    if (job_record *job = find_job(static_cast<std::int32_t>(msg->job_nr))) {
        // -1 leaves a field as it is: progress 5 with maximum -1 and step -1 changes the progress
        // alone.
        auto keep = [](std::uint32_t v) { return static_cast<std::int32_t>(v) == -1; };
        if (!keep(msg->progress))
            job->progress = static_cast<std::int32_t>(msg->progress);
        if (!keep(msg->maximum))
            job->maximum = static_cast<std::int32_t>(msg->maximum);
        if (!keep(msg->step))
            job->step = static_cast<std::int32_t>(msg->step);
        if (msg->text && *msg->text)
            add_text(job, 'o', msg->text);
        // The bound limits silence, not total run time: with a bound of 30, a report at 1000 gives
        // the step until 1030.
        if (job->state == JOB_RUNNING && job->step_deadline)
            job->step_deadline = now() + job->step_bound;
    }
    free_jobm_progress(&msg);
}

void set_job_value(smt_thread *thread)
{
    jobm_setvalue_msg *msg = nullptr;
    if (decode_jobm_setvalue(thread->event->body, thread->event->body_size, &msg) != 0)
        return;
    if (job_record *job = find_job(static_cast<std::int32_t>(msg->job_nr))) {
        // Setting a key again replaces its value. The values live in the job's record and vanish
        // with it.
        job->values[msg->key ? msg->key : ""] = msg->value ? msg->value : "";
        if (job->state == JOB_RUNNING && job->step_deadline)
            job->step_deadline = now() + job->step_bound;
    }
    free_jobm_setvalue(&msg);
}

// Unlike step_finished this records no error and leaves finalize alone, so the job goes on with
// its next step as if nothing had failed.
void drop_first_sub_job(smt_thread *thread)
{
    jobm_number_msg *msg = nullptr;
    if (decode_jobm_number(thread->event->body, thread->event->body_size, &msg) != 0)
        return;
    job_record *job = running_job_of(thread->event, static_cast<std::int32_t>(msg->value));
    free_jobm_number(&msg);
    if (!job)
        return;
    if (!job->steps.empty())
        job->steps.pop_front();
    job->step_thread = smt_qid{0, 0};
    job->step_deadline = 0;
    advance(thread, job);
}

// A step that stays silent beyond its bound fails with a time-out, and its
// thread is ended, so that one stuck agent cannot hold every later job.
void check_step_deadline(smt_thread *thread, std::time_t when)
{
    for (job_record &job : g_mgr.jobs) {
        if (job.state != JOB_RUNNING || !job.step_deadline || when < job.step_deadline)
            continue;
        smt_send_text(&g_mgr.operq, "INFO", "jxjob: job %d: no answer from %s", job.number,
                      job.steps.empty() ? "" : job.steps.front().agent_name.c_str());
        if (smt_queue *queue = smt_lookup_queue(&job.step_thread))
            while (queue && queue->threads) {
                smt_thread *stuck = queue->threads;
                // Read before the thread is destroyed, as its next pointer is gone afterwards.
                // Leaving after the last one also avoids touching the queue again, which may not
                // outlast its threads.
                bool last = !stuck->next;
                smt_destroy_thread(stuck, 1);
                if (last)
                    break;
            }
        step_finished(thread, &job, JOB_FLAG_TIMEOUT, JOB_ERR_TIMEOUT);
        return; // one job runs at a time
    }
}

void check_for_expired_jobs(smt_thread *thread)
{
    std::time_t when = now();
    for (auto it = g_mgr.jobs.begin(); it != g_mgr.jobs.end();) {
        // Expiry is 0 for jobs that have not ended, so waiting and running ones are kept whatever
        // their age.
        if (it->expiry && it->expiry < when) {
            smt_send_text(&g_mgr.operq, "INFO", "jxjob: expired job: %i", it->number);
            it = g_mgr.jobs.erase(it);
        } else
            ++it;
    }
    check_step_deadline(thread, when);
}

void remove_all_jobs(smt_thread *)
{
    g_mgr.jobs.clear();
    g_mgr.busy = false;
}

// Clearing self stops later requests and reports from being addressed to a queue that is about to
// end.
void terminate_the_thread(smt_thread *)
{
    g_mgr.self = smt_qid{0, 0};
    dialog_next_event = SMT_TERMINATE_EVENT;
}

// The dialog rows refer to modules, states and events by number, so these tables must keep the
// order of the enums; building both from the same lists ensures it.
const smt_module_entry kModules[] = {JXJOB_MODULES(SMT_MODULE)};
const char *const kStateNames[] = {JXJOB_STATES(SMT_NAME)};
const char *const kEventNames[] = {JXJOB_EVENTS(SMT_NAME)};

// Work happens in Getting-Event without leaving it. The SHUTDOWN row stands under Defaults and
// runs its two modules in order, the records being dropped before the thread ends.
std::vector<smt_dialog_row> dialog_rows()
{
    constexpr int SAME = SMT_SAME_STATE;
    return {
        {st_after_init, {ok_event}, st_getting_event, {m_setup_garbage_timer}},
        {st_getting_event, {request_event}, SAME, {m_create_job_request}},
        {st_getting_event, {finished_event}, SAME, {m_check_finished_sub_job}},
        {st_getting_event, {progress_event}, SAME, {m_update_progress}},
        {st_getting_event, {setvalue_event}, SAME, {m_set_job_value}},
        {st_getting_event, {subjob_error_event}, SAME, {m_drop_first_sub_job}},
        {st_getting_event, {alarm_event}, SAME, {m_check_for_expired_jobs}},
        {st_defaults, {shutdown_event}, SAME, {m_remove_all_jobs, m_terminate_the_thread}},
    };
}

// The kernel's end frees what a run left, also without a SHUTDOWN.
void release_manager()
{
    // The table is a plain pointer, so it must be freed before the assignment below overwrites it;
    // the records free themselves.
    if (g_mgr.parsed)
        cmdhash_free(g_mgr.parsed);
    g_mgr = manager_state{};
}

} // namespace

// Hides the value of each sc= argument: "a=1 sc=1234 b=2" becomes "a=1 sc=**** b=2". Only the log
// text is changed; the step gets its real arguments.
std::string sub_job_loggable(const std::string &arguments)
{
    std::string out = arguments;
    for (std::size_t at = out.find("sc="); at != std::string::npos; at = out.find("sc=", at + 1)) {
        // Counts only at the start of a word, so "desc=x" is left as it is.
        if (at > 0 && out[at - 1] != ' ')
            continue;
        std::size_t end = out.find(' ', at + 3);
        out.replace(at + 3, (end == std::string::npos ? out.size() : end) - (at + 3), "****");
    }
    return out;
}

// Splits "agent flag arguments" at the first two spaces: "demo 1 a=1 b=2" gives agent demo,
// always_run 1 and arguments "a=1 b=2". The rest of the line keeps its spaces. Missing parts stay
// empty or 0, and a null line gives an empty agent name.
sub_job sub_job_parse(const char *line)
{
    sub_job step{};
    std::string text = line ? line : "";
    std::size_t first = text.find(' ');
    step.agent_name = text.substr(0, first);
    if (first == std::string::npos)
        return step;
    std::size_t second = text.find(' ', first + 1);
    std::string flag =
        text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    // A flag that is not a number counts as 0, so the step is skipped after a failure.
    step.always_run = static_cast<std::uint8_t>(std::atoi(flag.c_str()));
    if (second != std::string::npos)
        step.arguments = text.substr(second + 1);
    return step;
}

int jxjob_init()
{
    // A repeated call succeeds without disturbing the running manager and its jobs.
    if (smt_lookup_agent(kAgentName))
        return 0;
    // These agents have to be declared before their queues are looked up below.
    if (smtoper_init() != 0 || smtsock_init() != 0 || smttime_init() != 0)
        return -1;
    static constexpr smt_method_entry kMethods[] = {
        {"SHUTDOWN", shutdown_event, 255},        {"REQUEST", request_event, 100},
        {"SUBJOB_SETVALUE", setvalue_event, 100}, {"SUBJOB_PROGRESS", progress_event, 100},
        {"SUBJOB_FINISHED", finished_event, 100}, {"SUBJOB_ERROR", subjob_error_event, 100},
        {"SOCK_WRITE_OK", write_ok_event, 100},   {"TIME_ALARM", alarm_event, 100},
    };
    // One thread at most, because g_mgr holds the state of exactly one manager.
    smt_agent_def def{.name = kAgentName, .priority = 100, .max_threads = 1, .context_size = 0};
    def.dialog = {initialise_the_thread, kModules,    kStateNames, kEventNames,
                  dialog_rows(),         st_defaults, st_defaults};
    def.methods = kMethods;
    def.term = release_manager;
    if (!smt_declare(def))
        return -1;

    // Resets the whole of g_mgr, so it has to come before the queues and the table are filled in,
    // and these before the thread that uses them is created.
    release_manager();
    g_mgr.operq = smt_agent_queue("smtoper");
    g_mgr.sockq = smt_agent_queue("smtsock");
    g_mgr.timeq = smt_agent_queue("smttime");
    g_mgr.parsed = cmdhash_new();
    smt_thread *thread = smt_create_thread(kAgentName, "");
    if (!thread)
        return -1;
    g_mgr.self = thread->queue->qid;
    return 0;
}

// Keeps the pointer without taking ownership; the localizer must stay alive while it is set.
void jxjob_set_language(localizer *loc)
{
    g_language = loc;
}

localizer *jxjob_language()
{
    return g_language;
}

// Null goes back to the system time. Deadlines and expiry times already stored are not converted.
void jxjob_set_clock(std::time_t (*clock)())
{
    g_clock = clock;
}

// Only sends; the answer comes later as an event to the thread's queue. Without a thread there is
// no sender to answer.
int job_request(smt_thread *thread, const char *line)
{
    return send_jobm_request(&g_mgr.self, thread ? &thread->queue->qid : nullptr, nullptr, nullptr, nullptr,
                             0, line ? line : "");
}

int subjob_progress(smt_thread *thread, std::int32_t job_nr, std::int32_t progress, std::int32_t maximum,
                    std::int32_t step, const char *text)
{
    return send_jobm_progress(&g_mgr.self, thread ? &thread->queue->qid : nullptr, nullptr, nullptr, nullptr,
                              0, static_cast<std::uint32_t>(job_nr), static_cast<std::uint32_t>(progress),
                              static_cast<std::uint32_t>(maximum), static_cast<std::uint32_t>(step),
                              text ? text : "");
}

int subjob_setvalue(smt_thread *thread, std::int32_t job_nr, const char *key, const char *value)
{
    return send_jobm_setvalue(&g_mgr.self, thread ? &thread->queue->qid : nullptr, nullptr, nullptr, nullptr,
                              0, static_cast<std::uint32_t>(job_nr), key ? key : "", value ? value : "");
}

// A step should pass its own thread: the sender's queue is what running_job_of compares with the
// step now running.
int subjob_finished(smt_thread *thread, std::int32_t job_nr, std::int32_t error_flag,
                    std::int32_t error_value)
{
    return send_jobm_finished(&g_mgr.self, thread ? &thread->queue->qid : nullptr, nullptr, nullptr, nullptr,
                              0, static_cast<std::uint32_t>(job_nr), static_cast<std::uint32_t>(error_flag),
                              static_cast<std::uint32_t>(error_value));
}

// The text belongs to the job's record and is valid only until the key is set again or the record
// is removed.
const char *job_value(std::int32_t job_nr, const char *key)
{
    const job_record *job = job_find(job_nr);
    if (!job || !key)
        return nullptr;
    auto it = job->values.find(key);
    return it == job->values.end() ? nullptr : it->second.c_str();
}

// A difference of numbers, not a count of waiting jobs: with job 4 started last, job 6 gives 2,
// job 4 gives 0 and earlier jobs give negative values.
std::int32_t job_queue_position(std::int32_t job_nr)
{
    return job_nr - g_mgr.running_nr;
}

const job_record *job_find(std::int32_t job_nr)
{
    return find_job(job_nr);
}

int send_result_ok(smt_thread *sender, const smt_qid *target, int length, const char *text)
{
    // The length travels in 16 bits; without the clamp 70000 would wrap to 4464 instead of being
    // cut to 65535.
    length = std::clamp(length, 0, 65535);
    return send_jobm_result_ok(target, sender ? &sender->queue->qid : nullptr, nullptr, nullptr, nullptr, 0,
                               static_cast<std::uint16_t>(length), text);
}

int send_result_error(smt_thread *sender, const smt_qid *target, int code)
{
    return send_jobm_result_error(target, sender ? &sender->queue->qid : nullptr, nullptr, nullptr, nullptr,
                                  0, static_cast<std::uint32_t>(code));
}

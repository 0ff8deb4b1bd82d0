/*
 * Starts jobs for server tasks and remembers which job each named task got. A thread takes one
 * CREATE, passes its line to the job manager, waits for RESULT_OK or RESULT_ERROR and ends. The
 * job number from a good reply is kept in g_last_job under the thread's name, which outlives the
 * thread; jobthread_job_running() uses first the thread and then that number to tell whether the
 * task's job is still busy.
 */
#include "server/link/jobthread.h"

#include "server/base/cmdhash.h"
#include "server/kernel/smtlib.h"
#include "server/link/jobmsg.h"
#include "server/link/jxjob.h"

#include <map>
#include <string>

namespace
{

const char *const kAgentName = "jobthread";

// clang-format off
#define JOBTHREAD_EVENTS(X)               \
    X(create_event, "Create")             \
    X(result_ok_event, "Result-Ok")       \
    X(result_error_event, "Result-Error") \
    X(shutdown_event, "Shutdown")

enum { JOBTHREAD_EVENTS(SMT_ID) event_count };
// clang-format on
// clang-format off
#define JOBTHREAD_STATES(X)                          \
    X(st_after_init, "After-Init")                   \
    X(st_wait_for_job_result, "Wait-For-Job-Result") \
    X(st_defaults, "Defaults")

enum { JOBTHREAD_STATES(SMT_ID) state_count };
// clang-format on
// clang-format off
// The dialog's modules, each written once with its name: the enum and
// the module table come from this list.
#define JOBTHREAD_MODULES(X)                        \
    X(create_job, "Create-Job")                     \
    X(get_job_nr, "Get-Job-Nr")                     \
    X(get_error_code, "Get-Error-Code")             \
    X(terminate_the_thread, "Terminate-The-Thread")

enum module_id { JOBTHREAD_MODULES(SMT_MODULE_ID) module_count };
// clang-format on

void initialise_the_thread(smt_thread *)
{
    dialog_next_event = SMT_NULL_EVENT;
}

void create_job(smt_thread *thread)
{
    jobm_request_msg *msg = nullptr;
    // A body that cannot be decoded ends the thread here, since no request went out and no answer
    // would come to end it.
    if (decode_jobm_request(thread->event->body, thread->event->body_size, &msg) != 0) {
        dialog_next_event = SMT_TERMINATE_EVENT;
        return;
    }
    job_request(thread, msg->line);
    free_jobm_request(&msg);
}

// The job a named thread created last, so that its task can tell whether
// the job still runs.
std::map<std::string, std::int32_t> g_last_job;

void get_job_nr(smt_thread *thread)
{
    jobm_result_ok_msg *msg = nullptr;
    // Without a name there is no key under which a task could ask for the job later, so the reply
    // is not kept. The row ends the thread either way.
    if (!thread->name || !*thread->name ||
        decode_jobm_result_ok(thread->event->body, thread->event->body_size, &msg) != 0)
        return;
    cmdhash *parsed = cmdhash_new();
    if (msg->text)
        cmdhash_parse(parsed, msg->text, static_cast<std::int32_t>(msg->size));
    // A reply without "nr" leaves the number of an earlier job of this name in place.
    if (cmdhash_get(parsed, "nr"))
        g_last_job[thread->name] = cmdhash_get_int(parsed, "nr");
    cmdhash_free(parsed);
    free_jobm_result_ok(&msg);
}

// A refused command fails only its own job; the server goes on.
void get_error_code(smt_thread *thread)
{
    jobm_number_msg *msg = nullptr;
    // Stays -1 in the operator's message when the reply cannot be decoded.
    int code = -1;
    if (decode_jobm_number(thread->event->body, thread->event->body_size, &msg) == 0)
        code = static_cast<int>(msg->value);
    free_jobm_number(&msg);
    if (smt_thread *oper = smt_lookup_thread("smtoper", ""))
        smt_send_text(&oper->queue->qid, "ERROR", "jobthread: job %s refused: error %d", thread->name, code);
}

void terminate_the_thread(smt_thread *)
{
    dialog_next_event = SMT_TERMINATE_EVENT;
}

const smt_module_entry kModules[] = {JOBTHREAD_MODULES(SMT_MODULE)};
const char *const kStateNames[] = {JOBTHREAD_STATES(SMT_NAME)};
const char *const kEventNames[] = {JOBTHREAD_EVENTS(SMT_NAME)};

} // namespace

int jobthread_init()
{
    // Tested before the clear below, so that calling init again while the agent exists does not
    // forget the jobs of running tasks.
    if (smt_lookup_agent(kAgentName))
        return 0;
    g_last_job.clear(); // a restarted job manager numbers its jobs anew
    constexpr int SAME = SMT_SAME_STATE;
    static constexpr smt_method_entry kMethods[] = {
        {"SHUTDOWN", shutdown_event, 255},
        {"CREATE", create_event, 100},
        {"RESULT_OK", result_ok_event, 100},
        {"RESULT_ERROR", result_error_event, 100},
    };
    // clang-format off
    const std::vector<smt_dialog_row> rows = {
        {st_after_init,          {create_event},       st_wait_for_job_result, {m_create_job}},
        {st_wait_for_job_result, {result_ok_event},    SAME,                   {m_get_job_nr, m_terminate_the_thread}},
        {st_wait_for_job_result, {result_error_event}, SAME,                   {m_get_error_code, m_terminate_the_thread}},
        {st_defaults,            {shutdown_event},     SAME,                   {m_terminate_the_thread}},
    };
    // clang-format on
    smt_agent_def def{.name = kAgentName, .priority = 100, .context_size = 0};
    def.dialog = {initialise_the_thread, kModules, kStateNames, kEventNames, rows, st_defaults, st_defaults};
    def.methods = kMethods;
    if (!smt_declare(def))
        return -1;
    return 0;
}

int jobthread_job_running(const char *name)
{
    // While the thread exists the manager has not answered yet, so there is no number to look up
    // and the job counts as running. A null name counts as running too, which keeps the caller
    // from starting.
    if (!name || smt_lookup_thread(kAgentName, name))
        return 1;
    auto it = g_last_job.find(name);
    if (it == g_last_job.end())
        return 0;
    // A job the manager no longer finds counts as ended, as do the states done and failed.
    const job_record *job = job_find(it->second);
    return job && job->state != JOB_DONE && job->state != JOB_FAILED ? 1 : 0;
}

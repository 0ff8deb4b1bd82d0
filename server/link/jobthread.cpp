#include "server/link/jobthread.h"

#include "server/kernel/smtlib.h"
#include "server/link/jobmsg.h"
#include "server/link/jxjob.h"

namespace
{

const char *const kAgentName = "jobthread";

enum { create_event, result_ok_event, result_error_event, shutdown_event, event_count };
enum { st_after_init, st_wait_for_job_result, st_defaults, state_count };
enum { m_create_job, m_get_job_nr, m_get_error_code, m_terminate_the_thread, module_count };

void initialise_the_thread(smt_thread *)
{
    dialog_next_event = SMT_NULL_EVENT;
}

void create_job(smt_thread *thread)
{
    jobm_request_msg *msg = nullptr;
    if (decode_jobm_request(thread->event->body, thread->event->body_size, &msg) != 0) {
        dialog_next_event = SMT_TERMINATE_EVENT;
        return;
    }
    job_request(thread, msg->line);
    free_jobm_request(&msg);
}

void get_job_nr(smt_thread *) {}

// A refused command fails only its own job; the server goes on.
void get_error_code(smt_thread *thread)
{
    jobm_number_msg *msg = nullptr;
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

const smt_module kModules[module_count] = {create_job, get_job_nr, get_error_code, terminate_the_thread};
const char *const kModuleNames[module_count] = {"Create-Job", "Get-Job-Nr", "Get-Error-Code",
                                                "Terminate-The-Thread"};
const char *const kStateNames[state_count] = {"After-Init", "Wait-For-Job-Result", "Defaults"};
const char *const kEventNames[event_count] = {"Create", "Result-Ok", "Result-Error", "Shutdown"};

smt_dialog_tables g_tables;

} // namespace

int jobthread_init()
{
    if (smt_lookup_agent(kAgentName))
        return 0;
    smt_agent *agent = smt_declare_agent(kAgentName);
    if (!agent)
        return -1;
    constexpr int SAME = SMT_SAME_STATE;
    smt_dialog_build(
        &g_tables, state_count, event_count,
        {
            {st_after_init, {create_event}, st_wait_for_job_result, {m_create_job}},
            {st_wait_for_job_result, {result_ok_event}, SAME, {m_get_job_nr, m_terminate_the_thread}},
            {st_wait_for_job_result, {result_error_event}, SAME, {m_get_error_code, m_terminate_the_thread}},
            {st_defaults, {shutdown_event}, SAME, {m_terminate_the_thread}},
        },
        st_defaults);
    agent->priority = 100;
    agent->context_size = 0;
    agent->dialog = smt_dialog_of(g_tables, initialise_the_thread, kModules, kModuleNames, kStateNames,
                                  kEventNames, st_defaults);
    smt_declare_method(agent, "SHUTDOWN", shutdown_event, 255);
    smt_declare_method(agent, "CREATE", create_event, 100);
    smt_declare_method(agent, "RESULT_OK", result_ok_event, 100);
    smt_declare_method(agent, "RESULT_ERROR", result_error_event, 100);
    return 0;
}

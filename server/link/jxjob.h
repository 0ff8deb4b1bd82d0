// The job manager, agent "jxjob": keeps jobs (numbered scripts of steps,
// each step carried out by a thread of a registered job agent), runs one job
// at a time and its steps one after another, and answers the job language:
//     create num="N" job1="agent flag arguments" ...   -> ok nr="..."
//     progress nr="..."                                 -> ok step progress max state sub_job err_code
//     text_list get nr="..." key="..."                            -> ok value="..." cancel nr="..." -> no
//     reply
// Replies go to the requester as RESULT_OK (the text) or RESULT_ERROR (a
// code of job_request_error).
#pragma once

#include "server/kernel/smtlib.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <list>
#include <map>
#include <string>

struct localizer;

// Job states.
enum { JOB_CREATED = 1, JOB_RUNNING = 2, JOB_WAITING = 3, JOB_FAILED = 4, JOB_DONE = 5 };

// Error codes of RESULT_ERROR.
enum job_request_error {
    JOB_REQ_NO_MEMORY = 1,
    JOB_REQ_NO_STEPS = 2,
    JOB_REQ_NO_KEY = 3,
    JOB_REQ_NO_JOB = 4,
    JOB_REQ_BAD_LINE = 5,
    JOB_REQ_BAD_COMMAND = 6,
};

// Jobs kept at once (waiting, running, or ended within their grace time):
// a create beyond this is refused with JOB_REQ_NO_MEMORY, so that a client
// looping "create" cannot fill the memory or slow every lookup.
constexpr std::size_t JOB_RECORDS_MAX = 1000;

// One step of a job.
struct sub_job {
    std::string agent_name;
    std::string arguments; // handed to the step's thread unchanged
    std::uint8_t always_run;
};

// One job of the manager.
struct job_record {
    std::int32_t number;
    std::time_t expiry;       // 0 until the job ends
    std::list<sub_job> steps; // not yet finished; the first runs or runs next
    std::map<std::string, std::string> values;
    std::int32_t progress;
    std::int32_t maximum;
    std::int32_t step;
    std::int32_t current_step; // index of the last step started, -1 before the first
    smt_qid step_thread;
    std::time_t step_deadline; // 0 while no step runs
    int step_bound;            // seconds the running step may stay silent
    std::int32_t state;
    std::int32_t error_value;
    std::string text_list; // entries joined by TAB
};

// Cuts a step line: agent name, blank, always-run flag, blank, arguments.
sub_job sub_job_parse(const char *line);
// The step arguments as the log may show them: the value of a service
// code ("sc=") is replaced by "****".
std::string sub_job_loggable(const std::string &arguments);

// Declares the agent and creates its thread once: 0, or -1 when the kernel
// refuses.  Makes sure the operator, socket and timer agents exist.
int jxjob_init();

// Language table for the texts of failed steps; none: keys stand for themselves.
void jxjob_set_language(localizer *loc);
// The language table in use, or none.
localizer *jxjob_language();
// The clock of expiry and step bounds; none restores time().
void jxjob_set_clock(std::time_t (*clock)());

// Client functions; the sending ones return the kernel's send result.
// Sends a line of the job language; replies go to the thread's queue (none:
// no reply can arrive).
int job_request(smt_thread *thread, const char *line);
int subjob_progress(smt_thread *thread, std::int32_t job_nr, std::int32_t progress, std::int32_t maximum,
                    std::int32_t step, const char *text);
int subjob_setvalue(smt_thread *thread, std::int32_t job_nr, const char *key, const char *value);
int subjob_finished(smt_thread *thread, std::int32_t job_nr, std::int32_t error_flag,
                    std::int32_t error_value);
// The value stored under the key in the job, or none.
const char *job_value(std::int32_t job_nr, const char *key);
// The job number minus the number of the job running (-1 before any).
std::int32_t job_queue_position(std::int32_t job_nr);
// The job of that number, or none (read directly; same OS thread).
const job_record *job_find(std::int32_t job_nr);

// Replies of the job manager (and of others) to a requesting queue.
int send_result_ok(smt_thread *sender, const smt_qid *target, int length, const char *text);
int send_result_error(smt_thread *sender, const smt_qid *target, int code);

// The job manager driven through the kernel: a probe agent sends job
// language lines and records the replies; test job agents report success,
// failure or nothing at all.
#include "server/kernel/smtlib.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/tests/probe.h"
#include "server/link/job_func.h"
#include "server/link/joblib.h"
#include "server/link/jobmsg.h"
#include "server/link/jobthread.h"
#include "server/link/jxjob.h"
#include "server/platform/jx_console.h"
#include "server/records/bill_db.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// Test time in seconds. Moving it does nothing by itself: the tests send the manager an alarm
// afterwards, and only then do time-outs and expiry show.
std::time_t g_now = 1000000;
std::time_t test_clock()
{
    return g_now;
}

// A step function returns 1 for success and leaves the error value alone.
int work_ok(smt_thread *, const job_step *, char *, int *)
{
    return 1;
}
// Returning 0 fails the step. The 7 comes back as err_code="7" and in the text "error_val_7" of
// the progress reply.
int work_fail7(smt_thread *, const job_step *, char *, int *error_value)
{
    *error_value = 7;
    return 0;
}
int work_values(smt_thread *thread, const job_step *step, char *arguments, int *)
{
    job_step_setvalue(thread, step, "key", "first");
    // The same key is stored twice so that a test can see the later value replace "first".
    job_step_setvalue(thread, step, "key", arguments);
    // The numbers are not in the order of the reply: 3 is reported as progress, 10 as max and the
    // last one, 1, as step.
    job_step_progress(thread, step, 3, 10, 1, "half way");
    return 1;
}

// An agent whose steps never answer.
void silent_take(smt_thread *, int) {}
// The agent is both declared to the kernel and registered as a job agent. Declaring alone is not
// enough, as the refusal of smtoper in a test below shows.
void declare_silent_agent()
{
    static constexpr smt_method_entry methods[] = {{"ARGUMENTS", 0, 100}, {"SHUTDOWN", SMT_DROP_EVENT, 255}};
    smt_declare_handler("test_silent", 100, 0, 1, methods, silent_take);
    // The waiting test depends on this bound: its step still runs after 60 seconds and has timed
    // out after 121.
    job_agent_register("test_silent", 120);
}

// Kernel, manager and agents are built up and torn down around each test, so job numbers start at
// 0 again. The tests rely on that when they look up job(0) or expect nr="0".
class JobManager : public ::testing::Test
{
  protected:
    smt_thread *probe = nullptr;

    void SetUp() override
    {
        jx_console_set_echo(false);
        g_now = 1000000;
        ASSERT_EQ(smt_init(), 0);
        ASSERT_EQ(jxjob_init(), 0);
        jxjob_set_clock(test_clock);
        // The probe is given the names of the events it is to record. ask() finds its replies only
        // because both RESULT names are in this list.
        probe_init({"RESULT_OK", "RESULT_ERROR", "TIME_ALARM"});
        probe = smt_lookup_thread("probe", "");
        ASSERT_EQ(job_local_agent_init("test_ok", work_ok), 0);
        ASSERT_EQ(job_local_agent_init("test_fail", work_fail7), 0);
        ASSERT_EQ(job_local_agent_init("test_values", work_values), 0);
        declare_silent_agent();
        // Handles whatever the set-up has queued, so that the test body starts with an idle
        // kernel.
        run();
    }
    // The clock and the agent registry are reset by calls of their own, next to smt_term(), so
    // that nothing set here carries over into the next test.
    void TearDown() override
    {
        jxjob_set_clock(nullptr);
        job_agent_registry_clear();
        smt_term();
        jx_console_set_echo(true);
    }
    static void run()
    {
        // Ends only after two calls in a row that do not return 1; a single such call is followed
        // by a second try. A silent step queues nothing more, so the loop also ends while its job
        // is still running.
        while (smt_step() == 1 || smt_step() == 1) {
        }
    }
    // Sends the line and returns the reply: the text of RESULT_OK, or
    // "err N", or "" when none came.
    std::string ask(const std::string &line)
    {
        // Replies of earlier requests would otherwise be found first, since the loop below returns
        // at the first matching event.
        g_probe_events.clear();
        job_request(probe, line.c_str());
        run();
        for (const probe_event &e : g_probe_events) {
            if (e.name == "RESULT_OK") {
                jobm_result_ok_msg *msg = nullptr;
                // EXPECT is used because gtest's ASSERT macros cannot stand in a function that
                // returns a value.
                EXPECT_EQ(decode_jobm_result_ok(e.body.data(), e.body.size(), &msg), 0);
                // The text is copied by its size before the decoded message is freed.
                std::string text(reinterpret_cast<const char *>(msg->text), msg->size);
                free_jobm_result_ok(&msg);
                return text;
            }
            if (e.name == "RESULT_ERROR") {
                jobm_number_msg *msg = nullptr;
                EXPECT_EQ(decode_jobm_number(e.body.data(), e.body.size(), &msg), 0);
                std::string text = "err " + std::to_string(msg->value);
                free_jobm_number(&msg);
                return text;
            }
        }
        return "";
    }
    // Puts the alarm straight into the manager's queue instead of waiting for a real timer. Set
    // g_now first, as the manager handles the event within this call.
    void alarm()
    {
        smt_thread *manager = smt_lookup_thread("jxjob", "");
        smt_send_event(&manager->queue->qid, nullptr, "TIME_ALARM", nullptr, 0, nullptr, nullptr, nullptr, 0);
        run();
    }
    // Returns nullptr for a number that is unknown or already dropped. Look the job up again after
    // each alarm() rather than keeping the pointer.
    const job_record *job(int nr) { return job_find(nr); }
};

TEST(SubJobLine, CutsAgentFlagAndArguments)
{
    // The flag keeps only the low byte, so 300 becomes 44. Missing parts give 0 and an empty text,
    // and quotes inside the arguments stay as they are.
    struct {
        const char *line;
        const char *agent;
        int flag;
        const char *arguments;
    } cases[] = {
        {"job_connect 1 d", "job_connect", 1, "d"},
        {"job_cfgpool 0 load local \"a b.jxf\"", "job_cfgpool", 0, "load local \"a b.jxf\""},
        {"agent", "agent", 0, ""},
        {"agent 1", "agent", 1, ""},
        {"agent 300 x", "agent", 300 & 0xFF, "x"},
        {"", "", 0, ""},
    };
    for (const auto &c : cases) {
        sub_job step = sub_job_parse(c.line);
        EXPECT_EQ(step.agent_name, c.agent) << c.line;
        EXPECT_EQ(step.always_run, c.flag) << c.line;
        EXPECT_EQ(step.arguments, c.arguments) << c.line;
    }
}

TEST(SubJobLine, ServiceCodeNeverReachesTheLog)
{
    // The mask is four stars whatever the length of the code, even for an empty one, and ends at
    // the next blank. "disc=1" stays although it contains "sc=1".
    const std::pair<const char *, const char *> cases[] = {
        {"0 set_r sc=1234", "0 set_r sc=****"},
        {"0 set_w reset sc=*#1 more", "0 set_w reset sc=**** more"},
        {"0 set_r sc=", "0 set_r sc=****"},
        {"0 disc=1 local", "0 disc=1 local"}, // only a whole "sc=" word
        {"0 local mask=65535", "0 local mask=65535"},
    };
    for (const auto &[arguments, logged] : cases)
        EXPECT_EQ(sub_job_loggable(arguments), logged) << arguments;
}

TEST_F(JobManager, RefusedCommandsAnswerTheirErrorCode)
{
    // The codes tell the causes apart: 5 for a line that cannot be parsed, 6 for an unknown
    // command, 2 for a create without a usable count, 3 for a get without a key and 4 for an
    // unknown job. Cancel sends no reply, even for an unknown job.
    struct {
        const char *line;
        const char *reply;
    } cases[] = {
        {"", "err 5"},
        {"create num=\"1 job1=\"x\"", "err 5"},
        {"delete nr=\"0\"", "err 6"},
        {"create job1=\"test_ok 0\"", "err 2"},
        {"create num=\"0\" job1=\"test_ok 0\"", "err 2"},
        {"get nr=\"0\"", "err 3"},
        {"get nr=\"42\" key=\"pbx\"", "err 4"},
        {"progress nr=\"42\"", "err 4"},
        {"cancel nr=\"42\"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ask(c.line), c.reply) << c.line;
    EXPECT_EQ(job(0), nullptr); // nothing was made
}

TEST_F(JobManager, RunsStepsInOrderAndSkipsMissingKeys)
{
    // job2 is missing, so job3 becomes the second step. Steps are numbered from 0 in the order
    // they are kept, hence sub_job="1" below.
    EXPECT_EQ(ask("create num=\"3\" job1=\"test_ok 0\" job3=\"test_ok 0 a b\""), "ok nr=\"0\" \n");
    EXPECT_EQ(
        ask("progress nr=\"0\""),
        "ok step=\"0\" progress=\"0\" max=\"0\" state=\"5\" sub_job=\"1\" err_code=\"0\" text_list=\"\" \n");
    // Steps beyond 99 are not read.
    EXPECT_EQ(ask("create num=\"150\" job99=\"test_ok 0\" job100=\"test_ok 0\""), "ok nr=\"1\" \n");
    // Had job100 been read too, the job would have ended at step 1.
    EXPECT_EQ(job(1)->current_step, 0);
    EXPECT_EQ(job(1)->state, JOB_DONE);
    // A negative count reads no step: a job without steps ends done at once.
    EXPECT_EQ(ask("create num=\"-1\" job1=\"test_fail 0\""), "ok nr=\"2\" \n");
    // sub_job="-1" means that no step was ever started, and err_code="0" that test_fail did not
    // run.
    EXPECT_EQ(
        ask("progress nr=\"2\""),
        "ok step=\"0\" progress=\"0\" max=\"0\" state=\"5\" sub_job=\"-1\" err_code=\"0\" text_list=\"\" \n");
}

TEST_F(JobManager, FailedStepRunsOnlyAlwaysRunSteps)
{
    ask("create num=\"4\" job1=\"test_fail 0\" job2=\"test_values 0 x\" job3=\"test_ok 1\" job4=\"test_ok "
        "0\"");
    // job3 is the third step of the line, yet sub_job is 1: steps passed over after the failure do
    // not count. The error of the first step is kept, although a later step succeeds.
    EXPECT_EQ(ask("progress nr=\"0\""), "ok step=\"0\" progress=\"0\" max=\"0\" state=\"4\" sub_job=\"1\" "
                                        "err_code=\"7\" text_list=\"eerror reason: error_val_7\" \n");
    EXPECT_EQ(ask("get nr=\"0\" key=\"key\""), "ok value=\"\" \n"); // the skipped step stored nothing
}

TEST_F(JobManager, ValuesAndProgressOfSteps)
{
    ask("create num=\"1\" job1=\"test_values 0 second\"");
    EXPECT_EQ(ask("get nr=\"0\" key=\"key\""), "ok value=\"second\" \n");
    EXPECT_EQ(ask("get nr=\"0\" key=\"never\""), "ok value=\"\" \n");
    EXPECT_STREQ(job_value(0, "key"), "second");
    // The direct call tells a key that was never stored from an empty value; the get reply shows
    // both as an empty text.
    EXPECT_EQ(job_value(0, "never"), nullptr);
    // The list puts a letter before the text: "o" before this ordinary one, "e" before the error
    // reason in the test above.
    EXPECT_EQ(ask("progress nr=\"0\""), "ok step=\"1\" progress=\"3\" max=\"10\" state=\"5\" sub_job=\"0\" "
                                        "err_code=\"0\" text_list=\"ohalf way\" \n");
}

TEST_F(JobManager, UnknownAgentFailsOnlyItsJob)
{
    ask("create num=\"2\" job1=\"no_such_agent 0\" job2=\"test_ok 1\"");
    EXPECT_EQ(job(0)->state, JOB_FAILED);
    // No step reported an error value, so only the state shows that the job failed.
    EXPECT_EQ(job(0)->error_value, 0);
    // An agent that exists but is not a registered job agent is refused too.
    ask("create num=\"1\" job1=\"smtoper 0\"");
    EXPECT_EQ(job(1)->state, JOB_FAILED);
    // A good job after two failed ones shows that the manager goes on to the next job.
    ask("create num=\"1\" job1=\"test_ok 0\"");
    EXPECT_EQ(job(2)->state, JOB_DONE);
}

TEST_F(JobManager, JobsWaitTheirTurnAndSilentStepsTimeOut)
{
    // The silent step holds the manager, so the jobs created next have to wait. The always-run
    // second step serves the time-out check further down.
    ask("create num=\"2\" job1=\"test_silent 0\" job2=\"test_ok 1\"");
    EXPECT_EQ(job(0)->state, JOB_RUNNING);
    EXPECT_EQ(job_queue_position(0), 0);
    ask("create num=\"1\" job1=\"test_ok 0\"");
    ask("create num=\"1\" job1=\"test_ok 0\"");
    EXPECT_EQ(job(1)->state, JOB_WAITING);
    // The running job has position 0, so job 2 stands behind jobs 0 and 1.
    EXPECT_EQ(job_queue_position(2), 2);

    // A waiting job that is cancelled never runs and ends as cancelled.
    EXPECT_EQ(ask("cancel nr=\"1\""), "");
    EXPECT_EQ(job(1)->state, JOB_FAILED);
    // Error 5 stands for cancelled, while a time-out below gives 2.
    EXPECT_EQ(job(1)->error_value, 5);

    // Within the bound nothing happens; past it the step fails with a
    // time-out, the always-run step still runs, and the next job starts.
    g_now += 60;
    alarm();
    EXPECT_EQ(job(0)->state, JOB_RUNNING);
    // 60 + 61 = 121 seconds since the step started, just past its bound of 120.
    g_now += 61;
    alarm();
    EXPECT_EQ(job(0)->state, JOB_FAILED);
    EXPECT_EQ(job(0)->error_value, 2);
    EXPECT_EQ(job(0)->current_step, 1);
    EXPECT_EQ(job(2)->state, JOB_DONE);
    // The timed-out step's thread is ended as well and does not stay behind in the agent.
    EXPECT_EQ(smt_lookup_agent("test_silent")->cur_threads, 0);

    // Ended jobs are dropped after their grace time.
    g_now += 59;
    alarm();
    EXPECT_NE(job(0), nullptr);
    g_now += 2;
    alarm();
    EXPECT_EQ(ask("progress nr=\"0\""), "err 4");
    EXPECT_EQ(job(2), nullptr);
}

// The jobs kept at once are bounded; the sweep of ended jobs makes room.
TEST_F(JobManager, CreationIsBoundedUntilEndedJobsExpire)
{
    // These jobs have no steps and end at once, but their records count towards the bound until
    // they are swept.
    for (std::size_t i = 0; i < JOB_RECORDS_MAX; ++i)
        ASSERT_EQ(ask("create num=\"1\""), "ok nr=\"" + std::to_string(i) + "\" \n");
    // The refused creation uses up no number: the next job made below gets 1000.
    EXPECT_EQ(ask("create num=\"1\" job1=\"test_ok 0\""), "err 1");
    // Queries of kept jobs still work while creation is refused.
    EXPECT_EQ(ask("progress nr=\"999\"").substr(0, 42), "ok step=\"0\" progress=\"0\" max=\"0\" state=\"5\"");
    g_now += 121;
    alarm();
    EXPECT_EQ(ask("create num=\"1\" job1=\"test_ok 0\""), "ok nr=\"1000\" \n");
    EXPECT_EQ(job(1000)->state, JOB_DONE);
}

TEST_F(JobManager, LateReportsOfAnAbandonedStepAreIgnored)
{
    // Both steps are silent, so the job moves on only when this test reports for it.
    ask("create num=\"2\" job1=\"test_silent 0\" job2=\"test_silent 1\"");
    smt_thread *first = smt_lookup_agent("test_silent")->queues->threads;
    // A report from a queue that is not the running step's changes nothing.
    smt_thread *other = smt_lookup_thread("probe", "");
    // If this report were accepted, the job would show the error 9 or leave step 0.
    subjob_finished(other, 0, -3, 9);
    run();
    EXPECT_EQ(job(0)->current_step, 0);
    EXPECT_EQ(job(0)->error_value, 0);
    // The same call from the running step's own thread is accepted, and the job goes to its second
    // step.
    subjob_finished(first, 0, 0, 0);
    run();
    EXPECT_EQ(job(0)->current_step, 1);
}

TEST_F(JobManager, JobThreadHandsOverItsCommandAndSurvivesARefusal)
{
    ASSERT_EQ(jobthread_init(), 0);
    struct {
        const char *name;
        // The refused line comes first and uses up no job number, so the good job is job(0) below.
        const char *command;
    } cases[] = {{"refused", "bogus line"}, {"good", "create num=\"1\" job1=\"test_ok 0\""}};
    for (const auto &c : cases) {
        smt_thread *thread = smt_create_thread("jobthread", c.name);
        ASSERT_NE(thread, nullptr);
        smt_send_event(&thread->queue->qid, nullptr, "CREATE", c.command,
                       static_cast<std::uint32_t>(std::strlen(c.command) + 1), nullptr, nullptr, nullptr, 0);
        run();
        EXPECT_EQ(smt_lookup_thread("jobthread", c.name), nullptr) << c.name; // ended after the reply
    }
    // The refusal did not shut the server down, and the good job ran.
    EXPECT_NE(smt_lookup_thread("jxjob", ""), nullptr);
    EXPECT_NE(smt_lookup_thread("probe", ""), nullptr);
    ASSERT_NE(job(0), nullptr);
    EXPECT_EQ(job(0)->state, JOB_DONE);
}

// The billing reader starts one reading at a time: while the job of the
// last one runs, also after its thread has ended, no second one starts.
TEST_F(JobManager, BillReadingWaitsForTheRunningJob)
{
    ASSERT_EQ(jobthread_init(), 0);
    // Gives the billing reader the real check, which bill_read_start() then goes by. The thread
    // must be called "read_bill" for that check to find its job.
    bill_set_job_running_test(jobthread_job_running);
    EXPECT_EQ(jobthread_job_running("read_bill"), 0);
    smt_thread *thread = smt_create_thread("jobthread", "read_bill");
    ASSERT_NE(thread, nullptr);
    const char *command = "create num=\"1\" job1=\"test_silent 0\"";
    smt_send_event(&thread->queue->qid, nullptr, "CREATE", command,
                   static_cast<std::uint32_t>(std::strlen(command) + 1), nullptr, nullptr, nullptr, 0);
    run();
    EXPECT_EQ(smt_lookup_thread("jobthread", "read_bill"), nullptr);
    ASSERT_NE(job(0), nullptr);
    EXPECT_EQ(job(0)->state, JOB_RUNNING);
    // The thread is already gone, so the answer follows the job and not the thread.
    EXPECT_EQ(jobthread_job_running("read_bill"), 1);
    EXPECT_EQ(bill_read_start(""), 0);
    run();
    EXPECT_EQ(job(1), nullptr); // no second job
    // The job ends: the next reading may start.
    subjob_finished(smt_lookup_agent("test_silent")->queues->threads, 0, 0, 0);
    run();
    EXPECT_EQ(job(0)->state, JOB_DONE);
    EXPECT_EQ(jobthread_job_running("read_bill"), 0);
    EXPECT_EQ(bill_read_start(""), 1);
    run();
    EXPECT_NE(job(1), nullptr);
    // The fixture does not reset this hook, so the test has to do it.
    bill_set_job_running_test(nullptr);
}

// Registered functions get no context pointer, so what they saw is kept in globals.
int g_calls = 0;
std::string g_argument;
int record_function(const char *argument, std::int32_t)
{
    ++g_calls;
    // "(none)" keeps a null argument apart from an empty one.
    g_argument = argument ? argument : "(none)";
    return 0;
}
// A result other than 0 fails the step and becomes the error value of the job.
int seven_function(const char *, std::int32_t)
{
    return 7;
}

TEST_F(JobManager, RegisteredFunctionsAsSteps)
{
    ASSERT_EQ(job_func_init(), 0);
    job_func_register("record", record_function);
    job_func_register("seven", seven_function);
    job_func_register("record", seven_function); // the first of a name counts
    g_calls = 0;

    // Only the first word after the function name is passed on, so "one two" arrives as "one". An
    // unknown or missing name fails with error 1.
    struct {
        const char *step;
        int state;
        int error;
        const char *argument;
    } cases[] = {
        {"job_func 0 record clear", JOB_DONE, 0, "clear"}, {"job_func 0 record", JOB_DONE, 0, "(none)"},
        {"job_func 0 record one two", JOB_DONE, 0, "one"}, {"job_func 0 seven", JOB_FAILED, 7, nullptr},
        {"job_func 0 nobody", JOB_FAILED, 1, nullptr},     {"job_func 0", JOB_FAILED, 1, nullptr},
    };
    // Each case creates one job, so the case index is also the job number.
    int nr = 0;
    for (const auto &c : cases) {
        g_argument.clear();
        ask(std::string("create num=\"1\" job1=\"") + c.step + "\"");
        EXPECT_EQ(job(nr)->state, c.state) << c.step;
        EXPECT_EQ(job(nr)->error_value, c.error) << c.step;
        if (c.argument) {
            EXPECT_EQ(g_argument, c.argument) << c.step;
        }
        ++nr;
    }
    // Three of the six cases name "record". Had the second registration replaced the first, the
    // count would be 0.
    EXPECT_EQ(g_calls, 3);
    job_func_registry_free();
}

} // namespace

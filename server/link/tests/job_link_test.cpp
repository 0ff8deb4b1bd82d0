// The link control job agents run as job steps under the real job manager
// against a stand-in framer: an agent named like the framer whose threads
// record every request and answer as each case says.
#include "server/kernel/smtlib.h"
#include "server/link/framermsg.h"
#include "server/link/job_connect.h"
#include "server/link/job_framer_ctrl.h"
#include "server/link/job_gen.h"
#include "server/link/job_speed.h"
#include "server/link/joblib.h"
#include "server/link/jxjob.h"
#include "server/platform/jx_console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using bytes = std::vector<std::uint8_t>;

// A copy of one message to the framer. The body is copied too, so a test can decode it after the
// handler has returned.
struct request {
    std::string thread; // the framer thread's name
    std::string name;
    bytes body;
    // Where an answer goes. An ident of 0 means that the sender expects none, as with
    // RESET_BLOCKNUM.
    smt_qid sender;
};

std::vector<request> g_requests;
// Answers a request; runs in the stand-in framer's thread.
std::function<void(smt_thread *, const request &)> g_answer;

void fake_take(smt_thread *thread, int event)
{
    if (event == 1) { // SHUTDOWN
        // Ends the thread. A shutdown is not recorded and so does not appear among the requests a
        // test counts.
        dialog_next_event = SMT_TERMINATE_EVENT;
        return;
    }
    const smt_event *e = thread->event;
    request r{thread->name ? thread->name : "", e->name, bytes(e->body, e->body + e->body_size), e->sender};
    // Recorded before the answer is made, so a request that a case leaves unanswered is listed as
    // well.
    g_requests.push_back(r);
    if (g_answer)
        g_answer(thread, r);
}
// Takes the place of the real framer by its name, "jxframer", so the agents need no change to talk
// to it. The nine requests share event 0 and are told apart by name, while SHUTDOWN has event 1
// for itself.
void declare_fake_framer()
{
    std::vector<smt_method_entry> methods;
    for (const char *name : {"ARGUMENTS", "WRITE", "WRITE_NO_RESPONSE", "WRITE_CTI", "BREAK", "CONNECT",
                             "COMMAND", "RESET_BLOCKNUM", "QUIT"})
        methods.push_back({name, 0, 100});
    methods.push_back({"SHUTDOWN", 1, 255});
    smt_declare_handler("jxframer", 100, 0, 2, methods, fake_take);
}

// The stand-in framer's answer to the request's sender.
void answer(smt_thread *framer, const request &r, const char *event, const bytes &body = {})
{
    // An empty body is sent as a null pointer with size 0. The framer's own queue is given as the
    // sender.
    smt_send_event(&r.sender, &framer->queue->qid, event, body.empty() ? nullptr : body.data(),
                   static_cast<std::uint32_t>(body.size()), nullptr, nullptr, nullptr, 0);
}

// Leaves a value for later steps of the same job: "test_kw 0 S=1" stores "S=1" under kw_S, where
// job_speed looks for it. This spares the tests a real query of the PBX's version data.
int set_kw_s(smt_thread *thread, const job_step *step, char *arguments, int *)
{
    job_step_setvalue(thread, step, "kw_S", arguments);
    return 1;
}

// Runs real agents and the real job manager, with just the framer replaced. No framer thread
// exists at first: a test that needs the link calls with_local_framer().
class LinkJobs : public ::testing::Test
{
  protected:
    // Has to follow the manager's own count from 0. A job requested without start() must raise it
    // as well.
    int next_nr = 0;

    void SetUp() override
    {
        jx_console_set_echo(false);
        g_requests.clear();
        g_answer = nullptr;
        ASSERT_EQ(smt_init(), 0);
        ASSERT_EQ(jxjob_init(), 0);
        declare_fake_framer();
        ASSERT_EQ(job_connect_init(), 0);
        ASSERT_EQ(job_gen_init(), 0);
        ASSERT_EQ(job_speed_init(), 0);
        ASSERT_EQ(job_framer_ctrl_init(), 0);
        ASSERT_EQ(job_local_agent_init("test_kw", set_kw_s), 0);
    }
    void TearDown() override
    {
        // Answers often refer to local variables of the test, which are gone by now. No request
        // handled during the shutdown may reach them.
        g_answer = nullptr;
        job_agent_registry_clear();
        smt_term();
        jx_console_set_echo(true);
    }

    // Creates the framer under the name "local", which the connect, data and speed steps look for.
    // A failed assertion leaves this helper but not the test that called it.
    void with_local_framer() { ASSERT_NE(smt_create_thread("jxframer", "local"), nullptr); }

    // Runs the kernel until the job has ended (or the time is up).
    const job_record *wait_job(int nr, double seconds = 5)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // Runs all events that are due, looks at the job and then sleeps for a moment, so that
        // timers such as the pause in job_speed can run out without a busy loop.
        while (std::chrono::steady_clock::now() < deadline) {
            while (smt_step() == 1) {
            }
            // The job may not exist yet, so a null result means to go on waiting.
            const job_record *job = job_find(nr);
            if (job && (job->state == JOB_FAILED || job->state == JOB_DONE))
                return job;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Out of time: the job comes back in whatever state it has. Tests use this on purpose with
        // 0.05 seconds, to let a step send its request and then cancel it while it waits.
        return job_find(nr);
    }
    // Starts a job of the steps ("agent flag arguments" each).
    int start(std::initializer_list<std::string> steps)
    {
        // One step "job_gen 0 112" gives create num="1" job1="job_gen 0 112". Nothing is escaped
        // here, so a step must not contain quotes.
        std::string line = "create num=\"" + std::to_string(steps.size()) + "\"";
        int i = 0;
        for (const std::string &s : steps)
            line += " job" + std::to_string(++i) + "=\"" + s + "\"";
        job_request(nullptr, line.c_str());
        return next_nr++;
    }
    const job_record *run(std::initializer_list<std::string> steps, double seconds = 5)
    {
        return wait_job(start(steps), seconds);
    }
    // The order of these names is what most tests check, since it shows which step spoke to the
    // framer and when.
    static std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (const request &r : g_requests)
            out.push_back(r.name);
        return out;
    }
};

// State and error of a job as one value, so that a single comparison covers both and a failure
// prints both.
struct outcome {
    int state;
    int error;
};
std::ostream &operator<<(std::ostream &os, const outcome &o)
{
    return os << "state " << o.state << " error " << o.error;
}
bool operator==(const outcome &a, const outcome &b)
{
    return a.state == b.state && a.error == b.error;
}
outcome outcome_of(const job_record *job)
{
    // A job that was not found gives -1 for both, which no test expects.
    return job ? outcome{job->state, job->error_value} : outcome{-1, -1};
}

// --------------------------------------------------------------- job_gen

TEST_F(LinkJobs, GenSendsTheDataBlockOfItsArguments)
{
    with_local_framer();
    // The same reply serves for all opcodes in the table. The step ends well with it for 0 and 7
    // too, although the first byte is 0x70.
    g_answer = [](smt_thread *framer, const request &r) {
        if (r.name == "WRITE")
            answer(framer, r, "FRAMER_READ_OK", {0x70, 1, 0, 0});
    };
    // The block is the length byte, that many data bytes and a closing zero: "112 3 0a0b0c" gives
    // 3, 0A, 0B, 0C, 0, and no arguments after the opcode give 0, 0.
    const struct {
        const char *arguments;
        int opcode;
        bytes block;
    } cases[] = {
        {"112 3 0a0b0c", 112, {3, 0x0A, 0x0B, 0x0C, 0}},
        {"112 3 0a", 112, {3, 0, 0, 0, 0}},       // data text too short: zeros
        {"112 2 0a 0b", 112, {2, 0x0A, 0x0B, 0}}, // blanks between pairs
        {"112", 112, {0, 0}},
        {"0 1 ff", 0, {1, 0xFF, 0}},
        {"7 1 zz", 7, {1, 0, 0}}, // no hex: zeros
    };
    for (const auto &c : cases) {
        // Emptied for each case, so the one request checked below belongs to this step.
        g_requests.clear();
        EXPECT_EQ(outcome_of(run({std::string("job_gen 0 ") + c.arguments})), (outcome{JOB_DONE, 0}))
            << c.arguments;
        ASSERT_EQ(g_requests.size(), 1u) << c.arguments;
        framer_write_msg *msg = nullptr;
        ASSERT_EQ(decode_framer_write(g_requests[0].body.data(), g_requests[0].body.size(), &msg), 0);
        EXPECT_EQ(msg->opcode, c.opcode) << c.arguments;
        EXPECT_EQ(msg->value, 1);
        EXPECT_EQ(bytes(msg->data, msg->data + msg->size), c.block) << c.arguments;
        free_framer_write(&msg);
    }

    // An over-long length is cut to 64 data bytes.
    g_requests.clear();
    // The 400 digits would be enough for all 200 bytes, so it is the limit that cuts the data and
    // not a short text. The block then has 1 + 64 + 1 = 66 bytes.
    EXPECT_EQ(outcome_of(run({"job_gen 0 112 200 " + std::string(400, '1')})), (outcome{JOB_DONE, 0}));
    ASSERT_EQ(g_requests.size(), 1u);
    EXPECT_EQ(g_requests[0].body.size(), 2u + 2u + 66u + 4u); // opcode, value, size, block, tag

    // Opcodes that are no byte fail the step without a frame.
    g_requests.clear();
    // The opcode has to be a whole number from 0 to 255: 256 and -1 are out of range, and "12x" is
    // refused for what follows the digits.
    for (const char *bad : {"256 1 00", "x", "", "-1", "12x"})
        EXPECT_EQ(outcome_of(run({std::string("job_gen 0 ") + bad})), (outcome{JOB_FAILED, JOB_ERR_GENERAL}))
            << bad;
    EXPECT_TRUE(g_requests.empty());
}

// Calls the parser without a job, for edges a frame does not show. A negative length becomes 0,
// and 255 and 64 are the highest values taken as they are. A length without data text is no error.
TEST(JobGenParse, LengthAndData)
{
    job_gen_request r{};
    ASSERT_EQ(job_gen_parse("112 -3 0a", &r), 1);
    EXPECT_EQ(r.length, 0);
    ASSERT_EQ(job_gen_parse("255 64", &r), 1);
    EXPECT_EQ(r.opcode, 255);
    EXPECT_EQ(r.length, 64);
    EXPECT_EQ(job_gen_parse(nullptr, &r), 0);
}

// ------------------------------------------- framer results of every agent

TEST_F(LinkJobs, FramerErrorsEndTheStep)
{
    const struct {
        const char *step;
        // The request that gets the reply. Others stay without an answer, so job_speed can be
        // stopped at its message to the PBX or later, at the command to the device.
        const char *request;
        const char *reply;
        outcome result;
    } cases[] = {
        {"job_gen 0 112", "WRITE", "FRAMER_TIMEOUT", {JOB_FAILED, JOB_ERR_TIMEOUT}},
        {"job_gen 0 112", "WRITE", "FRAMER_DEVICE_NOT_READY", {JOB_FAILED, JOB_ERR_NOT_READY}},
        {"job_gen 0 112", "WRITE", "FRAMER_DEVICE_ERROR", {JOB_FAILED, JOB_ERR_DEVICE}},
        {"job_connect 0 c", "CONNECT", "FRAMER_TIMEOUT", {JOB_FAILED, JOB_ERR_TIMEOUT}},
        {"job_connect 0 c", "CONNECT", "FRAMER_DEVICE_NOT_READY", {JOB_FAILED, JOB_ERR_NOT_READY}},
        {"job_connect 0 d", "CONNECT", "FRAMER_DEVICE_ERROR", {JOB_FAILED, JOB_ERR_DEVICE}},
        {"job_speed 0 19200",
         "WRITE_NO_RESPONSE",
         "FRAMER_DEVICE_NOT_READY",
         {JOB_FAILED, JOB_ERR_NOT_READY}},
        {"job_speed 0 19200", "COMMAND", "FRAMER_COMMAND_ERROR", {JOB_FAILED, JOB_ERR_GENERAL}},
        {"job_speed 0 19200", "COMMAND", "FRAMER_DEVICE_ERROR", {JOB_FAILED, JOB_ERR_DEVICE}},
        {"job_speed 0 19200", "COMMAND", "FRAMER_TIMEOUT", {JOB_FAILED, JOB_ERR_TIMEOUT}},
    };
    with_local_framer();
    for (const auto &c : cases) {
        // Refers to the case of this round. The next round sets a new answer before it starts a
        // job, so the reference is not used after its case.
        g_answer = [&c](smt_thread *framer, const request &r) {
            if (r.name == c.request)
                answer(framer, r, c.reply);
        };
        // The first step is there for job_speed, which would otherwise end with success and send
        // nothing. Five seconds leave room for its pause before the device is switched.
        const job_record *job = run({"test_kw 0 S=1", c.step}, 5);
        EXPECT_EQ(outcome_of(job), c.result) << c.step << " " << c.reply;
    }
}

// ---------------------------------------------------------- job_connect

TEST_F(LinkJobs, ConnectAndDisconnectRequests)
{
    with_local_framer();
    std::vector<int> states = {0, 1};
    // State 0 ends a disconnect with success just as it ends a connect.
    g_answer = [&](smt_thread *framer, const request &r) {
        if (r.name == "CONNECT")
            answer(framer, r, "FRAMER_CONNECT_STATE", {static_cast<std::uint8_t>(states[0]), 0, 0});
    };
    // The word "x" is there to show that anything but "c" is sent as a disconnect: its request has
    // flag 0 and no text, like that of "d".
    const job_record *job = run({"job_connect 0 c 0123", "job_connect 0 d", "job_connect 0 x"});
    EXPECT_EQ(outcome_of(job), (outcome{JOB_DONE, 0}));
    ASSERT_EQ(g_requests.size(), 3u);
    const struct {
        int flag;
        const char *text;
    } expect[] = {{1, "0123"}, {0, ""}, {0, ""}};
    for (std::size_t i = 0; i < 3; ++i) {
        framer_connect_msg *msg = nullptr;
        ASSERT_EQ(decode_framer_connect(g_requests[i].body.data(), g_requests[i].body.size(), &msg), 0);
        EXPECT_EQ(msg->flag, expect[i].flag) << i;
        EXPECT_STREQ(msg->text, expect[i].text) << i;
        free_framer_connect(&msg);
    }
    EXPECT_NE(job->text_list.find("text_connect_pending"), std::string::npos) << job->text_list;
    EXPECT_NE(job->text_list.find("text_disconnect_pending"), std::string::npos) << job->text_list;

    // An "E" reply is a lost link, reported with the device state's text;
    // a state no finished connect has fails as well instead of waiting.
    for (const auto &[state, device_text] :
         std::vector<std::pair<int, const char *>>{{2, "sub_err_val_0x12"}, {7, nullptr}}) {
        // A name from a structured binding is copied into a variable of the lambda here, because
        // C++17 does not let a lambda capture it directly.
        g_answer = [state = state](smt_thread *framer, const request &r) {
            // The third byte, 0x12, is the one that comes back in the text "sub_err_val_0x12".
            answer(framer, r, "FRAMER_CONNECT_STATE", {static_cast<std::uint8_t>(state), 3, 0x12});
        };
        job = run({"job_connect 0 c"});
        EXPECT_EQ(outcome_of(job), (outcome{JOB_FAILED, JOB_ERR_LINK_LOST})) << state;
        // State 7 has no text to look for. It is in the list because an unknown state must end the
        // step with the same error instead of leaving it to wait.
        if (device_text) {
            EXPECT_NE(job->text_list.find(device_text), std::string::npos) << job->text_list;
        }
    }
}

TEST_F(LinkJobs, StepsWithoutTheLocalFramerFail)
{
    // test_kw comes first so that job_speed gets as far as looking for its framer. Without "S=1"
    // it would report success and hide the missing thread.
    for (const char *step : {"job_connect 0 c", "job_gen 0 112 1 01", "job_speed 0 19200"})
        EXPECT_EQ(outcome_of(run({"test_kw 0 S=1", step})), (outcome{JOB_FAILED, 8})) << step;
}

TEST_F(LinkJobs, CancelSendsBreak)
{
    with_local_framer();
    // The framer confirms the break, or loses the link instead: either way
    // the step ends.
    for (const char *confirm : {"FRAMER_BREAK_CONF", "FRAMER_DEVICE_NOT_READY"}) {
        g_requests.clear();
        // The connect itself gets no answer, so the step is still waiting when the cancel comes.
        // The first byte of a CONNECT body is the flag, and 0 picks out the disconnect.
        g_answer = [confirm](smt_thread *framer, const request &r) {
            if (r.name == "BREAK")
                answer(framer, r, confirm, {0});
            else if (r.name == "CONNECT" && r.body[0] == 0) // the disconnect
                answer(framer, r, "FRAMER_CONNECT_STATE", {1, 0, 0});
        };
        // The flag 1 of the second step makes it run although the first one was cancelled, so the
        // line is closed in any case.
        int nr = start({"job_connect 0 c", "job_connect 1 d"});
        // Gives the step time to send its CONNECT. A cancel that came earlier would find nothing
        // to break, and the list of requests would differ.
        wait_job(nr, 0.05);
        job_request(nullptr, ("cancel nr=\"" + std::to_string(nr) + "\"").c_str());
        const job_record *job = wait_job(nr);
        // A link lost during the break is reported as such: the framer's error comes before the
        // cancel.
        outcome expected = std::string(confirm) == "FRAMER_BREAK_CONF"
                               ? outcome{JOB_FAILED, JOB_ERR_CANCELLED}
                               : outcome{JOB_FAILED, JOB_ERR_NOT_READY};
        EXPECT_EQ(outcome_of(job), expected) << confirm;
        // The always-run disconnect still went out.
        EXPECT_EQ(names(), (std::vector<std::string>{"CONNECT", "BREAK", "CONNECT"})) << confirm;
    }

    // job_gen, like every job on the kit, reports the cancel when the framer
    // confirms the break.
    g_requests.clear();
    g_answer = [](smt_thread *framer, const request &r) {
        if (r.name == "BREAK")
            answer(framer, r, "FRAMER_BREAK_CONF", {0});
    };
    int nr = start({"job_gen 0 112"});
    wait_job(nr, 0.05);
    job_request(nullptr, ("cancel nr=\"" + std::to_string(nr) + "\"").c_str());
    EXPECT_EQ(outcome_of(wait_job(nr)), (outcome{JOB_FAILED, JOB_ERR_CANCELLED}));
    EXPECT_EQ(names(), (std::vector<std::string>{"WRITE", "BREAK"}));
}

// ------------------------------------------------------------ job_speed

TEST_F(LinkJobs, SpeedSwitchesPbxThenDevice)
{
    with_local_framer();
    // The message to the PBX gets no answer on purpose, because job_speed must go on without one.
    g_answer = [](smt_thread *framer, const request &r) {
        if (r.name == "COMMAND")
            answer(framer, r, "FRAMER_COMMAND_OK");
    };
    // Without "S=1" from the version data the link is not touched.
    EXPECT_EQ(outcome_of(run({"test_kw 0 S=0", "job_speed 0 19200"})), (outcome{JOB_DONE, 0}));
    EXPECT_EQ(outcome_of(run({"job_speed 0 19200"})), (outcome{JOB_DONE, 0}));
    // Checks both runs above: "S=0" and no value at all end with success, and neither sends
    // anything.
    EXPECT_TRUE(g_requests.empty());

    // 19200 and 115200 have their own codes, 2 and 5. The speed 4800 is not one of those supported
    // and falls back to 9600, in the code for the PBX as well as in the command for the device.
    const struct {
        const char *speed;
        int code;
        const char *command;
    } cases[] = {{"19200", 2, "P19200"}, {"115200", 5, "P115200"}, {"4800", 1, "P9600"}};
    for (const auto &c : cases) {
        g_requests.clear();
        auto started = std::chrono::steady_clock::now();
        const job_record *job = run({"test_kw 0 S=1", std::string("job_speed 0 ") + c.speed});
        EXPECT_EQ(outcome_of(job), (outcome{JOB_DONE, 0})) << c.speed;
        // The order counts. The PBX has to hear of the change while both sides still use the old
        // speed, and the device follows. The block numbers start anew once the command has
        // succeeded.
        ASSERT_EQ(names(), (std::vector<std::string>{"WRITE_NO_RESPONSE", "COMMAND", "RESET_BLOCKNUM"}))
            << c.speed;
        framer_write_msg *msg = nullptr;
        ASSERT_EQ(decode_framer_write(g_requests[0].body.data(), g_requests[0].body.size(), &msg), 0);
        EXPECT_EQ(msg->opcode, 0x45);
        // The same form as the blocks of job_gen: the length 1, the code as the single data byte
        // and a closing zero.
        EXPECT_EQ(bytes(msg->data, msg->data + msg->size), (bytes{1, static_cast<std::uint8_t>(c.code), 0}));
        free_framer_write(&msg);
        framer_text_msg *text = nullptr;
        ASSERT_EQ(decode_framer_text(g_requests[1].body.data(), g_requests[1].body.size(), &text), 0);
        EXPECT_STREQ(text->text, c.command);
        free_framer_text(&text);
        EXPECT_EQ(g_requests[2].sender.ident, 0u); // no reply address
        // The device follows the PBX after a second.
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
    }
}

// ------------------------------------------------------ job_framer_ctrl

TEST_F(LinkJobs, FramerCreateAndQuit)
{
    // The new framer answers its ARGUMENTS as each case says.
    const char *ready_reply = nullptr;
    // Makes the framer report a probe before its final answer. The step must note the probe in its
    // text and keep waiting, not take it for the result.
    bool probe_first = false;
    // Refers to both variables above, so the test changes the answers between jobs by setting
    // them.
    g_answer = [&](smt_thread *framer, const request &r) {
        if (r.name == "ARGUMENTS") {
            if (probe_first)
                answer(framer, r, "FRAMER_PROBE_PROT2");
            answer(framer, r, ready_reply);
        } else if (r.name == "QUIT")
            answer(framer, r, ready_reply);
    };
    ready_reply = "FRAMER_DEVICE_OK";
    probe_first = true;
    const job_record *job = run({"job_framer_ctrl 0 create local ethbridge,a,127.0.0.1/1/2"});
    EXPECT_EQ(outcome_of(job), (outcome{JOB_DONE, 0}));
    EXPECT_NE(job->text_list.find("text_framer_probe_prot2"), std::string::npos) << job->text_list;
    // Creating a framer sends it one message, ARGUMENTS, which carries the driver text with its
    // closing zero. The comparison leaves that zero out.
    ASSERT_EQ(g_requests.size(), 1u);
    EXPECT_EQ(g_requests[0].thread, "local");
    EXPECT_EQ(std::string(g_requests[0].body.begin(), g_requests[0].body.end() - 1),
              "ethbridge,a,127.0.0.1/1/2");
    probe_first = false;

    // A second framer of the same name, unknown drivers and serial paths
    // that are no character devices are refused before anything opens.
    g_requests.clear();
    // Each of these ends with error 9, and no framer gets a request.
    for (const char *spec : {"bogus,a,x", "serial,p,/etc/passwd", "serial,p,/dev/../etc/passwd", ""})
        EXPECT_EQ(outcome_of(run({std::string("job_framer_ctrl 0 create other2 ") + spec})).error, 9) << spec;
    // "local" is still running from the first job of this test, so its name is taken.
    EXPECT_EQ(outcome_of(run({"job_framer_ctrl 0 create local ethbridge,a,127.0.0.1/1/2"})).error, 9);
    EXPECT_EQ(outcome_of(run({"job_framer_ctrl 0 create other " + std::string(70, 'x')})).error, 9);
    EXPECT_TRUE(g_requests.empty());
    // A refused create must not leave a thread behind, or the name would be blocked for the next
    // try.
    EXPECT_EQ(smt_lookup_thread("jxframer", "other2"), nullptr);

    // A framer whose device cannot be opened.
    ready_reply = "FRAMER_DEVICE_NOT_READY";
    // The step fails, but the framer "second" stays. The quit below depends on that: it gets an
    // answer from this thread, while a name that does not exist would count as success.
    EXPECT_EQ(outcome_of(run({"job_framer_ctrl 0 create second ethbridge,p,127.0.0.1/1/2"})),
              (outcome{JOB_FAILED, JOB_ERR_NOT_READY}));

    // Quit: confirmed, failed, or no such framer (success).
    ready_reply = "FRAMER_DEVICE_OK";
    EXPECT_EQ(outcome_of(run({"job_framer_ctrl 0 quit local"})), (outcome{JOB_DONE, 0}));
    ready_reply = "FRAMER_DEVICE_FAILURE";
    EXPECT_EQ(outcome_of(run({"job_framer_ctrl 0 quit second"})), (outcome{JOB_FAILED, 9}));
    // No thread of that name means there is nothing to end, so the step succeeds without sending a
    // request.
    EXPECT_EQ(outcome_of(run({"job_framer_ctrl 0 quit nowhere"})), (outcome{JOB_DONE, 0}));

    // Other actions and a missing link name fail at once.
    for (const char *bad : {"frobnicate local", "create", "quit", ""})
        EXPECT_EQ(outcome_of(run({std::string("job_framer_ctrl 0 ") + bad}, 1)), (outcome{JOB_FAILED, 1}))
            << bad;
}

// The four steps on the link kit handle a cancel alike: a BREAK to their
// framer, then the cancelled result once the framer confirms it (and not
// before); answers that come in between are dropped.
TEST_F(LinkJobs, EveryKitStepEndsACancelWhenTheFramerConfirmsTheBreak)
{
    const struct {
        std::vector<std::string> steps;
        bool local_framer; // job_framer_ctrl makes one of its own
        // What the framer has received when the cancel comes. job_speed is then in its pause, so
        // the command to the device is not yet among them.
        std::vector<std::string> before_break;
    } cases[] = {
        {{"job_connect 0 c"}, true, {"CONNECT"}},
        {{"job_gen 0 112 1 01"}, true, {"WRITE"}},
        {{"test_kw 0 S=1", "job_speed 0 19200"}, true, {"WRITE_NO_RESPONSE"}},
        {{"job_framer_ctrl 0 create second ethbridge,a,127.0.0.1/1/2"}, false, {"ARGUMENTS"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.steps.back());
        g_requests.clear();
        g_answer = nullptr; // the framer answers nothing by itself
        // The framer lives on from case to case within this test, so it is made once. A second
        // thread of the same name must not be tried.
        if (c.local_framer && !smt_lookup_thread("jxframer", "local"))
            with_local_framer();
        // Builds the request as start() does. The steps are in a vector here, which start() does
        // not take, so the job number has to be counted by hand as well.
        std::string line = "create num=\"" + std::to_string(c.steps.size()) + "\"";
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            line += " job" + std::to_string(i + 1) + "=\"" + c.steps[i] + "\"";
        job_request(nullptr, line.c_str());
        const int nr = next_nr++;
        wait_job(nr, 0.05);
        EXPECT_EQ(names(), c.before_break);
        job_request(nullptr, ("cancel nr=\"" + std::to_string(nr) + "\"").c_str());
        // Waits for a while although nothing should happen: the job must not have failed yet,
        // because the framer has not confirmed the break.
        const job_record *job = wait_job(nr, 0.2);
        ASSERT_NE(job, nullptr);
        EXPECT_NE(job->state, JOB_FAILED) << "ended before the break was confirmed";
        ASSERT_FALSE(g_requests.empty());
        // A copy and not a reference, since a further request could make the list move its
        // elements.
        const request brk = g_requests.back();
        ASSERT_EQ(brk.name, "BREAK");
        // The framer is found by the name recorded with the break: "local" for the first three
        // cases and "second" for the one that job_framer_ctrl has created.
        smt_thread *framer = smt_lookup_thread("jxframer", brk.thread.c_str());
        ASSERT_NE(framer, nullptr);
        // A late answer to the cancelled request changes nothing.
        answer(framer, brk, "FRAMER_READ_OK", {0x70, 1, 0, 0});
        answer(framer, brk, "FRAMER_BREAK_CONF", {0});
        // Shows that the late read answer was dropped: taken as a result, it would have ended the
        // step as done.
        EXPECT_EQ(outcome_of(wait_job(nr)), (outcome{JOB_FAILED, JOB_ERR_CANCELLED}));
    }
}

TEST_F(LinkJobs, FramerCtrlCancelWhileTheFramerOpens)
{
    // ARGUMENTS stays unanswered, as with a device that takes long to open. The break goes to the
    // new framer even though it has not yet reported that it is ready.
    g_answer = [](smt_thread *framer, const request &r) {
        if (r.name == "BREAK")
            answer(framer, r, "FRAMER_BREAK_CONF", {0});
    };
    int nr = start({"job_framer_ctrl 0 create local ethbridge,a,127.0.0.1/1/2"});
    wait_job(nr, 0.05);
    job_request(nullptr, ("cancel nr=\"" + std::to_string(nr) + "\"").c_str());
    EXPECT_EQ(outcome_of(wait_job(nr)), (outcome{JOB_FAILED, JOB_ERR_CANCELLED}));
    EXPECT_EQ(names(), (std::vector<std::string>{"ARGUMENTS", "BREAK"}));
}

} // namespace

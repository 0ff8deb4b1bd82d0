// Tests the event kernel: agents, threads, queues, events, priorities and shutdown.
#include "server/kernel/exdr.h"
#include "server/kernel/smtlib.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_mem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <ostream>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// A probe agent whose modules record what they see.
enum { ok, ping, pong, shut, exc, stop, other, bad, hold, spin, intr, EVENTS };
// These numbers index kStateNames, and STATES gives its size. The rows of defaults serve events
// that the thread's own state does not list.
enum { after_init, main_state, second, defaults, STATES };
// The numbers index kModules, so both lists must keep the same order: m_wait is 3, and wait_it is
// the fourth entry there. A row that names a module by number would otherwise run another one.
enum { m_record, m_raise, m_after_raise, m_wait, m_resume, m_terminate, m_recycle_once, m_sigint, MODULES };

// What the modules saw, in the order they ran. SetUp empties it, and many tests clear it again
// after the start so that "After-Init:Ok" does not appear in their results.
std::vector<std::string> g_log;
// The event initialise starts a new thread with. A test sets it before it creates the thread;
// SetUp puts it back to ok, so a changed value does not reach the next test.
int g_init_event = ok;

// Indexed by the event numbers above. These are the dialog's names for events; the names that
// senders use are in the method table and may differ, as URGENT arrives as Ping.
const char *const kEventNames[EVENTS] = {"Ok",    "Ping", "Pong", "Shutdown", "Exception", "Stop",
                                         "Other", "Bad",  "Hold", "Spin",     "Intr"};
const char *const kStateNames[STATES] = {"After-Init", "Main", "Second", "Defaults"};

// Makes a body readable for the log. A body counts as text if it has at least two bytes, ends in
// zero and has no byte below a blank before that; otherwise it is shown in hex. So 'a',0 gives
// "a", the two bytes 0,1 give "00 01", and a single zero byte gives "00". No event or no body
// gives an empty string.
std::string body_text(const smt_event *e)
{
    if (!e || !e->body)
        return "";
    // More than one byte is asked for so that a lone zero is not taken for an empty text, which
    // the log could not tell from no body. The size is tested first, which also keeps size - 1
    // from wrapping round at size 0.
    bool text = e->body_size > 1 && e->body[e->body_size - 1] == 0;
    // The bound i + 1 < size leaves out the closing zero. A zero further forward is below a blank
    // and sends the body to the hex branch.
    for (std::uint32_t i = 0; i + 1 < e->body_size; ++i)
        text = text && e->body[i] >= ' ';
    if (text)
        return reinterpret_cast<const char *>(e->body);
    std::string hex;
    // Room for the blank, two hex digits and the closing zero.
    char b[4];
    for (std::uint32_t i = 0; i < e->body_size; ++i) {
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", e->body[i]);
        hex += b;
    }
    return hex;
}

// Adds one line for the turn, in the form thread/State:Event:body, leaving out an empty thread
// name and an empty body. Thread b that takes a shutdown in Main is logged as
// "b/Defaults<Main:Shutdown:00 01".
void record(smt_thread *t)
{
    std::string line = t->name && *t->name ? std::string(t->name) + "/" : "";
    line += kStateNames[t->dialog_state];
    // While a defaults row runs, dialog_state is the defaults state itself; the state in which the
    // event arrived is in saved_state and is shown after "<".
    if (t->dialog_state == defaults)
        line += std::string("<") + kStateNames[t->saved_state];
    line += std::string(":") + kEventNames[t->the_event];
    std::string body = body_text(t->event);
    if (!body.empty())
        line += ":" + body;
    g_log.push_back(line);
}
// Raises Exception from the middle of a row. The modules behind it in the list do not run and the
// row's next state is not taken, so PONG in Main logs "Main:Pong" and "Main:Exception" but no
// "after".
void raise_it(smt_thread *)
{
    smt_raise_exception(exc);
}
// Placed behind a module that may break off the list: its "after" in the log shows that the list
// went on.
void after_raise(smt_thread *)
{
    g_log.push_back("after");
}
// Stops the list here and gives the turn back. The thread is then paused, and its next event
// continues the list at the following module instead of choosing a new row.
void wait_it(smt_thread *)
{
    smt_wait_event();
}
// Logs which event woke the paused list, together with the two dialog variables as the resumed
// module finds them. A null event is shown as "-".
void resume(smt_thread *t)
{
    g_log.push_back("resume:" + std::string(t->event ? t->event->name : "-") + ":" +
                    std::to_string(dialog_external_event) + ":" + std::to_string(dialog_next_event));
}
// Ends the thread by naming SMT_TERMINATE_EVENT as its next event; no further row is run for it.
void terminate(smt_thread *)
{
    dialog_next_event = SMT_TERMINATE_EVENT;
}
// Counts its calls in the thread's context and asks to be run again after the first. The context
// must hold an int, which is why the probe is declared with context_size = sizeof(int), and must
// start at zero for "spin-1" to come first.
void recycle_once(smt_thread *t)
{
    int &calls = *static_cast<int *>(t->context);
    g_log.push_back("spin-" + std::to_string(++calls));
    // True on the first call, so the module runs again on the next turn; false on the second,
    // which lets the list go on to the next module.
    smt_recycle_module(calls == 1);
}
// The signal handler runs on this thread before raise returns, so the signal falls exactly in the
// middle of the turn.
void sigint(smt_thread *)
{
    std::raise(SIGINT);
}
// Runs when a thread starts. Setting dialog_next_event gives the first turn an event that no one
// has sent.
void initialise(smt_thread *)
{
    dialog_next_event = g_init_event;
}

const smt_module_entry kModules[MODULES] = {
    {record, "Record"}, {raise_it, "Raise"},      {after_raise, "After-Raise"},   {wait_it, "Wait"},
    {resume, "Resume"}, {terminate, "Terminate"}, {recycle_once, "Recycle-Once"}, {sigint, "Sigint"},
};

// Declares the agent most tests use. Its method table maps several event names to one number with
// different priorities: PING (0, which stands for the agent's own priority), URGENT (255) and LOW
// (10) all arrive as ping. DROP is known but thrown away, and BAD is known but has no row, so it
// reaches the dialog and is refused there. A name can be declared again after its agent has been
// destroyed.
smt_agent *declare_probe(const char *name, int priority = 100)
{
    static constexpr smt_method_entry methods[] = {
        {"PING", ping, 0},       {"URGENT", ping, 255},       {"PONG", pong, 0},
        {"SHUTDOWN", shut, 255}, {"STOP", stop, 0},           {"OTHER", other, 0},
        {"BAD", bad, 0},         {"HOLD", hold, 0},           {"SPIN", spin, 0},
        {"INTR", intr, 0},       {"DROP", SMT_DROP_EVENT, 0}, {"LOW", ping, 10}};
    // Stands in a row's next-state column for a thread that stays where it is; in a defaults row
    // that is the state the event came from.
    constexpr int SAME = SMT_SAME_STATE;
    // clang-format off
    const std::vector<smt_dialog_row> rows = {
        {after_init, {ok, ping},    main_state, {m_record}},
        {main_state, {ping, exc},   SAME,       {m_record}},
        {main_state, {pong},        second,     {m_record, m_raise, m_after_raise}},
        {main_state, {stop},        SAME,       {m_record, m_terminate}},
        {main_state, {hold},        second,     {m_record, m_wait, m_resume}},
        {main_state, {spin},        SAME,       {m_recycle_once, m_record}},
        {main_state, {intr},        second,     {m_record, m_sigint, m_after_raise}},
        {second,     {ping},        main_state, {m_record}},
        {defaults,   {shut},        SAME,       {m_record, m_terminate}},
        {defaults,   {exc, other},  SAME,       {m_record}},
    };
    // clang-format on
    smt_agent_def def{.name = name, .priority = priority, .context_size = sizeof(int)};
    // The fields go by position: start function, modules, state names, event names, rows, defaults
    // state. State and event names are both lists of strings, so exchanging them would still
    // compile.
    def.dialog = {initialise, kModules, kStateNames, kEventNames, rows, defaults};
    def.methods = methods;
    smt_agent *agent = smt_declare(def);
    return agent;
}

// Sends a text with its closing zero, so "a" makes a body of two bytes; without text there is no
// body and its size is 0. The replies named in accept and reject need from to have somewhere to
// go. The result is that of smt_send_event: 0, or -1 with the reason in smt_error.
int send(const smt_queue *q, const char *name, const char *text = nullptr, const smt_qid *from = nullptr,
         const char *accept = nullptr, const char *reject = nullptr)
{
    return smt_send_event(&q->qid, from, name, text, text ? std::strlen(text) + 1 : 0, accept, reject,
                          nullptr, 0);
}

// Steps until two steps in a row find nothing to do.
void settle()
{
    // The limit turns a kernel that keeps finding work, such as two agents answering each other,
    // into a failure instead of a hang.
    for (int i = 0; i < 10000; ++i)
        if (smt_step() == 0 && smt_step() == 0)
            return;
    // FAIL leaves this helper but not the test that called it, so further failures may follow in
    // the report.
    FAIL() << "kernel does not settle";
}

// Empties a queue by accepting its events, which also sends the accept replies they name, and
// gives each as NAME or NAME:body. The caller owns an accepted event, so it is destroyed here once
// its text has been copied.
std::vector<std::string> drain(smt_queue *q)
{
    std::vector<std::string> out;
    while (smt_event *e = smt_accept_event(q, nullptr)) {
        out.push_back(std::string(e->name) + (e->body ? ":" + body_text(e) : ""));
        smt_destroy_event(e);
    }
    return out;
}

// Gives each test a fresh kernel with a console queue that no thread serves, so error messages
// stay there until the test drains it. Tests that end the kernel themselves and want to go on must
// call smt_init again.
class Kernel : public ::testing::Test
{
  protected:
    // Belongs to the kernel and goes with it; after smt_term the pointer must not be used.
    smt_queue *console = nullptr;

    // The kernel has to be up before the queue can be made, and the queue before it can be named
    // as the console.
    void SetUp() override
    {
        ASSERT_EQ(smt_init(), 0);
        console = smt_create_queue(nullptr, 0);
        smt_set_console_queue(&console->qid);
        g_log.clear();
        g_init_event = ok;
    }
    // Takes back the queue addresses and the idle hook before the kernel ends, so that the next
    // test does not start with them. A test may arrive here with the kernel already ended; the -1
    // that smt_term then gives is not looked at.
    void TearDown() override
    {
        smt_set_console_queue(nullptr);
        smt_set_timer_queue(nullptr);
        smt_set_idle_hook(nullptr);
        smt_term();
    }
};

using Records = Kernel;
using Events = Kernel;
using Dialogs = Kernel;
using Scheduler = Kernel;

// ------------------------------------------------------------------ records

TEST(KernelNotReady, CallsFailWithError10)
{
    // A plain TEST without the fixture, since SetUp would start the kernel.
    EXPECT_EQ(smt_declare_agent("x"), nullptr);
    EXPECT_EQ(smt_error, SMT_NOTREADY);
    // The address must not be null: a send to {0, 0} counts as done and gives 0, which would hide
    // the error looked for here.
    smt_qid q{0, 1};
    EXPECT_EQ(smt_send_event(&q, nullptr, "X", nullptr, 0, nullptr, nullptr, nullptr, 0), -1);
    EXPECT_EQ(smt_term(), -1);
    // The error texts can be had without a running kernel.
    EXPECT_STREQ(smt_error_text(SMT_NOTREADY), "SMT API not initialised");
    EXPECT_STREQ(smt_error_text(SMT_TOOMANYTHREADS), "Too many threads");
}

TEST_F(Records, NamesIgnoreCase)
{
    ASSERT_NE(declare_probe("smtlog"), nullptr);
    // Taken although the case differs, because names are compared without regard to it. The record
    // keeps the spelling of the first declaration, as the check of agent->name shows.
    EXPECT_EQ(smt_declare_agent("SMTLOG"), nullptr);
    EXPECT_EQ(smt_error, SMT_AGENTEXISTS);
    smt_agent *agent = smt_lookup_agent("SmtLog");
    ASSERT_NE(agent, nullptr);
    EXPECT_STREQ(agent->name, "smtlog");
    EXPECT_EQ(smt_declare_method(agent, "ping", 1, 0), nullptr);
    EXPECT_EQ(smt_error, SMT_METHODEXISTS);
    smt_method *m = smt_lookup_method(agent, "Ping");
    ASSERT_NE(m, nullptr);
    // The table gives PING priority 0, and the method ends up with the agent's 100.
    EXPECT_EQ(m->priority, 100);
    EXPECT_EQ(smt_lookup_method(agent, "nothing"), nullptr);
    EXPECT_EQ(smt_error, SMT_NOSUCHMETHOD);
    EXPECT_EQ(smt_lookup_agent("none"), nullptr);
    EXPECT_EQ(smt_error, SMT_NOSUCHAGENT);
}

TEST_F(Records, LongKeyEndsProcess)
{
    std::string name(1023, 'a'); // "s~" + 1023 = 1025 characters
    EXPECT_DEATH(smt_declare_agent(name.c_str()), "Assertion failed: smtlib.cpp");
    std::string fits(1022, 'a');
    // 1022 characters and the two of "s~" make 1024, the longest key that fits. The declaration
    // above ended a child process, so the kernel here still runs.
    EXPECT_NE(smt_declare_agent(fits.c_str()), nullptr);
}

TEST_F(Records, ThreadsQueuesAndLimits)
{
    smt_agent *agent = declare_probe("probe");
    // An empty name and a null name both make an unnamed thread, and an agent may have several of
    // these. Named threads must differ, again without regard to case.
    smt_thread *a = smt_create_thread("probe", "");
    smt_thread *b = smt_create_thread("probe", nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->queue, b->queue);
    // Queues and threads are numbered one after another in the order they are made.
    EXPECT_EQ(b->queue->qid.ident, a->queue->qid.ident + 1);
    EXPECT_EQ(b->id, a->id + 1);
    // Among several unnamed threads the lookup finds the latest.
    EXPECT_EQ(smt_lookup_thread("PROBE", ""), b);
    EXPECT_EQ(smt_lookup_queue(&a->queue->qid), a->queue);

    ASSERT_NE(smt_create_thread("probe", "main"), nullptr);
    EXPECT_EQ(smt_create_thread("probe", "Main"), nullptr);
    EXPECT_EQ(smt_error, SMT_THREADEXISTS);

    // Three threads exist by now (a, b and main), so a limit of 3 refuses the next one. The
    // refused attempt must not count towards top_threads.
    agent->max_threads = 3;
    EXPECT_EQ(smt_create_thread("probe", "fourth"), nullptr);
    EXPECT_EQ(smt_error, SMT_TOOMANYTHREADS);
    EXPECT_EQ(agent->top_threads, 3);

    EXPECT_EQ(smt_create_thread("nobody", ""), nullptr);
    EXPECT_EQ(smt_error, SMT_NOSUCHAGENT);
    // An agent that has a name but no dialog yet cannot have threads.
    smt_declare_agent("bare");
    EXPECT_EQ(smt_create_thread("bare", ""), nullptr);
    EXPECT_EQ(smt_error, SMT_AGENTNOTREADY);

    smt_qid none{0, 0};
    EXPECT_EQ(smt_lookup_queue(&none), nullptr);
    EXPECT_EQ(smt_error, SMT_NOSUCHQUEUE);
    EXPECT_EQ(smt_lookup_thread("probe", "other"), nullptr);
    EXPECT_EQ(smt_error, SMT_NOSUCHTHREAD);
}

TEST_F(Records, DestroyingThreadWithCleanupDestroysQueueAndEvents)
{
    declare_probe("probe");
    smt_thread *t = smt_create_thread("probe", "");
    // Copied before the thread goes, because t->queue cannot be read afterwards.
    smt_qid qid = t->queue->qid;
    send(t->queue, "PING", "a");
    send(t->queue, "PING", "b");
    // The 1 asks for cleanup: the queue goes with the thread, including the two events still
    // waiting in it.
    EXPECT_EQ(smt_destroy_thread(t, 1), 0);
    EXPECT_EQ(smt_lookup_queue(&qid), nullptr);
    EXPECT_EQ(smt_lookup_agent("probe")->cur_threads, 0);
}

TEST_F(Records, DestroyingAllAgentsEmptiesEverything)
{
    declare_probe("one");
    declare_probe("two");
    std::vector<smt_qid> qids;
    for (const char *agent : {"one", "two", "one"})
        qids.push_back(smt_create_thread(agent, "")->queue->qid);
    // A null agent stands for all agents.
    EXPECT_EQ(smt_destroy_agent(nullptr), 0);
    for (auto &qid : qids)
        EXPECT_EQ(smt_lookup_queue(&qid), nullptr);
    EXPECT_EQ(smt_lookup_agent("one"), nullptr);
    // The threads were created but never ran, so they were still due for their first turn when
    // their agents went. A leftover entry would make the step run a thread that is gone.
    EXPECT_EQ(smt_step(), 0); // the active list is empty too
}

// ------------------------------------------------------------------- events

struct PriorityCase {
    // Names the case in the test's name and in failure messages.
    const char *label;
    // Event names and bodies in the order they are sent, all before the kernel takes its next
    // step.
    std::vector<std::pair<const char *, const char *>> sent;
    // The log lines expected, in the order the events are handled.
    std::vector<std::string> handled;
};

// GoogleTest finds this by the argument's type and prints the label instead of the raw bytes of
// the structure.
void PrintTo(const PriorityCase &c, std::ostream *os)
{
    *os << c.label;
}

// Joins the running kernel of the fixture with a case from the table.
class EventOrder : public Kernel, public ::testing::WithParamInterface<PriorityCase>
{
};

// The first settle moves the thread to Main and takes its start event out of the way. The events
// are then sent without a step in between, so the order of handling comes from the priorities and
// not from the time of sending.
TEST_P(EventOrder, HighestPriorityFirstThenOldest)
{
    declare_probe("probe");
    smt_thread *t = smt_create_thread("probe", "");
    settle();
    g_log.clear();
    for (auto &[name, body] : GetParam().sent)
        send(t->queue, name, body);
    settle();
    EXPECT_EQ(g_log, GetParam().handled);
}

// URGENT has priority 255 and PING the agent's 100. In "two urgent" c therefore passes b, but not
// a, which has the same priority and is older. DROP has a method, so it vanishes without a
// message.
INSTANTIATE_TEST_SUITE_P(
    Kernel, EventOrder,
    ::testing::Values(PriorityCase{"fifo", {{"PING", "a"}, {"PING", "b"}}, {"Main:Ping:a", "Main:Ping:b"}},
                      PriorityCase{"urgent",
                                   {{"PING", "a"}, {"PING", "b"}, {"URGENT", "c"}},
                                   {"Main:Ping:c", "Main:Ping:a", "Main:Ping:b"}},
                      PriorityCase{"two urgent",
                                   {{"URGENT", "a"}, {"PING", "b"}, {"URGENT", "c"}},
                                   {"Main:Ping:a", "Main:Ping:c", "Main:Ping:b"}},
                      PriorityCase{"dropped", {{"DROP", "x"}, {"PING", "y"}}, {"Main:Ping:y"}}),
    [](const auto &info) {
        // Test names may hold only letters, digits and underscores, so "two urgent" becomes
        // "two_urgent".
        std::string s = info.param.label;
        for (char &c : s)
            if (c == ' ')
                c = '_';
        return s;
    });

TEST_F(Events, UndeclaredEventIsReportedAndNextOneDeliveredInSamePass)
{
    declare_probe("probe");
    smt_thread *t = smt_create_thread("probe", "");
    smt_queue *sender = smt_create_queue(nullptr, 0);
    settle();
    g_log.clear();
    send(t->queue, "nope", nullptr, &sender->qid, nullptr, "REFUSED");
    send(t->queue, "PING", "x");
    // The count covers PING alone: the refused event does not use up the thread's chance in this
    // pass.
    EXPECT_EQ(smt_deliver_events(), 1);
    // The name was sent as "nope" and is reported as NOPE, since event names are turned into
    // capitals on sending.
    EXPECT_EQ(drain(console), std::vector<std::string>{"ERROR:Event NOPE not declared by probe"});
    EXPECT_EQ(drain(sender), std::vector<std::string>{"REFUSED"});
    settle();
    EXPECT_EQ(g_log, std::vector<std::string>{"Main:Ping:x"});
    EXPECT_EQ(t->queue->cur_events, 0);
}

// Methods are found by event name without regard to case; a destroyed
// method takes no more events, one declared again does.
TEST_F(Events, DestroyedMethodTakesNoMoreEvents)
{
    smt_agent *agent = declare_probe("probe");
    smt_thread *t = smt_create_thread("probe", "");
    settle();
    g_log.clear();
    send(t->queue, "ping", "a");
    settle();
    EXPECT_EQ(g_log, std::vector<std::string>{"Main:Ping:a"});

    smt_method *ping = smt_lookup_method(agent, "PING");
    ASSERT_NE(ping, nullptr);
    // Read while the method still exists; it is needed to declare it again with the same number
    // further down.
    const int number = ping->event_number;
    ASSERT_EQ(smt_destroy_method(ping), 0);
    g_log.clear();
    drain(console);
    send(t->queue, "PING", "b");
    // Delivery is where the method is looked up, so the message is on the console without a turn
    // of the thread.
    smt_deliver_events();
    EXPECT_EQ(drain(console), std::vector<std::string>{"ERROR:Event PING not declared by probe"});
    settle();
    EXPECT_TRUE(g_log.empty());

    // The new spelling "Ping" makes no difference to senders, and the old event number leads to
    // the same row as before.
    ASSERT_NE(smt_declare_method(agent, "Ping", number, 0), nullptr);
    send(t->queue, "PING", "c");
    settle();
    EXPECT_EQ(g_log, std::vector<std::string>{"Main:Ping:c"});
}

// The method index grows past its first size and is made again when a
// method goes: every other method is still found by any case of its name,
// and an event named once (smt_event_name_of) reaches the method its text
// would.
TEST_F(Events, MethodIndexHoldsManyMethodsAndNamesMadeOnce)
{
    smt_agent *agent = declare_probe("probe");
    smt_thread *t = smt_create_thread("probe", "");
    settle();
    std::vector<std::string> names;
    // Forty names on top of the probe's own twelve make the index grow. They share the number of
    // OTHER, so the events below are served by a defaults row.
    for (int i = 0; i < 40; ++i)
        names.push_back("extra_" + std::to_string(i));
    for (const std::string &name : names)
        ASSERT_NE(smt_declare_method(agent, name.c_str(), other, 0), nullptr) << name;
    ASSERT_NE(smt_destroy_method(smt_lookup_method(agent, "Extra_17")), -1);
    for (const std::string &name : names) {
        std::string upper = name;
        for (char &c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        smt_method *m = smt_lookup_method(agent, upper.c_str());
        // The destroyed method is expected as null; EXPECT_STREQ takes two null pointers as equal.
        EXPECT_STREQ(m ? m->name : nullptr, name == "extra_17" ? nullptr : name.c_str()) << upper;
    }
    ASSERT_NE(smt_lookup_method(agent, "ping"), nullptr);

    g_log.clear();
    drain(console);
    // The name is put into capitals once, here, and its length 7 leaves out the closing zero.
    const smt_event_name made = smt_event_name_of("Extra_3");
    EXPECT_STREQ(made.text, "EXTRA_3");
    EXPECT_EQ(made.length, 7u);
    // Making a name needs no method behind it. Sending it succeeds as well; that nobody takes the
    // event is found out on delivery and shows on the console.
    const smt_event_name gone = smt_event_name_of("extra_17");
    ASSERT_EQ(
        smt_send_named(&t->queue->qid, nullptr, made, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
    ASSERT_EQ(send(t->queue, "extra_39"), 0);
    ASSERT_EQ(
        smt_send_named(&t->queue->qid, nullptr, gone, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
    settle();
    EXPECT_EQ(g_log, (std::vector<std::string>{"Defaults<Main:Other", "Defaults<Main:Other"}));
    EXPECT_EQ(drain(console), std::vector<std::string>{"ERROR:Event EXTRA_17 not declared by probe"});
}

// Small event blocks are kept for the next events, a bounded number of
// them, and all go back to the heap when the kernel ends; a large event's
// block is never kept.  A kept block carries the next event whole.
TEST_F(Events, EventBlocksAreKeptBoundedAndGivenBack)
{
    jx_mem_set_tracking(true);
    // Taken before the queue is made, so the comparison after smt_term covers the queue as well as
    // the event blocks.
    const std::size_t before = jx_mem_tracked_blocks();
    smt_queue *q = smt_create_queue(nullptr, 0);
    // No queue has this number. It still has to be carried in the event, and take_all reads it
    // back.
    const smt_qid from{0, 4711};
    auto send_burst = [&](int count, std::size_t body_size) {
        const std::string body(body_size, 'b');
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(smt_send_event(&q->qid, &from, "ping", body.data(),
                                     static_cast<std::uint32_t>(body_size), "yes", nullptr, nullptr, 0),
                      0);
    };
    // Accepts what is in the queue and checks every field that was set. A block used before may
    // hold the name, body or replies of an earlier event, so a field not written anew would show
    // here, such as a reject reply where none was given.
    auto take_all = [&](std::size_t body_size) {
        int taken = 0;
        while (smt_event *e = smt_accept_event(q, nullptr)) {
            EXPECT_STREQ(e->name, "PING");
            EXPECT_EQ(std::string(reinterpret_cast<char *>(e->body), e->body_size),
                      std::string(body_size, 'b'));
            EXPECT_EQ(e->sender.ident, 4711u);
            EXPECT_STREQ(e->accept_event, "YES");
            EXPECT_EQ(e->reject_event, nullptr);
            EXPECT_EQ(e->priority, 0);
            smt_destroy_event(e);
            ++taken;
        }
        return taken;
    };
    // The accept replies go to a queue that does not exist: none is sent.
    send_burst(10, 8);
    EXPECT_EQ(take_all(8), 10);
    // The level with the queue and the blocks kept from ten small events. The rounds that follow
    // must come back to exactly this number.
    const std::size_t kept = jx_mem_tracked_blocks();
    // The body grows from 20 to 22 bytes over the rounds, so a kept block is used again for a body
    // of another size than the one it had.
    for (int round = 0; round < 3; ++round) {
        send_burst(10, 20 + round);
        EXPECT_EQ(take_all(20 + round), 10);
        EXPECT_EQ(jx_mem_tracked_blocks(), kept) << "round " << round;
    }
    send_burst(3, 4000); // large: its own blocks, freed at once
    EXPECT_EQ(take_all(4000), 3);
    EXPECT_EQ(jx_mem_tracked_blocks(), kept);
    send_burst(500, 8); // a burst keeps no more than a few dozen
    EXPECT_EQ(take_all(8), 500);
    // After 500 events at once, at most 100 blocks more than at the start may remain, the queue's
    // own included.
    EXPECT_LE(jx_mem_tracked_blocks() - before, 100u);

    smt_term();
    EXPECT_EQ(jx_mem_tracked_blocks(), before);
    jx_mem_set_tracking(false);
}

// Events that arrive between turns: once the highest class is used up, the
// next choice is among all the events left, not only the newest ones.
TEST_F(Events, PriorityHoldsAcrossTurns)
{
    declare_probe("probe");
    smt_thread *t = smt_create_thread("probe", "");
    settle();
    g_log.clear();
    // Three priorities are in play: URGENT 255, PING 100 and LOW 10. LOW is sent last, after "u"
    // has been taken, so it is the newest event but must still wait behind "a".
    send(t->queue, "URGENT", "u");
    send(t->queue, "PING", "a");
    smt_step(); // takes "u"
    ASSERT_EQ(g_log, std::vector<std::string>{"Main:Ping:u"});
    send(t->queue, "LOW", "l");
    settle();
    EXPECT_EQ(g_log, (std::vector<std::string>{"Main:Ping:u", "Main:Ping:a", "Main:Ping:l"}));
}

// A thread that is busy when an event comes gets it once it waits again;
// every waiting thread of many gets its own event in one pass.
TEST_F(Events, DeliveryReachesBusyAndManyThreads)
{
    declare_probe("probe");
    smt_thread *t = smt_create_thread("probe", "");
    settle();
    g_log.clear();
    send(t->queue, "PING", "a");
    // Delivery gives the thread its event and makes it active, but does not run it.
    EXPECT_EQ(smt_deliver_events(), 1);
    send(t->queue, "PING", "b"); // t is active: not deliverable now
    EXPECT_EQ(smt_deliver_events(), 0);
    settle();
    EXPECT_EQ(g_log, (std::vector<std::string>{"Main:Ping:a", "Main:Ping:b"}));

    std::vector<smt_thread *> many;
    // Unnamed threads, as one agent may have any number of these while its limit allows.
    for (int i = 0; i < 2000; ++i)
        many.push_back(smt_create_thread("probe", ""));
    settle();
    g_log.clear();
    for (smt_thread *m : many)
        send(m->queue, "PING", "x");
    // One pass serves them all; the second finds nothing left, since each thread had one event.
    EXPECT_EQ(smt_deliver_events(), 2000);
    EXPECT_EQ(smt_deliver_events(), 0);
    settle();
    EXPECT_EQ(g_log.size(), 2000u);
}

TEST_F(Events, SendingRules)
{
    // The 2 is the queue's limit. There is no agent behind it, so nothing takes events out while
    // the rules are checked.
    smt_queue *q = smt_create_queue(nullptr, 2);
    smt_qid null_qid{0, 0};
    // Sending to nobody is not an error: a null address and a null pointer both give 0 and send
    // nothing. An address that is set but has no queue gives -1.
    EXPECT_EQ(smt_send_event(&null_qid, nullptr, "X", nullptr, 0, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(smt_send_event(nullptr, nullptr, "X", nullptr, 0, nullptr, nullptr, nullptr, 0), 0);
    smt_qid gone{0, q->qid.ident + 1000};
    EXPECT_EQ(smt_send_event(&gone, nullptr, "X", nullptr, 0, nullptr, nullptr, nullptr, 0), -1);
    EXPECT_EQ(smt_error, SMT_NOSUCHQUEUE);

    EXPECT_EQ(send(q, "first", "1"), 0);
    EXPECT_EQ(send(q, "second"), 0);
    // The refused event leaves the two before it untouched, as cur_events shows.
    EXPECT_EQ(send(q, "third"), -1);
    EXPECT_EQ(smt_error, SMT_QUEUEISFULL);
    EXPECT_EQ(q->cur_events, 2);

    // smt_next_event looks without taking out: null gives the first event, an event gives the one
    // behind it, and the last gives null.
    smt_event *e = smt_next_event(q, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "FIRST");
    EXPECT_EQ(e->body_size, 2u);
    // Name and body lie behind the structure, both with their closing zero: "FIRST" takes 6 bytes
    // and "1" takes 2.
    EXPECT_EQ(e->size, sizeof(smt_event) + 6 + 2);
    EXPECT_EQ(smt_next_event(q, e)->body, nullptr);
    EXPECT_EQ(smt_next_event(q, smt_next_event(q, e)), nullptr);
    EXPECT_EQ(smt_discard_event(q, nullptr), 0);
    EXPECT_EQ(smt_discard_event(q, nullptr), 0);
    // Discarding from an empty queue is an error with a reason, while accepting from one just
    // gives null.
    EXPECT_EQ(smt_discard_event(q, nullptr), -1);
    EXPECT_EQ(smt_error, SMT_QUEUEISEMPTY);
    EXPECT_EQ(smt_accept_event(q, nullptr), nullptr);
}

TEST_F(Events, LongTextIsCut)
{
    smt_queue *q = smt_create_queue(nullptr, 0);
    std::string text(5000, 'x');
    // The text is formatted as by printf and cut to 4095 characters, which with the closing zero
    // makes 4096 bytes. The cut is no error for the sender.
    EXPECT_EQ(smt_send_text(&q->qid, "INFO", "%s", text.c_str()), 0);
    smt_event *e = smt_accept_event(q, nullptr);
    ASSERT_EQ(e->body_size, 4096u);
    EXPECT_EQ(e->body[4095], 0);
    EXPECT_EQ(std::strlen(reinterpret_cast<char *>(e->body)), 4095u);
    smt_destroy_event(e);
}

TEST_F(Events, RepliesGoToTheSender)
{
    declare_probe("probe");
    smt_thread *t = smt_create_thread("probe", "");
    smt_queue *sender = smt_create_queue(nullptr, 0);
    settle();
    // Both events name replies, but just one names a sender. The single TAKEN shows that the first
    // was answered and that the second was handled without an answer.
    send(t->queue, "PING", "a", &sender->qid, "taken", "refused");
    send(t->queue, "PING", "b", nullptr, "taken", "refused"); // no sender: no replies
    settle();
    EXPECT_EQ(drain(sender), std::vector<std::string>{"TAKEN"});

    smt_queue *q = smt_create_queue(nullptr, 0);
    // Each of the two asks for "gone" if it has not been taken within 5 seconds. No thread serves
    // this queue, so the times can be changed by hand below.
    smt_send_event(&q->qid, &sender->qid, "late", nullptr, 0, nullptr, nullptr, "gone", 5);
    smt_send_event(&q->qid, &sender->qid, "now", nullptr, 0, nullptr, nullptr, "gone", 5);
    EXPECT_EQ(q->timed_events, 2);
    EXPECT_EQ(smt_expire_events(q), 0);
    // Moves the times instead of sleeping: "late" is a second over its time, "now" has a second to
    // go. One event expires, its sender gets GONE, and timed_events falls from 2 to 1.
    q->events_head->timeout = std::time(nullptr) - 1; // as if its time had passed
    q->events_tail->timeout = std::time(nullptr) + 1;
    EXPECT_EQ(smt_expire_events(q), 1);
    EXPECT_EQ(q->timed_events, 1);
    EXPECT_EQ(drain(sender), std::vector<std::string>{"GONE"});
    EXPECT_STREQ(smt_next_event(q, nullptr)->name, "NOW");
}

// ------------------------------------------------------------------ dialogs

TEST_F(Dialogs, InitialiseWithoutEventWaits)
{
    // With no first event the thread stays in After-Init, so the log is empty until PING arrives.
    // The row for After-Init lists ping beside ok, and PING therefore moves it to Main.
    g_init_event = SMT_NULL_EVENT;
    declare_probe("probe");
    smt_thread *t = smt_create_thread("probe", "");
    settle();
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(t->thread_state, SMT_THREAD_WAITING);
    EXPECT_EQ(t->dialog_state, after_init);
    send(t->queue, "PING", "p");
    settle();
    EXPECT_EQ(g_log, std::vector<std::string>{"After-Init:Ping:p"});
    EXPECT_EQ(t->dialog_state, main_state);
}

TEST_F(Dialogs, TurnsFollowTheTables)
{
    declare_probe("probe");
    smt_thread *t = smt_create_thread("probe", "");
    settle();
    EXPECT_EQ(g_log, std::vector<std::string>{"After-Init:Ok"});

    // Both cases run on the same thread, one after the other, so each has to leave it waiting in
    // Main for the next.
    struct {
        const char *event;
        std::vector<std::string> log;
        int state;
    } cases[] = {
        // The defaults row serves and the thread stays where the event arrived.
        {"OTHER", {"Defaults<Main:Other"}, main_state},
        // An exception stops the list and is handled in the same state.
        {"PONG", {"Main:Pong", "Main:Exception"}, main_state},
    };
    for (auto &c : cases) {
        // Cleared in each round, since the log would otherwise still hold the lines of the case
        // before.
        g_log.clear();
        send(t->queue, c.event);
        settle();
        EXPECT_EQ(g_log, c.log) << c.event;
        EXPECT_EQ(t->dialog_state, c.state) << c.event;
        EXPECT_EQ(t->thread_state, SMT_THREAD_WAITING) << c.event;
    }
}

TEST_F(Dialogs, WaitResumesTheListWithTheNextEvent)
{
    declare_probe("probe");
    smt_thread *t = smt_create_thread("probe", "");
    settle();
    g_log.clear();
    send(t->queue, "HOLD", "h");
    settle();
    EXPECT_EQ(g_log, std::vector<std::string>{"Main:Hold:h"});
    // Paused is not the same as waiting: the thread is still inside the list of the HOLD row, and
    // its next event belongs to that list.
    EXPECT_EQ(t->thread_state, SMT_THREAD_PAUSED);
    // The event that started the list is released at the wait; a module behind it must not expect
    // to find it.
    EXPECT_EQ(t->event, nullptr);
    send(t->queue, "PING", "p");
    send(t->queue, "PING", "q");
    settle();
    // "p" resumes the list and is not matched with a row, so no "Ping:p" line appears. When the
    // list ends, the row's move to Second takes place, "q" is handled there, and the Second row
    // for ping leads back to Main.
    EXPECT_EQ(g_log, (std::vector<std::string>{"Main:Hold:h", "resume:PING:1:-2", "Second:Ping:q"}));
    EXPECT_EQ(t->dialog_state, main_state);
}

TEST_F(Dialogs, RecycledModuleRunsAgainOnTheNextTurn)
{
    declare_probe("probe");
    smt_thread *t = smt_create_thread("probe", "");
    settle();
    g_log.clear();
    send(t->queue, "SPIN");
    // One step runs the module once and no more: the record module behind it has not run and the
    // thread stays active, so it needs no new event to go on.
    EXPECT_EQ(smt_step(), 1);
    EXPECT_EQ(g_log, std::vector<std::string>{"spin-1"});
    EXPECT_EQ(t->thread_state, SMT_THREAD_ACTIVE);
    // The second step starts again at the same module, not at the head of a new row, and goes on
    // to the record module once no repeat is asked for.
    EXPECT_EQ(smt_step(), 1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"spin-1", "spin-2", "Main:Spin"}));
}

TEST_F(Dialogs, LazyWriteThatWouldBlockRecyclesTheModule)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Without O_NONBLOCK the filling loop below would hang as soon as the pipe is full.
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    std::vector<char> chunk(1 << 16, 'x');
    // Fills the pipe until a write fails, so that not even the one byte sent below finds room.
    while (write(fds[1], chunk.data(), chunk.size()) > 0) {
    }
    g_log.clear();
    // Set by hand so that the false seen afterwards can come only from smt_lazy_write.
    dialog_io_completed = true;
    EXPECT_EQ(smt_lazy_write(fds[1], "y", 1), -1);
    EXPECT_FALSE(dialog_io_completed);
    EXPECT_EQ(errno, EAGAIN);
    // Closing completes at once even with the pipe full, and sets the flag again.
    EXPECT_EQ(smt_lazy_close(fds[1]), 0);
    EXPECT_TRUE(dialog_io_completed);
    close(fds[0]);
}

TEST_F(Dialogs, RefusedEventsEndTheThreadButKeepItsQueue)
{
    // Two ways to refuse an event. BAD has a method but no row, not even in the defaults state,
    // which is why the message names Defaults. The number 42 comes from initialise and lies beyond
    // the event table, so it fails in After-Init before anything is sent.
    struct {
        int init_event;
        const char *event;
        const char *text;
    } cases[] = {
        {ok, "BAD", "ERROR:probe: state Defaults - event Bad is not accepted"},
        {42, nullptr, "ERROR:probe: state After-Init - event 42 is out of range"},
    };
    for (auto &c : cases) {
        g_init_event = c.init_event;
        smt_agent *agent = declare_probe("probe");
        smt_thread *t = smt_create_thread("probe", "");
        smt_qid qid = t->queue->qid;
        settle();
        if (c.event) {
            send(t->queue, c.event);
            // Stands behind the refused event. The thread is gone by then, so this one brings
            // neither a turn nor a second message.
            send(t->queue, "PING");
            settle();
        }
        EXPECT_EQ(drain(console), std::vector<std::string>{c.text});
        EXPECT_EQ(agent->cur_threads, 0);
        // Unlike a normal end, which takes the queue along, a refused event leaves the queue and
        // what is in it.
        EXPECT_NE(smt_lookup_queue(&qid), nullptr);
        // Frees the name "probe" for the next round.
        smt_destroy_agent(agent);
    }
}

TEST_F(Dialogs, TerminateDestroysThreadAndQueue)
{
    declare_probe("probe");
    smt_thread *t = smt_create_thread("probe", "");
    // The address is copied first: after the end neither t nor its queue can be read.
    smt_qid qid = t->queue->qid;
    // Sent before the thread has had its first turn; the start event is still handled first, so
    // STOP meets the thread in Main.
    send(t->queue, "STOP");
    settle();
    EXPECT_EQ(g_log, (std::vector<std::string>{"After-Init:Ok", "Main:Stop"}));
    EXPECT_EQ(smt_lookup_queue(&qid), nullptr);
}

// Rows are checked when the tables are built: a dialog written wrong is
// refused with its reason instead of running with a cell silently lost.
TEST(DialogBuild, RefusesRowsWrittenWrong)
{
    constexpr int SAME = SMT_SAME_STATE;
    // The tables are built for two states, two events and two modules, numbered 0 and 1, with -1
    // for no ignore state. Rows are counted from 1 in the messages. In "one cell twice" the third
    // row lists events 1 and 0 for state 0: event 1 is new, event 0 was used by the first row,
    // hence "row 3: state 0, event 0".
    struct Case {
        const char *what;
        std::vector<smt_dialog_row> rows;
        // Compared as a part of the message, so its wording may grow around it.
        const char *problem; // "" = built
    } cases[] = {
        {"well formed", {{0, {0, 1}, 1, {0}}, {1, {0}, SAME, {1, 0}}}, ""},
        {"one cell twice",
         {{0, {0}, 1, {0}}, {1, {1}, SAME, {1}}, {0, {1, 0}, SAME, {1}}},
         "row 3: state 0, event 0"},
        {"event twice in a row", {{0, {1, 1}, 1, {0, 1}}}, "row 1: state 0, event 1"},
        {"module no row runs", {{0, {0}, 1, {0}}}, "module 1 is run by no row"},
        {"module out of range", {{0, {0}, 1, {0, 1, 2}}}, "row 1: module 2"},
        {"event out of range", {{0, {2}, 1, {0, 1}}}, "row 1: event 2"},
        {"state out of range", {{2, {0}, 1, {0, 1}}}, "row 1: state 2"},
        {"next state out of range", {{0, {0}, 5, {0, 1}}}, "row 1: next state 5"},
        {"two any-other-event rows for a state",
         {{0, {SMT_OTHER_EVENT}, 1, {0}}, {0, {1, SMT_OTHER_EVENT}, SAME, {1}}},
         "row 2: state 0 has an any-other-event row already"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // New tables and a new message for each case, so nothing is left over from the one before.
        smt_dialog_tables tables;
        std::string problem;
        bool built = smt_dialog_build(&tables, 2, 2, 2, c.rows, -1, &problem);
        EXPECT_EQ(built, *c.problem == '\0');
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

// A module table shared by a family of dialogs may hold modules one member
// never runs; every other check still holds for it.
TEST(DialogBuild, SharedModuleTableMayLeaveModulesUnused)
{
    smt_dialog_tables tables;
    std::string problem;
    // The last argument, false, drops the rule that each module must be run by some row: of
    // modules 0, 1 and 2 just the first is used here.
    EXPECT_TRUE(smt_dialog_build(&tables, 2, 2, 3, {{0, {0}, 1, {0}}}, -1, &problem, false)) << problem;
    // Both rows claim state 0 with event 0. The double cell is still refused with the rule for
    // unused modules off.
    EXPECT_FALSE(
        smt_dialog_build(&tables, 2, 2, 3, {{0, {0}, 1, {0}}, {0, {0}, 1, {2}}}, -1, &problem, false));
    EXPECT_NE(problem.find("row 2: state 0, event 0"), std::string::npos) << problem;
}

// A state's "any other event" cell takes exactly the events no row of that
// state lists; a state without one keeps today's rule (defaults state, else
// not accepted).  The ignore state is such a cell that runs nothing.
TEST(DialogBuild, AnyOtherEventCellTakesTheUnlistedEvents)
{
    constexpr int SAME = SMT_SAME_STATE;
    // The any-other-event row stands before the row that lists event 0, so the result must not
    // depend on the order of the rows.
    const std::vector<smt_dialog_row> rows = {
        {0, {SMT_OTHER_EVENT}, 2, {1}},
        {0, {0}, 1, {0}},
        {1, {1}, SAME, {0, 1}},
    };
    smt_dialog_tables tables;
    std::string problem;
    // The 2 names the ignore state, which needs no row: its cell is made by the build itself.
    ASSERT_TRUE(smt_dialog_build(&tables, 3, 3, 2, rows, 2, &problem)) << problem;
    // Follows an action number to its modules: action_offset gives the start in module_vector, and
    // the list runs up to SMT_END_OF_LIST. An empty list has the end mark at its start.
    auto modules = [&tables](int action) {
        std::vector<int> list;
        for (std::size_t pos = tables.action_offset[action]; tables.module_vector[pos] != SMT_END_OF_LIST;
             ++pos)
            list.push_back(tables.module_vector[pos]);
        return list;
    };
    struct Case {
        int state, event;
        bool accepted;
        int next;
        std::vector<int> modules;
    } cases[] = {
        {0, 0, true, 1, {0}},    // listed: its own cell
        {0, 1, true, 2, {1}},    // unlisted: the any-other-event cell
        {0, 2, true, 2, {1}},    // unlisted: the any-other-event cell
        {1, 0, false, 0, {}},    // no such cell: not accepted here
        {1, 1, true, 1, {0, 1}}, // listed
        {1, 2, false, 0, {}},    // no such cell: not accepted here
        {2, 0, true, 2, {}},     // ignore state: stays, runs nothing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.event));
        // The cells lie state by state with three events each, so state 1 with event 1 is cell 1 *
        // 3 + 1 = 4.
        const std::size_t cell = static_cast<std::size_t>(c.state) * 3 + c.event;
        // Action 0 means that the cell is not accepted, so a cell that accepts but runs nothing,
        // as in the ignore state, must have a number of its own. For action 0 next state and
        // modules are not looked at.
        const int action = tables.action[cell];
        EXPECT_EQ(action != 0, c.accepted);
        if (!action)
            continue;
        EXPECT_EQ(tables.next_state[cell], c.next);
        EXPECT_EQ(modules(action), c.modules);
    }
    // One entry per state for events it does not list. State 0 has the action that fills its cell
    // 1, state 1 has none, and state 2, the ignore state, has the one in cell 2 * 3 + 0 = 6.
    EXPECT_EQ(tables.other_action, (std::vector<std::uint16_t>{tables.action[1], 0, tables.action[6]}));
    // The ignore state written as a row of its own as well is two cells.
    EXPECT_FALSE(smt_dialog_build(&tables, 3, 3, 2, {{0, {0}, 1, {0, 1}}, {2, {SMT_OTHER_EVENT}, SAME, {}}},
                                  2, &problem));
    EXPECT_NE(problem.find("ignore state: state 2 has an any-other-event row already"), std::string::npos)
        << problem;
}

// Records the state and event by the names of the agent's own dialog.
void record_named(smt_thread *t)
{
    // Takes the names from the agent's tables, because record would look the numbers up in
    // kStateNames and kEventNames, which do not fit the dialogs declared with names of their own.
    const smt_dialog &d = t->queue->agent->dialog;
    g_log.push_back(std::string(d.state_name[t->dialog_state]) + ":" + d.event_name[t->the_event]);
}

// Leaves a mark when the kernel ends, so that the test can see that the hook in the agent's
// definition is called.
void declared_term_hook()
{
    g_log.push_back("term");
}

TEST_F(Dialogs, DeclaredAgentRunsItsRowsAndShowsThemInItsMap)
{
    static const smt_module_entry modules[] = {{record_named, "Record"}, {terminate, "Terminate"}};
    static const char *const states[] = {"Idle", "Busy"};
    static const char *const events[] = {"Ok", "Ping", "Stop"};
    static constexpr smt_method_entry methods[] = {{"PING", 1, 0}, {"STOP", 2, 0}};
    // The values differ from those of the probe, so the checks below show that they come from this
    // definition.
    smt_agent_def def{.name = "declared", .priority = 70, .max_threads = 2, .context_size = sizeof(int)};
    def.dialog = {initialise,
                  modules,
                  states,
                  events,
                  {{0, {0, 1}, 1, {0}}, {1, {1}, SMT_SAME_STATE, {0}}, {1, {2}, 0, {0, 1}}}};
    def.methods = methods;
    def.term = declared_term_hook;
    smt_agent *agent = smt_declare(def);
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->priority, 70);
    EXPECT_EQ(agent->max_threads, 2);
    EXPECT_EQ(agent->context_size, sizeof(int));
    EXPECT_EQ(smt_declare(def), nullptr); // the name is taken
    EXPECT_EQ(smt_error, SMT_AGENTEXISTS);
    // The map has one line per cell, not per row: the first row lists two events and gives two
    // lines. A row that stays is shown with its own state as the target, as for Busy and Ping.
    EXPECT_EQ(smt_dialog_map(agent), "Idle  Ok  -> Busy: Record\n"
                                     "Idle  Ping  -> Busy: Record\n"
                                     "Busy  Ping  -> Busy: Record\n"
                                     "Busy  Stop  -> Idle: Record, Terminate\n");
    smt_thread *t = smt_create_thread("declared", "");
    // Ok comes first and moves the thread to Busy, so both events sent here are handled there. The
    // row for Stop names Idle as its next state, but its second module ends the thread.
    send(t->queue, "PING");
    send(t->queue, "STOP");
    settle();
    EXPECT_EQ(g_log, (std::vector<std::string>{"Idle:Ok", "Busy:Ping", "Busy:Stop"}));
    // Ends the kernel early to see the hook's line, and starts it again so that the fixture finds
    // a running one.
    smt_term();
    EXPECT_EQ(g_log.back(), "term");
    ASSERT_EQ(smt_init(), 0);
}

// At run time an unlisted event takes the state's any-other-event cell even
// where the defaults state lists it; a state without that cell still falls
// back on the defaults state.  The map shows the cell as one line.
TEST_F(Dialogs, AnyOtherEventCellRunsBeforeTheDefaultsState)
{
    constexpr int SAME = SMT_SAME_STATE;
    static constexpr smt_method_entry methods[] = {{"PING", ping, 0}, {"PONG", pong, 0}, {"STOP", stop, 0}};
    smt_agent_def def{.name = "others", .context_size = sizeof(int)};
    def.dialog = {initialise,
                  kModules,
                  kStateNames,
                  kEventNames,
                  {{after_init, {ok}, main_state, {m_record}},
                   {main_state, {ping}, SAME, {m_record}},
                   {main_state, {SMT_OTHER_EVENT}, second, {m_record}},
                   {second, {ping}, main_state, {m_record}},
                   {second, {stop}, SAME, {m_record, m_terminate}},
                   {defaults, {pong, other}, SAME, {m_record}}},
                  defaults};
    // The rows here leave several entries of kModules unused, and without this flag the
    // declaration would be refused for that.
    def.dialog.shared_modules = true;
    def.methods = methods;
    smt_agent *agent = smt_declare(def);
    ASSERT_NE(agent, nullptr);
    // The defaults rows are shown with "(stays)", because their target depends on the state the
    // event came from.
    EXPECT_EQ(smt_dialog_map(agent), "After-Init  Ok  -> Main: Record\n"
                                     "Main  Ping  -> Main: Record\n"
                                     "Main  any other event  -> Second: Record\n"
                                     "Second  Ping  -> Main: Record\n"
                                     "Second  Stop  -> Second: Record, Terminate\n"
                                     "Defaults  Pong  -> (stays): Record\n"
                                     "Defaults  Other  -> (stays): Record\n");
    smt_thread *t = smt_create_thread("others", "");
    // Main lists just Ping, so the first PONG takes its any-other-event cell to Second. Second has
    // no such cell, and the second PONG falls back on the defaults. PING leads back to Main, where
    // the first STOP is again any other event and does not end the thread; the second STOP meets
    // the row in Second that does.
    for (const char *event : {"PING", "PONG", "PONG", "PING", "STOP", "STOP"})
        send(t->queue, event);
    settle();
    EXPECT_EQ(g_log,
              (std::vector<std::string>{"After-Init:Ok", "Main:Ping", "Main:Pong", "Defaults<Second:Pong",
                                        "Second:Ping", "Main:Stop", "Second:Stop"}));
    // An empty console shows that none of the events was refused.
    EXPECT_EQ(drain(console), std::vector<std::string>{});
}

// The one function of a handler agent: it gets the event's number and reads the name from the
// thread. Event 1 ends the thread by the same variable that dialog modules use.
void handled(smt_thread *thread, int event)
{
    g_log.push_back(std::string(thread->event->name) + ":" + std::to_string(event));
    if (event == 1)
        dialog_next_event = SMT_TERMINATE_EVENT;
}

TEST_F(Dialogs, HandlerAgentGetsEveryEventWithItsNumber)
{
    // PING and ALSO_PING share number 0. The handler can still tell them apart by name, but the
    // map has one line per number and shows the later of the two names.
    static constexpr smt_method_entry methods[] = {{"PING", 0, 0}, {"ALSO_PING", 0, 0}, {"STOP", 1, 0}};
    smt_agent *agent = smt_declare_handler("handled", 100, 0, 2, methods, handled);
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(smt_dialog_map(agent), "Conversation  ALSO_PING  -> Conversation: Handle-Event\n"
                                     "Conversation  STOP  -> Conversation: Handle-Event\n");
    smt_thread *t = smt_create_thread("handled", "");
    smt_qid qid = t->queue->qid;
    send(t->queue, "PING");
    send(t->queue, "ALSO_PING");
    send(t->queue, "STOP");
    settle();
    EXPECT_EQ(g_log, (std::vector<std::string>{"PING:0", "ALSO_PING:0", "STOP:1"}));
    EXPECT_EQ(smt_lookup_queue(&qid), nullptr);
}

TEST_F(Dialogs, DeclaringARefusedDialogEndsTheProcess)
{
    static const smt_module_entry modules[] = {{record, "Record"}, {terminate, "Unused"}};
    static const char *const states[] = {"Idle"};
    static const char *const events[] = {"Ok"};
    smt_agent_def def{.name = "broken"};
    // There is no start function. The only row runs module 0, so module 1 is left over and refuses
    // the dialog.
    def.dialog = {nullptr, modules, states, events, {{0, {0}, SMT_SAME_STATE, {0}}}};
    // The end takes place in a child process, so def can be changed and declared again in this
    // one.
    EXPECT_DEATH(smt_declare(def), "broken: dialog refused: module 1 is run by no row");
    // A name list shorter than its enum leaves a number without its name.
    static const char *const short_states[2] = {"Idle"};
    // The array has two places and one name, so the second is null. Module 1 is still unused, but
    // the missing name is what gets reported.
    def.dialog.states = short_states;
    EXPECT_DEATH(smt_declare(def), "broken: dialog refused: state 1 has no name");
    // Puts the names right and, in the next line, cuts the module table to the one that is used,
    // so that the call depth is the only thing left to refuse.
    def.dialog.states = states;
    def.dialog.modules = std::span(modules, 1);
    def.dialog.call_depth = -1;
    EXPECT_DEATH(smt_declare(def), "broken: dialog refused: negative call depth");
}

// ---------------------------------------------------------------- scheduler

TEST_F(Scheduler, HigherPriorityRunsFirstEqualsInActivationOrder)
{
    declare_probe("low", 100);
    declare_probe("high", 200);
    // Nothing runs until settle, so the three threads compete for the first turn. The one with
    // priority 200 was made last and still goes first; the two with 100 keep the order in which
    // they were made.
    smt_create_thread("low", "l1");
    smt_create_thread("low", "l2");
    smt_create_thread("high", "h");
    settle();
    EXPECT_EQ(g_log, (std::vector<std::string>{"h/After-Init:Ok", "l1/After-Init:Ok", "l2/After-Init:Ok"}));
}

struct ShutdownCase {
    const char *label;
    int signal; // 0 = program request
    // The two bytes the SHUTDOWN event carries, as body_text shows them. They tell the receiver
    // what ended the run: 00 01 for SIGINT, 00 02 for SIGTERM, 00 05 for a request by the program.
    const char *body;
};

// As for PriorityCase, the label stands for the case in failure messages.
void PrintTo(const ShutdownCase &c, std::ostream *os)
{
    *os << c.label;
}

class Shutdown : public Kernel, public ::testing::WithParamInterface<ShutdownCase>
{
};

TEST_P(Shutdown, EveryQueueGetsShutdownAndRunEnds)
{
    declare_probe("probe");
    smt_create_thread("probe", "a");
    smt_create_thread("probe", "b");
    settle();
    g_log.clear();
    // The signal comes before smt_run starts; it is remembered and acted on by the run.
    if (GetParam().signal)
        std::raise(GetParam().signal);
    else
        smt_request_shutdown();
    EXPECT_EQ(smt_run(), 0);
    std::string body = GetParam().body;
    // The thread made last is told first, so b comes before a. Each is served by the defaults row,
    // whose second module ends it.
    EXPECT_EQ(g_log, (std::vector<std::string>{"b/Defaults<Main:Shutdown:" + body,
                                               "a/Defaults<Main:Shutdown:" + body}));
    EXPECT_EQ(smt_lookup_agent("probe")->cur_threads, 0);

    // A queue created afterwards still gets its "SHUTDOWN".
    g_log.clear();
    // The shutdown stays in force after the first run. The new thread first gets its start event
    // and then a SHUTDOWN with the same body, so the second run ends by itself too.
    smt_create_thread("probe", "late");
    EXPECT_EQ(smt_run(), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"late/After-Init:Ok", "late/Defaults<Main:Shutdown:" + body}));
}

INSTANTIATE_TEST_SUITE_P(Kernel, Shutdown,
                         ::testing::Values(ShutdownCase{"sigint", SIGINT, "00 01"},
                                           ShutdownCase{"sigterm", SIGTERM, "00 02"},
                                           ShutdownCase{"request", 0, "00 05"}),
                         [](const auto &info) { return std::string(info.param.label); });

// A loop kept busy never waits, yet the console's lines reach their file
// within a second: each turn of a busy agent moves the console's clock on
// by 100 ms, and the agent looks for its line in the file at each turn.
long g_busy_clock = 0;
// Counts the turns. The clock stands at 100 times this number, as each turn moves it on by 100.
int g_busy_turns = 0;
int g_line_seen_at = 0; // the turn that found the line in the file
// The path of the temporary file, handed to busy_turn, which has no other way to get it.
std::string g_console_file;

// Keeps the loop from going idle: each turn sends the agent its next SPIN until turn 100 asks for
// shutdown. The file is opened anew in each turn until the line has been found, because what
// matters is the turn in which it first shows from outside.
void busy_turn(smt_thread *thread, int event)
{
    // SHUTDOWN comes after the counted turns and must not move the clock or the count.
    if (event == 1) {
        dialog_next_event = SMT_TERMINATE_EVENT;
        return;
    }
    ++g_busy_turns;
    g_busy_clock += 100;
    if (g_busy_turns == 1)
        jx_console_print("printed at the first turn");
    if (!g_line_seen_at) {
        std::FILE *f = std::fopen(g_console_file.c_str(), "re");
        // The line looked for is the first one in the file, so a single read of up to 63
        // characters is enough.
        char text[64] = "";
        if (f && std::fgets(text, sizeof text, f) && std::strstr(text, "printed at the first turn"))
            g_line_seen_at = g_busy_turns;
        if (f)
            std::fclose(f);
    }
    if (g_busy_turns < 100)
        send(thread->queue, "SPIN");
    else
        smt_request_shutdown();
}

TEST_F(Scheduler, ConsoleLinesReachTheirFileWhileTheLoopIsBusy)
{
    char path[] = "/tmp/smtlib-console-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    g_console_file = path;
    // Keeps the line off the screen; it is switched on again at the end for the tests that follow.
    jx_console_set_echo(false);
    ASSERT_EQ(jx_console_capture(path), 1);
    g_busy_clock = 0;
    g_busy_turns = 0;
    g_line_seen_at = 0;
    // Replaces the console's clock by the counter that the turns move on, so the test does not
    // depend on the speed of the machine.
    jx_console_set_repeat_window(60000, [] { return g_busy_clock; });
    static constexpr smt_method_entry methods[] = {{"SPIN", 0, 0}, {"SHUTDOWN", 1, 255}};
    ASSERT_NE(smt_declare_handler("busy", 100, 0, 2, methods, busy_turn), nullptr);
    smt_thread *t = smt_create_thread("busy", "");
    send(t->queue, "SPIN");
    EXPECT_EQ(smt_run(), 0);
    // The file is let go before it is removed, and clock and echo go back to normal. This comes
    // before the checks, so a failed one does not leave them changed.
    jx_console_capture(nullptr);
    jx_console_set_repeat_window(60000, nullptr);
    jx_console_set_echo(true);
    unlink(path);
    EXPECT_EQ(g_busy_turns, 100);
    // Printed at 100 ms, due at 1,100 ms: the check before turn 12 writes it.
    EXPECT_EQ(g_line_seen_at, 12);
}

TEST_F(Scheduler, AlarmSendsTimerAndNeverCancelsShutdown)
{
    smt_queue *timer = smt_create_queue(nullptr, 0);
    smt_set_timer_queue(&timer->qid);
    declare_probe("probe");
    smt_create_thread("probe", "");
    settle();
    g_log.clear();
    // Both signals are raised before the run. The alarm is the later one, and if it took the place
    // of the shutdown the run would not end.
    std::raise(SIGTERM);
    std::raise(SIGALRM);
    EXPECT_EQ(smt_run(), 0);
    // The body is a single zero byte, which body_text shows in hex.
    EXPECT_EQ(drain(timer), std::vector<std::string>{"TIMER:00"});
    EXPECT_EQ(g_log, std::vector<std::string>{"Defaults<Main:Shutdown:00 02"});
}

TEST_F(Scheduler, SignalInTheMiddleOfATurnDefersTheTransition)
{
    declare_probe("probe");
    smt_thread *t = smt_create_thread("probe", "");
    settle();
    g_log.clear();
    send(t->queue, "INTR");
    smt_step();
    // "after" shows that a signal does not break off the list, unlike an exception raised by a
    // module.
    EXPECT_EQ(g_log, (std::vector<std::string>{"Main:Intr", "after"}));
    // The row leads to Second, but the move is put off until the signal has been dealt with. The
    // next smt_run makes up for it first: SHUTDOWN is then logged as coming from Second.
    EXPECT_EQ(t->dialog_state, main_state);
    EXPECT_EQ(t->thread_state, SMT_THREAD_WAITING);
    EXPECT_EQ(smt_run(), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"Main:Intr", "after", "Defaults<Second:Shutdown:00 01"}));
}

// A signal during the turn that ends a thread defers nothing: the thread is
// gone at once and never takes "SHUTDOWN" (its context may be freed).
TEST_F(Scheduler, ThreadEndingAsASignalComesIsGoneAtOnce)
{
    smt_agent *agent = declare_probe("probe");
    static smt_module modules[MODULES];
    std::memcpy(modules, kModules, sizeof modules);
    // The signal comes first and the end second, within one module. The count is kept in the
    // thread's context, so a second run of the module would show as "end:2".
    modules[m_terminate] = [](smt_thread *t) {
        std::raise(SIGTERM);
        g_log.push_back("end:" + std::to_string(++*static_cast<int *>(t->context)));
        dialog_next_event = SMT_TERMINATE_EVENT;
    };
    agent->dialog.module = modules;
    smt_thread *t = smt_create_thread("probe", "");
    smt_qid qid = t->queue->qid;
    settle();
    send(t->queue, "STOP");
    EXPECT_EQ(smt_run(), 0);
    // No Shutdown line may follow: the thread must be out of the kernel's lists before SHUTDOWN is
    // handed out.
    EXPECT_EQ(g_log, (std::vector<std::string>{"After-Init:Ok", "Main:Stop", "end:1"}));
    EXPECT_EQ(agent->cur_threads, 0);
    EXPECT_EQ(smt_lookup_queue(&qid), nullptr);
}

TEST_F(Scheduler, IdleRunBlocksUntilASignal)
{
    declare_probe("probe");
    smt_create_thread("probe", "");
    // Static, because the hook is a lambda without captures. The value outlives the test, so it is
    // set to 0 by hand for a repeated run.
    static int idle_calls;
    idle_calls = 0;
    smt_set_idle_hook([](int timeout) {
        ++idle_calls;
        // With no event waiting for a time-out, the kernel asks for a wait without end.
        EXPECT_EQ(timeout, -1);
        return smt_idle_wait_default(timeout);
    });
    pthread_t main_thread = pthread_self();
    std::thread killer([main_thread] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Aimed at the kernel's own thread, so the signal breaks off its wait directly; the next
        // test covers a signal that lands elsewhere.
        pthread_kill(main_thread, SIGTERM);
    });
    clock_t cpu = std::clock();
    EXPECT_EQ(smt_run(), 0);
    killer.join();
    // One wait in 300 ms, and less than a tenth of a second of processor time, show that the
    // kernel sleeps instead of asking again and again.
    EXPECT_EQ(idle_calls, 1);
    EXPECT_LT(std::clock() - cpu, CLOCKS_PER_SEC / 10);
    EXPECT_EQ(g_log.back(), "Defaults<Main:Shutdown:00 02");
}

// A process signal can land on any thread that does not block it; the
// waiting kernel must still see it at once.
TEST_F(Scheduler, SignalTakenByAnotherThreadWakesTheKernel)
{
    declare_probe("probe");
    smt_create_thread("probe", "");
    std::thread other([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // With the handler on this thread, the wait in the kernel's thread is not interrupted by
        // the signal itself, so the handler has to wake it by other means.
        pthread_kill(pthread_self(), SIGTERM); // the handler runs on this thread
    });
    // Every wait is for nothing but a signal: no time-out could end the run.
    static std::vector<int> timeouts;
    timeouts.clear();
    smt_set_idle_hook([](int timeout) {
        timeouts.push_back(timeout);
        return smt_idle_wait_default(timeout);
    });
    EXPECT_EQ(smt_run(), 0);
    smt_set_idle_hook(nullptr);
    other.join();
    EXPECT_FALSE(timeouts.empty());
    // A negative time-out means no limit. A wait with a limit could end the run by chance and hide
    // a lost wake-up.
    for (int timeout : timeouts)
        EXPECT_LT(timeout, 0);
    EXPECT_EQ(g_log.back(), "Defaults<Main:Shutdown:00 02");
}

TEST_F(Scheduler, IdleWaitEndsAtTheEarliestEventTimeout)
{
    smt_agent *agent = declare_probe("probe");
    smt_queue *q = smt_create_queue(agent, 0); // no thread takes its events
    smt_queue *sender = smt_create_queue(nullptr, 0);
    static std::chrono::steady_clock::time_point sent;
    sent = std::chrono::steady_clock::now();
    // Asks for "gone" after 1 second; this is the one thing in the kernel that sets a limit to the
    // idle wait.
    smt_send_event(&q->qid, &sender->qid, "PING", nullptr, 0, nullptr, nullptr, "gone", 1);
    static int last_timeout;
    static long long waited_ms; // before the kernel went idle: no part of the point
    // Notes how long the kernel wanted to wait and returns 0, which ends the run at once, so the
    // test does not spend that time.
    smt_set_idle_hook([](int timeout) {
        last_timeout = timeout;
        waited_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent)
                .count();
        return 0;
    });
    EXPECT_EQ(smt_run(), 0);
    // Event times are kept in whole seconds, so a time-out of 1 second is reached between one and
    // two seconds after sending. The time already spent is added for the lower bound, since a slow
    // start makes the wait asked for shorter.
    EXPECT_GT(last_timeout + waited_ms, 1000);
    EXPECT_LE(last_timeout, 2001);
}

// For benchmarks the kernel counts its turns in the file the environment
// names, in the layout smtlib.h gives.
TEST_F(Scheduler, TurnsAreCountedInTheNamedFileOnly)
{
    declare_probe("probe");
    char dir[] = "/tmp/smt_turns_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/turns";
    static int idle_calls;
    idle_calls = 0;
    // Returns 1 three times and 0 on the fourth call, which ends the run. Idle waits thus take
    // place in both runs, and they must not be counted as turns.
    auto three_waits = [](int) { return ++idle_calls < 4 ? 1 : 0; };
    smt_set_idle_hook(three_waits);
    EXPECT_EQ(smt_run(), 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0); // not asked for: no file
    idle_calls = 0;
    // Set while the kernel is already up, so the name is read when a run starts and not in
    // smt_init.
    setenv("JX_TURN_HISTOGRAM", path.c_str(), 1);
    smt_create_thread("probe", ""); // its start: one turn
    EXPECT_EQ(smt_run(), 0);
    unsetenv("JX_TURN_HISTOGRAM");
    smt_turn_stats stats{};
    std::FILE *file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fread(&stats, sizeof stats, 1, file), 1u);
    std::fclose(file);
    std::remove(path.c_str());
    rmdir(dir);
    // The mark fills its field without a closing zero, so the string is made with the field's
    // size.
    EXPECT_EQ(std::string(stats.magic, sizeof stats.magic), "JXTURNS1");
    EXPECT_EQ(stats.turns, 1u);
    // A turn belongs to one bucket, so the sum over the buckets must equal the number of turns.
    std::uint64_t counted = 0;
    for (std::uint64_t n : stats.buckets)
        counted += n;
    EXPECT_EQ(counted, 1u);
}

// The heap's give-back: what the thread reads each period, and from which
// thread it was read.
namespace give_back
{
// Set by the test and read by the give-back thread while it runs, hence atomic, as are the two
// below.
std::atomic<std::size_t> unused{0};
std::atomic<int> reads{0};
std::atomic<bool> on_event_thread{false};
// Not atomic: it is written while the kernel is down, before the thread that reads it exists.
std::thread::id event_thread;

// Stands in for the heap: it reports the number the test has set, and notes if it was ever called
// on the event thread.
std::size_t probe()
{
    if (std::this_thread::get_id() == event_thread)
        on_event_thread = true;
    ++reads;
    return unused;
}

// Asks every millisecond, for 60 seconds at most. The limit is for a thread that has stopped; on a
// slow machine the test just takes longer.
bool wait_until(const std::function<bool()> &condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits for the thread to look n more times.
bool periods(int n)
{
    // A look may be under way when the test changes the number and still report the old one, so
    // the callers wait for five more looks, not one.
    const int until = reads + n;
    return wait_until([until] { return reads >= until; });
}
} // namespace give_back

// Memory a burst left goes back once per burst, on a thread of its own:
// not while the unused memory stays or shrinks, not for growth within the
// bound over the least seen, once for growth beyond it (however long it
// stays), and again for the next burst.
TEST_F(Scheduler, HeapGivenBackOncePerBurstOffTheEventThread)
{
    using namespace give_back;
    constexpr std::size_t MB = 1u << 20;
    // The probe must be in place before the give-back thread starts, so the fixture's kernel is
    // ended and a new one is started below.
    smt_term();
    event_thread = std::this_thread::get_id();
    unused = 10 * MB;
    smt_set_give_back_probe(probe, 1);
    ASSERT_EQ(smt_init(), 0);
    // The counter is compared with its value here, as it need not start at 0.
    const std::uint64_t before = smt_give_backs();

    ASSERT_TRUE(periods(5));
    // Falling from 10 to 4 MB is no burst, but it makes 4 MB the least seen, from which growth is
    // measured from now on.
    unused = 4 * MB;
    ASSERT_TRUE(periods(5));
    // Exactly on the bound, which does not count as beyond it; one byte more, further down, does.
    unused = 4 * MB + SMT_GIVE_BACK_BYTES;
    ASSERT_TRUE(periods(5));
    EXPECT_EQ(smt_give_backs(), before);

    unused = 4 * MB + SMT_GIVE_BACK_BYTES + 1;
    EXPECT_TRUE(wait_until([&] { return smt_give_backs() == before + 1; }));
    // The number stays high for five more looks without a second give-back: what was left after
    // the first has become the new base.
    ASSERT_TRUE(periods(5));
    EXPECT_EQ(smt_give_backs(), before + 1);

    // Grows by the bound and one byte over the new base, which is a burst of its own.
    unused = unused + SMT_GIVE_BACK_BYTES + 1;
    EXPECT_TRUE(wait_until([&] { return smt_give_backs() == before + 2; }));
    EXPECT_FALSE(on_event_thread);

    // Ended with the kernel: no more looks.
    smt_term();
    // Read after smt_term has returned. If the thread were still alive, the count could go on
    // rising after this line.
    const int after_term = reads;
    smt_set_give_back_probe(nullptr, 0);
    EXPECT_EQ(reads, after_term);
    ASSERT_EQ(smt_init(), 0);
}

TEST_F(Scheduler, TermHooksRunOnceInOrder)
{
    static std::string calls;
    calls.clear();
    smt_register_term_hook([] { calls += "a"; });
    // Kept in a variable so that both registrations pass the same function; two lambdas written
    // out would be two different hooks.
    auto b = [] { calls += "b"; };
    smt_register_term_hook(b);
    smt_register_term_hook(b);
    smt_term();
    // "a" before "b" is the order of registration, and the hook registered twice ran once.
    EXPECT_EQ(calls, "ab");
    smt_init();
}

TEST_F(Scheduler, CrashReportNamesTheRunningModule)
{
    // The whole crash takes place in a child process. The report names agent, module and step,
    // then state and event. The module's name comes from the agent's table, so the function put in
    // its place is still reported as Record, and the state is Main because the first settle had
    // already handled the start event.
    EXPECT_DEATH(
        {
            declare_probe("probe");
            smt_thread *t = smt_create_thread("probe", "");
            settle();
            static smt_module crash = [](smt_thread *) {
                smt_set_step_name("poking");
                std::raise(SIGSEGV);
            };
            smt_agent *agent = smt_lookup_agent("probe");
            static smt_module modules[MODULES];
            std::memcpy(modules, kModules, sizeof modules);
            modules[m_record] = crash;
            agent->dialog.module = modules;
            send(t->queue, "PING");
            settle();
        },
        "Fatal error in application - aborted\nAbort at probe:Record:poking \\(Main, Ping\\)");
}

TEST_F(Scheduler, SecondShutdownSignalAfterTwoSecondsAborts)
{
    // The heap's give-back thread runs by now: a child forked from a
    // process of several threads may hang in a lock another thread held, so
    // the child runs the test anew from its start.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first signal only asks for shutdown. No run is under way to act on it, so the kernel
    // looks as if it were stuck.
    std::raise(SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    std::raise(SIGALRM); // an alarm in between: not looping
    // More than two seconds after the first, yet the process goes on, because the alarm in between
    // counts as a sign of life.
    std::raise(SIGINT);
    // The child goes through the signals above again and then takes one more SIGINT after 3.1
    // seconds without an alarm. The death test reads standard error alone, so standard output is
    // led there first. Parent and child together sleep for about nine seconds.
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            std::this_thread::sleep_for(std::chrono::milliseconds(3100));
            std::raise(SIGINT);
        },
        "Application looping - aborted");
}

} // namespace

// ------------------------------------------------------- dialog call stack

namespace
{
// Number and name stand side by side in one list, from which the enum and the name table are both
// made, so the two cannot get out of step when an entry is added.
#define CALL_EVENTS(X) X(c_go, "Go") X(c_in, "In") X(c_return, "Return")
#define CALL_STATES(X) X(c_caller, "Caller") X(c_sub, "Sub")
#define CALL_MODULES(X) X(call_record, "Record") X(call_call, "Call") X(call_return, "Return")
enum { CALL_EVENTS(SMT_ID) C_EVENTS };
enum { CALL_STATES(SMT_ID) C_STATES };
// SMT_MODULE_ID puts m_ in front, so the module number m_call_record and the function call_record
// can live side by side.
enum { CALL_MODULES(SMT_MODULE_ID) C_MODULES };
const char *const kCallEvents[] = {CALL_EVENTS(SMT_NAME)};
const char *const kCallStates[] = {CALL_STATES(SMT_NAME)};
// The log of these tests, separate from g_log; the fixture does not empty it, so each test clears
// it itself.
std::vector<std::string> g_calls;
void call_record(smt_thread *t)
{
    g_calls.push_back(std::string(kCallStates[t->dialog_state]) + ":" + kCallEvents[t->the_event]);
}
// Keeps the current state on the thread's call stack; the row's next state then leads into the
// sub-dialog. With the stack full nothing is kept, and the log gets "overflow".
void call_call(smt_thread *t)
{
    if (smt_dialog_call(t) != 0)
        g_calls.push_back("overflow");
}
// Takes the last state kept off the stack and raises Return there, whatever next state the row
// names.
void call_return(smt_thread *t)
{
    if (smt_dialog_return(t, c_return) != 0)
        g_calls.push_back("underflow");
}
// Sets no first event, so a thread starts by waiting in Caller, the state with number 0.
void call_init(smt_thread *) {}
const smt_module_entry kCallModules[] = {CALL_MODULES(SMT_MODULE)};
// Return has no method: no sender can cause it, it comes from smt_dialog_return alone.
constexpr smt_method_entry kCallMethods[] = {{"GO", c_go, 0}, {"IN", c_in, 0}};

// Depth is the number of calls that may be open at once. Go in Sub is a call as well, so the
// dialog can nest into itself and reach that limit.
smt_agent *declare_caller(int depth)
{
    smt_agent_def def{.name = "caller"};
    def.dialog = {call_init,
                  kCallModules,
                  kCallStates,
                  kCallEvents,
                  {{c_caller, {c_go}, c_sub, {m_call_record, m_call_call}},
                   {c_caller, {c_return}, SMT_SAME_STATE, {m_call_record}},
                   {c_sub, {c_go}, c_sub, {m_call_record, m_call_call}},
                   {c_sub, {c_in}, SMT_SAME_STATE, {m_call_record, m_call_return}},
                   {c_sub, {c_return}, SMT_SAME_STATE, {m_call_record}}}};
    def.dialog.call_depth = depth;
    def.methods = kCallMethods;
    return smt_declare(def);
}
} // namespace

TEST_F(Dialogs, CallReturnsToTheCallingStateWithReturnEvent)
{
    g_calls.clear();
    declare_caller(20);
    smt_thread *t = smt_create_thread("caller", "");
    send(t->queue, "GO");
    send(t->queue, "IN");
    settle();
    // The row for In in Sub says to stay, but the return takes precedence and Return is handled in
    // Caller. The call is then closed, with the stack back at 0.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"Caller:Go", "Sub:In", "Caller:Return"}));
    EXPECT_EQ(t->stack_depth, 0);
    EXPECT_EQ(t->dialog_state, c_caller);
}

TEST_F(Dialogs, CallStackOverflowAndUnderflowAreReportedAndHarmless)
{
    g_calls.clear();
    declare_caller(2);
    smt_thread *t = smt_create_thread("caller", "");
    // Both messages go to standard output, so the capture has to cover the turns as well as the
    // direct call below.
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i)
        send(t->queue, "GO");
    for (int i = 0; i < 2; ++i)
        send(t->queue, "IN");
    settle();
    // Called from outside a turn with no call open: it gives -1 and prints a message, and the
    // thread stays in Caller.
    EXPECT_EQ(smt_dialog_return(t, c_return), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("State 1 - Dialog-Call overflow\n"), std::string::npos) << out;
    EXPECT_NE(out.find("State 0 - Dialog-Return underflow\n"), std::string::npos) << out;
    // With depth 2 the first Go keeps Caller and the second keeps Sub; the third finds the stack
    // full and the thread stays in Sub. The two In events then undo the calls in reverse order,
    // first to Sub and then to Caller, so the failed call has left no trace on the stack.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"Caller:Go", "Sub:Go", "Sub:Go", "overflow", "Sub:In",
                                                 "Sub:Return", "Sub:In", "Caller:Return"}));
    EXPECT_EQ(t->dialog_state, c_caller);
}

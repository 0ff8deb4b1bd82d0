// Tests the web log agent: line formats, masking and file cycling.
#include "server/web/xixlog.h"

#include "server/kernel/exdr.h"
#include "server/kernel/smtlib.h"
#include "server/platform/jx_mem.h"
#include "server/web/xixlogm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// ---------------------------------------------------------------- stand-ins

// Events that reached a stand-in agent (operator console or DNS agent).
struct received {
    std::string agent;
    std::string event;
    std::string text;
};
// Global because the handler is a plain function without a place for a test's data. SetUp empties
// it, as it outlives a test.
std::vector<received> g_received;
const char *g_dns_answer = nullptr; // host name the stand-in DNS agent gives

// Records one event and, for a name request, answers its sender at once. The text kept is the
// address asked for, or for other events the body up to its first zero byte, never reading past
// body_size.
void stand_in_record(smt_thread *thread)
{
    const smt_event *e = thread->event;
    received r{thread->queue->agent->name, e->name, {}};
    if (r.event == "GET_HOST_NAME") {
        std::uint32_t address = 0, tag = 0;
        char *text = nullptr;
        // The body is read in the order it was written: address, text, tag. If that fails, the
        // assertion returns here and the event is neither answered nor recorded.
        ASSERT_EQ(exdr_read(e->body, e->body_size, "qsq", &address, &text, &tag), 0);
        r.text = text;
        jx_free(text);
        if (g_dns_answer) {
            unsigned char body[512];
            // The answer repeats the address and tag of the request and adds the name.
            std::size_t n = exdr_write(body, "qsq", address, g_dns_answer, tag);
            smt_send_event(&e->sender, nullptr, "HOST_NAME", body, static_cast<std::uint32_t>(n), nullptr,
                           nullptr, nullptr, 0);
        } else
            smt_send_event(&e->sender, nullptr, "HOST_END", "", 1, nullptr, nullptr, nullptr, 0);
    } else if (e->body)
        r.text.assign(reinterpret_cast<const char *>(e->body),
                      strnlen(reinterpret_cast<const char *>(e->body), e->body_size));
    g_received.push_back(r);
}

void stand_in_take(smt_thread *thread, int event)
{
    // The number comes from the table in declare_stand_in, where SHUTDOWN has 1 and the recorded
    // events share 0; the record tells those apart by name.
    if (event == 1) // SHUTDOWN
        dialog_next_event = SMT_TERMINATE_EVENT;
    else
        stand_in_record(thread);
}

// Declares an agent that records the named events and ends on "SHUTDOWN".
void declare_stand_in(const char *name, std::initializer_list<const char *> events)
{
    std::vector<smt_method_entry> methods;
    for (const char *event : events)
        methods.push_back({event, 0, 0});
    methods.push_back({"SHUTDOWN", 1, 255});
    // The assertions return from the function when they fail, which is why it returns nothing.
    ASSERT_NE(smt_declare_handler(name, 100, 0, 2, methods, stand_in_take), nullptr);
    ASSERT_NE(smt_create_thread(name, ""), nullptr);
}

// The clock's form is year, month and day in one number, and hours, minutes, seconds and
// hundredths in the other: 13450600 is 13:45:06.00.
long g_date = 20261212;
long g_time = 13450600;
void test_clock(long *date, long *time)
{
    *date = g_date;
    *time = g_time;
}

// A missing file reads as an empty string. Where a test must tell an empty log from one that is
// not there, it asks exists().
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path)
{
    struct stat st {
    };
    return stat(path.c_str(), &st) == 0;
}

// One OPEN message; tests change what they need.
struct open_args {
    // Left empty, it stands for the fixture's own directory, which open_log fills in.
    std::string dir;
    std::string file = "access.log";
    std::string format = "CLF";
    std::string when = "manual";
    std::string how = "rename";
    std::string time = "00:00";
    std::string day = "0";
    std::string size = "0";
    // With "when" set to "lines" and this left at 0, a single line is already past the bound, so
    // the next minute check cycles the log.
    std::string lines = "0";
    // With the test clock's date this becomes ac261212.log.
    std::string arg = "ac%yy%mm%dd.log";
    // 1 asks for the client's host name to be looked up for the $(client) field.
    int translate = 0;
};

// One LOG record; tests change what they need.
struct log_args {
    std::string client = "192.0.2.7";
    std::string server = "198.51.100.1";
    std::string user = "alice";
    std::string service = "http";
    std::string request = "GET /index.html HTTP/1.1";
    std::string query;
    std::string method = "GET";
    std::string status = "200";
    std::uint32_t recd = 321;
    std::uint32_t sent = 1234;
    // The formats show it in different ways: $(time) writes 2500, while the MS line has 2.000000.
    std::uint32_t duration = 2500;
    std::string referer = "http://example.org/start";
    std::string agent = "Probe/1.0";
    std::string from = "ops@example.org";
    std::string file = "/srv/web/index.html";
    // Empty by default; the XLML template then shows "-".
    std::string vhost;
};

class XixlogTest : public ::testing::Test
{
  protected:
    std::string dir;

    void SetUp() override
    {
        // The lines carry the offset from UTC, so the zone is fixed to make it +0000 on any
        // machine. tzset makes the C library take the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        // The format $(HOME) is expected to write this value, so it cannot be left to the user who
        // runs the tests.
        setenv("HOME", "/home/tester", 1);
        char pattern[] = "/tmp/xixlog_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        g_received.clear();
        g_dns_answer = nullptr;
        g_date = 20261212;
        g_time = 13450600;
        // The test clock is in place before the kernel and the log agent start, so what they do is
        // dated by g_date and g_time.
        xixlog_set_clock(test_clock);
        ASSERT_EQ(smt_init(), 0);
        // Takes the operator console's place, so that errors() can read what the log agent
        // reports.
        declare_stand_in("smtoper", {"ERROR", "WARNING", "INFO"});
    }

    void TearDown() override
    {
        smt_request_shutdown();
        run();
        smt_term();
        // A zero interval disarms the real-time timer, so that no alarm signal left from this test
        // strikes the next one.
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        xixlog_set_clock(nullptr);
        std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    void start() { ASSERT_EQ(xixlog_init(), 0); }

    // Runs the kernel until it rests; the request lines it gathered are
    // then written, as the flusher does within a second.
    static void run()
    {
        run_unflushed();
        xixlog_flush_all();
    }

    // Steps until no thread has work and no event is left to deliver. Gathered request lines stay
    // in memory, which lets a test see the state before a flush. The bound turns an endless
    // exchange of events into a failure.
    static void run_unflushed()
    {
        for (int i = 0; i < 100000; ++i)
            if (smt_step() != 1 && smt_deliver_events() <= 0)
                return;
        FAIL() << "the kernel did not come to rest";
    }

    // A log thread is keyed by the path of its log. The lookup comes first so that opening the
    // same path again reaches the same thread.
    smt_qid thread_for(const std::string &path)
    {
        smt_thread *t = smt_lookup_thread("xixlog", path.c_str());
        if (!t)
            t = smt_create_thread("xixlog", path.c_str());
        EXPECT_NE(t, nullptr);
        return t ? t->queue->qid : smt_qid{0, 0};
    }

    // Takes the arguments by value because it fills in the directory. The lookup settings go ahead
    // of OPEN, and the run at the end means that the log has been opened, or refused with an
    // error, when this returns.
    smt_qid open_log(open_args a)
    {
        if (a.dir.empty())
            a.dir = dir;
        smt_qid q = thread_for(a.dir + "/" + a.file);
        EXPECT_EQ(send_xixlog_set_rdns(&q, nullptr, nullptr, nullptr, nullptr, 0, "", "", 0, 0), 0);
        EXPECT_EQ(send_xixlog_open(&q, nullptr, nullptr, nullptr, nullptr, 0, a.dir.c_str(), a.file.c_str(),
                                   a.format.c_str(), a.when.c_str(), a.how.c_str(), a.time.c_str(),
                                   a.day.c_str(), a.size.c_str(), a.lines.c_str(), a.arg.c_str(),
                                   static_cast<std::uint16_t>(a.translate)),
                  0);
        run();
        return q;
    }

    // One line sent to the log thread, not yet written.
    static void send(smt_qid q, const log_args &r)
    {
        EXPECT_EQ(send_xixlog_log(&q, nullptr, nullptr, nullptr, nullptr, 0, r.client.c_str(),
                                  r.server.c_str(), r.user.c_str(), r.service.c_str(), r.request.c_str(),
                                  r.query.c_str(), r.method.c_str(), r.status.c_str(), r.recd, r.sent,
                                  r.duration, r.referer.c_str(), r.agent.c_str(), r.from.c_str(),
                                  r.file.c_str(), r.vhost.c_str()),
                  0);
    }

    static void log(smt_qid q, const log_args &r)
    {
        // The run includes a flush, so the line can be read from the file right after this call.
        send(q, r);
        run();
    }

    // The timer agent's once-a-minute answer.
    static void minute_check(smt_qid q)
    {
        // The event is sent by hand, so a cycle can be checked without waiting a minute. The run
        // flushes too, but after the check has been handled.
        unsigned char body[2] = {0, 0};
        smt_send_event(&q, nullptr, "TIME_ALARM", body, sizeof body, nullptr, nullptr, nullptr, 0);
        run();
    }

    // Gives the ERROR texts in the order they came since SetUp. The list grows through a test, so
    // later checks count on from earlier ones.
    std::vector<std::string> errors() const
    {
        std::vector<std::string> texts;
        for (const received &r : g_received)
            if (r.agent == "smtoper" && r.event == "ERROR")
                texts.push_back(r.text);
        return texts;
    }
};

// ------------------------------------------------------------------ lines

// Request lines are gathered and written in one call when the flusher's
// alarm comes (or before a plain line, keeping the order); nothing of them
// is lost at the log's close.
TEST_F(XixlogTest, RequestLinesAreWrittenTogether)
{
    start();
    open_args a;
    a.format = "$(status)";
    smt_qid q = open_log(a);
    // The counters run on, so the test compares differences from here and not their values.
    const xixlog_write_counts before = xixlog_counts();
    log_args r;
    for (int i = 0; i < 20; ++i) {
        r.status = std::to_string(200 + i);
        send(q, r);
        run_unflushed();
    }
    // Twenty lines are gathered, yet no write has been made and the file is still empty.
    EXPECT_EQ(xixlog_counts().lines - before.lines, 20);
    EXPECT_EQ(xixlog_counts().writes, before.writes);
    EXPECT_EQ(read_file(dir + "/access.log"), "");
    // The flusher's alarm.
    smt_thread *flusher = smt_lookup_thread("xixflush", "");
    ASSERT_NE(flusher, nullptr);
    unsigned char body[2] = {0, 0};
    smt_send_event(&flusher->queue->qid, nullptr, "TIME_ALARM", body, sizeof body, nullptr, nullptr, nullptr,
                   0);
    run_unflushed();
    // One write carries the whole block of twenty lines.
    EXPECT_EQ(xixlog_counts().writes - before.writes, 1);
    std::string expected;
    for (int i = 0; i < 20; ++i)
        expected += std::to_string(200 + i) + "\n";
    EXPECT_EQ(read_file(dir + "/access.log"), expected);

    // A plain line comes after the request lines before it; a close
    // writes what waits.
    r.status = "301";
    // This line is flushed by log(). What follows is queued without a run between: the plain line,
    // a request line and the close. The last two show that the close itself writes what is still
    // gathered, as no flush comes after it.
    log(q, r);
    EXPECT_EQ(send_xixlog_put(&q, nullptr, nullptr, nullptr, nullptr, 0, "plain"), 0);
    r.status = "302";
    EXPECT_EQ(send_xixlog_log(&q, nullptr, nullptr, nullptr, nullptr, 0, r.client.c_str(), r.server.c_str(),
                              r.user.c_str(), r.service.c_str(), r.request.c_str(), r.query.c_str(),
                              r.method.c_str(), r.status.c_str(), r.recd, r.sent, r.duration,
                              r.referer.c_str(), r.agent.c_str(), r.from.c_str(), r.file.c_str(),
                              r.vhost.c_str()),
              0);
    EXPECT_EQ(send_xixlog_close(&q, nullptr, nullptr, nullptr, nullptr, 0), 0);
    run_unflushed();
    EXPECT_EQ(read_file(dir + "/access.log"), expected + "301\n2026/12/12 13:45:06: plain\n302\n");
}

// A request logged while its log thread is idle is written into the block
// at once, with no event; one logged while events wait for that thread goes
// as an event after them; either way it counts towards the line bound.
TEST_F(XixlogTest, RequestLoggedAtOnceOrAfterWhatWaits)
{
    start();
    open_args a;
    a.format = "$(status) $(client)";
    a.when = "lines";
    a.lines = "2";
    smt_qid q = open_log(a);
    // Its count of waiting events tells whether a request was written at once or went the long
    // way.
    smt_queue *queue = smt_lookup_queue(&q);
    ASSERT_NE(queue, nullptr);
    log_args r;
    // The message holds pointers into r and copies nothing, so it is good until r changes. Each
    // call hands it over at once and the next call sets only the status anew.
    auto record = [&r](const char *status) {
        // The message's fields are plain char pointers, as decoded messages need; here they point
        // to text that belongs to r.
        auto text = [](const std::string &value) { return const_cast<char *>(value.c_str()); };
        r.status = status;
        return xixlog_log_msg{text(r.client),  text(r.server), text(r.user),   text(r.service),
                              text(r.request), text(r.query),  text(r.method), text(r.status),
                              r.recd,          r.sent,         r.duration,     text(r.referer),
                              text(r.agent),   text(r.from),   text(r.file),   text(r.vhost)};
    };
    const long lines = xixlog_counts().lines;
    // The thread has nothing waiting, so the line is counted at once and the queue stays empty.
    EXPECT_EQ(xixlog_log_request(&q, record("200")), 0);
    EXPECT_EQ(xixlog_counts().lines - lines, 1);
    EXPECT_EQ(queue->cur_events, 0);

    // The waiting plain line forces the request with status 201 to queue behind it. Written at
    // once, it would stand before "plain" in the file. The line count therefore stays at 1 while
    // two events wait.
    EXPECT_EQ(send_xixlog_put(&q, nullptr, nullptr, nullptr, nullptr, 0, "plain"), 0);
    EXPECT_EQ(xixlog_log_request(&q, record("201")), 0);
    EXPECT_EQ(xixlog_counts().lines - lines, 1);
    EXPECT_EQ(queue->cur_events, 2);
    run();
    // The run has emptied the queue, so this request goes straight to the block again.
    EXPECT_EQ(xixlog_log_request(&q, record("202")), 0);
    xixlog_flush_all();
    EXPECT_EQ(read_file(dir + "/access.log"), "200 192.0.2.7\n2026/12/12 13:45:06: plain\n201 192.0.2.7\n"
                                              "202 192.0.2.7\n");
    minute_check(q); // four lines: past the bound
    EXPECT_TRUE(exists(dir + "/ac261212.log"));
    EXPECT_EQ(read_file(dir + "/access.log"), "");
}

TEST_F(XixlogTest, ClfLineFromTheSystemClock)
{
    // With the real clock the time cannot be known, so the line is matched by its shape alone.
    xixlog_set_clock(nullptr);
    start();
    smt_qid q = open_log({});
    log(q, {});
    const std::regex clf(R"(192\.0\.2\.7 - alice \[\d{2}/(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)/)"
                         R"(\d{4}:\d{2}:\d{2}:\d{2} \+0000\] "GET /index\.html HTTP/1\.1" 200 1234\n)");
    std::string content = read_file(dir + "/access.log");
    EXPECT_TRUE(std::regex_match(content, clf)) << content;
    struct stat st {
    };
    ASSERT_EQ(stat((dir + "/access.log").c_str(), &st), 0);
    // The log is readable and writable for its owner and for nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The date and time text is kept while the clock's second stays: a line in
// another hundredth of the same second shows it, the next second does not.
TEST_F(XixlogTest, DatetimeFollowsTheClocksSecond)
{
    start();
    open_args a;
    a.format = "$(datetime)";
    smt_qid q = open_log(a);
    // The steps are the same second at .00 and .99, the next second, a step back to the first one,
    // and the same second a minute later. The step back shows that an older time is not held to
    // the newer text.
    for (long time : {13450600L, 13450699L, 13450700L, 13450600L, 13460600L}) {
        g_time = time;
        log(q, {});
    }
    // Only the date changes here while the time stays 13:46:06, so a kept text that looked at the
    // time alone would show the wrong day.
    g_date = 20261213;
    log(q, {});
    EXPECT_EQ(read_file(dir + "/access.log"), "12/Dec/2026:13:45:06 +0000\n"
                                              "12/Dec/2026:13:45:06 +0000\n"
                                              "12/Dec/2026:13:45:07 +0000\n"
                                              "12/Dec/2026:13:45:06 +0000\n"
                                              "12/Dec/2026:13:46:06 +0000\n"
                                              "13/Dec/2026:13:46:06 +0000\n");
}

struct format_case {
    const char *format;
    const char *expected;
};

TEST_F(XixlogTest, EachFormatWritesItsTemplate)
{
    // Format names are taken in upper or lower case, and clfx and XCLF give the same line. Text
    // that is no known name is a template of its own, in which an unknown field such as $(nosuch)
    // leaves nothing.
    const format_case cases[] = {
        {"CLF", R"(192.0.2.7 - alice [12/Dec/2026:13:45:06 +0000] "GET /index.html HTTP/1.1" 200 1234)"},
        {"clfx", R"(192.0.2.7 - alice [12/Dec/2026:13:45:06 +0000] "GET /index.html HTTP/1.1" 200 1234 )"
                 R"("http://example.org/start" "Probe/1.0")"},
        {"XCLF", R"(192.0.2.7 - alice [12/Dec/2026:13:45:06 +0000] "GET /index.html HTTP/1.1" 200 1234 )"
                 R"("http://example.org/start" "Probe/1.0")"},
        {"ms",
         "192.0.2.7, alice, 12/12/2026, 13:45:06, http, Jxweb, 198.51.100.1, 2.000000, 321, 1234, 200, 0, "
         "GET, /srv/web/index.html"},
        {"LML",
         R"(<LOG DATE="12/Dec/2026:13:45:06 +0000" CLIENT="192.0.2.7" REQUEST="GET /index.html HTTP/1.1" )"
         R"(METHOD="GET" STATUS="200" SENT="1234" FILENAME="/srv/web/index.html" USERNAME="alice" )"
         R"(SERVICE="http"/>)"},
        {"xlml",
         R"(<LOG DATE="12/Dec/2026:13:45:06 +0000" CLIENT="192.0.2.7" CLIENTIP="192.0.2.7" )"
         R"(SERVERIP="198.51.100.1" REQUEST="GET /index.html HTTP/1.1" METHOD="GET" STATUS="200" )"
         R"(RECEIVED="321" SENT="1234" DURATION="" FILENAME="/srv/web/index.html" USERAGENT="Probe/1.0" )"
         R"(REFERER="http://example.org/start" USERNAME="alice" SERVICE="http" VHOST="-"/>)"},
        {"$(HOME) $(status)", "/home/tester 200"},
        {"[$(query)][$(time)][$(from)][$(nosuch)][$(yy)$(mon)$(day)$(hh)$(mm)$(ss)][$(year)",
         "[][2500][ops@example.org][][261212134506][2026"},
    };
    start();
    for (const format_case &c : cases) {
        SCOPED_TRACE(c.format);
        open_args a;
        // The case's index gives each format a file of its own, so the whole content can be
        // compared with one line.
        a.file = "f" + std::to_string(&c - cases) + ".log";
        a.format = c.format;
        smt_qid q = open_log(a);
        log(q, {});
        EXPECT_EQ(read_file(dir + "/" + a.file), std::string(c.expected) + "\n");
    }
}

TEST_F(XixlogTest, EmptyUserAndQueryFields)
{
    start();
    open_args a;
    a.format = "$(user)|$(vhost)|$(query)";
    smt_qid q = open_log(a);
    // The fields treat empty text differently: the user becomes "-", while a query gets its "?"
    // only when it has text. With no query the field would be empty, as the template test shows.
    log_args r;
    r.user = "";
    r.vhost = "pbx.example.org";
    r.query = "a=1";
    log(q, r);
    EXPECT_EQ(read_file(dir + "/access.log"), "-|pbx.example.org|?a=1\n");
}

TEST_F(XixlogTest, SecretArgumentsAreMasked)
{
    start();
    open_args a;
    a.format = "\"$(request)\"|\"$(query)\"|\"$(referer)\"";
    smt_qid q = open_log(a);
    log_args r;
    // A value is masked up to the next "&" or to the blank that ends the query, so the protocol
    // version stays readable.
    r.request = "GET /login?USER=bob&PWD=secret&JXSID=12345678901234567890123456789012 HTTP/1.1";
    r.query = "USER=bob&PWD=secret&JXSID=12345678901234567890123456789012";
    // The field names are matched without regard to case, and the text after the "?" of a full
    // address is searched in the same way.
    r.referer = "http://pbx/page?jxsid=999&password=hunter2&x=1";
    log(q, r);
    std::string content = read_file(dir + "/access.log");
    EXPECT_EQ(content, "\"GET /login?USER=bob&PWD=***&JXSID=*** HTTP/1.1\"|\"?USER=bob&PWD=***&JXSID=***\"|"
                       "\"http://pbx/page?jxsid=***&password=***&x=1\"\n");
    EXPECT_EQ(content.find("secret"), std::string::npos);
    EXPECT_EQ(content.find("hunter2"), std::string::npos);
}

// Every text of a record is written with its control bytes and quotes
// escaped, whichever field holds it: a client's header cannot end the
// quotes around it, break the line or reach a terminal as a sequence.
TEST_F(XixlogTest, FieldsEscapeControlBytesAndQuotes)
{
    // Pairs a field's name in the format with the member of the record that fills it, so one loop
    // can put the same text into each field in turn.
    struct field_kind {
        const char *name;
        std::string log_args::*member;
    };
    const field_kind fields[] = {
        {"agent", &log_args::agent},     {"referer", &log_args::referer}, {"request", &log_args::request},
        {"query", &log_args::query},     {"user", &log_args::user},       {"file", &log_args::file},
        {"from", &log_args::from},       {"method", &log_args::method},   {"vhost", &log_args::vhost},
        {"client", &log_args::client},   {"ipsrv", &log_args::server},    {"status", &log_args::status},
        {"service", &log_args::service},
    };
    const std::pair<const char *, const char *> bytes[] = {
        {"\x1b", "%1B"}, {"\a", "%07"},   {"\r", "%0D"},   {"\n", "%0A"},
        {"\"", "%22"},   {"\x7f", "%7F"}, {"\x01", "%01"},
    };
    start();
    for (const field_kind &f : fields) {
        SCOPED_TRACE(f.name);
        open_args a;
        a.file = std::string(f.name) + ".log";
        a.format = std::string("\"$(") + f.name + ")\"";
        smt_qid q = open_log(a);
        std::string expected;
        for (const auto &[byte, escaped] : bytes) {
            log_args r;
            // The "%41" was there before and must stay as it is: a percent sign is neither escaped
            // again nor decoded to "A".
            r.*f.member = std::string("a") + byte + "b%41c";
            log(q, r);
            // The query alone gets a "?" in front of its text.
            expected +=
                std::string("\"") + (f.member == &log_args::query ? "?" : "") + "a" + escaped + "b%41c\"\n";
        }
        EXPECT_EQ(read_file(dir + "/" + a.file), expected);
    }
    // A whole CLFX line keeps its shape: its quoted fields stay closed.
    open_args a;
    a.format = "CLFX";
    smt_qid q = open_log(a);
    log_args r;
    // The user stands bare in this format, so its "[" is escaped too, as %5B. The agent below
    // stands in quotes and keeps its blank.
    r.user = "\x1b[2Jbob";
    // The quote in the path becomes %22, while the one in the PWD value vanishes with the value:
    // x"y is masked as a whole.
    r.request = "GET /a\"b?PWD=x\"y HTTP/1.1";
    r.referer = "http://x/\"\r";
    r.agent = "Probe\" \"1\a";
    log(q, r);
    EXPECT_EQ(read_file(dir + "/access.log"),
              "192.0.2.7 - %1B%5B2Jbob [12/Dec/2026:13:45:06 +0000] \"GET /a%22b?PWD=*** HTTP/1.1\" 200 1234 "
              "\"http://x/%22%0D\" \"Probe%22 %221%07\"\n");
}

// The user stands without quotes in CLF: a name given at an FTP log-in
// with blanks and brackets would make fields of its own (a false date a
// reader takes).  It is one field whatever it holds, in every format.
TEST_F(XixlogTest, UserIsOneFieldWhateverItHolds)
{
    // It holds what would read as the rest of a CLF line: a date in brackets, a quoted request and
    // a status.
    const std::string fake = "x - y [01/Jan/1999:00:00:00 +0000] \"GET / HTTP/1.0\" 200";
    const std::string shown =
        "x%20-%20y%20%5B01/Jan/1999:00:00:00%20+0000%5D%20%22GET%20/%20HTTP/1.0%22%20200";
    // The second case shows that another bare field, the agent, has its blanks and brackets
    // escaped as well. The third shows that quotes around the user change nothing in how it is
    // written.
    const struct {
        const char *format;
        std::string line;
    } cases[] = {
        {"CLF",
         "192.0.2.7 - " + shown + " [12/Dec/2026:13:45:06 +0000] \"GET /index.html HTTP/1.1\" 200 1234\n"},
        {"$(user)|$(agent)", shown + "|a%20%5Bb%5D\n"},
        {"<u=\"$(user)\"/>", "<u=\"" + shown + "\"/>\n"},
    };
    start();
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        open_args a;
        a.file = "user" + std::to_string(++n) + ".log";
        a.format = c.format;
        smt_qid q = open_log(a);
        log_args r;
        r.user = fake;
        r.agent = "a [b]";
        log(q, r);
        EXPECT_EQ(read_file(dir + "/" + a.file), c.line);
    }
}

// The fields of a line as a reader splits it: at blanks outside quotes.
std::vector<std::string> fields_of(const std::string &line)
{
    // Starts with one empty field, so an empty line has one field. A quote turns the quoted state
    // on or off and stays part of the field: a "b c" d gives the three fields a, "b c" and d.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (char c : line) {
        if (c == '"')
            quoted = !quoted;
        if (c == ' ' && !quoted)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

// A text a client or a program gave stays one field wherever the format
// puts it: bare where blanks (and MS's ", ") part the fields, quoted where
// quotes stand around it.  Each format's line keeps the fields of a line
// of plain texts, and each text stands whole in its own field.
TEST_F(XixlogTest, EveryOutsideTextIsOneFieldOfItsFormat)
{
    // Holds the marks that part or close fields in these formats: a quote, a comma, blanks and
    // brackets.
    const std::string forged = "x\" y, [01/Jan/1999:00:00:00 +0000] \"z";
    std::vector<std::string log_args::*> texts = {
        &log_args::client, &log_args::server, &log_args::user,   &log_args::service, &log_args::request,
        &log_args::query,  &log_args::method, &log_args::status, &log_args::referer, &log_args::agent,
        &log_args::from,   &log_args::file,   &log_args::vhost,
    };
    const char *const formats[] = {"CLF", "CLFX", "MS",
                                   "LML", "XLML", "$(status) $(client) \"$(agent)\" $(file)"};
    start();
    int n = 0;
    for (const char *format : formats) {
        SCOPED_TRACE(format);
        open_args a;
        a.file = "shape" + std::to_string(++n) + ".log";
        a.format = format;
        smt_qid q = open_log(a);
        // The first line comes from plain texts and serves as the measure for the second, which
        // has the forged text in the same places.
        log(q, {});
        log_args hostile;
        for (auto member : texts)
            hostile.*member = forged;
        log(q, hostile);
        std::istringstream in(read_file(dir + "/" + a.file));
        std::string plain, line;
        std::getline(in, plain);
        std::getline(in, line);
        const std::vector<std::string> want = fields_of(plain), got = fields_of(line);
        // A blank or quote that got through would change the number of fields. The check also ends
        // the test before the loop indexes two lists of different lengths.
        ASSERT_EQ(got.size(), want.size()) << line;
        // Where the plain line has a text of the record, the other has the
        // forged one, escaped into that one field.
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Fields such as the date and the byte counts are equal in both lines, because the
            // clock stands still and the numbers are not changed. They are passed over.
            if (got[i] != want[i]) {
                EXPECT_NE(got[i].find("x"), std::string::npos) << got[i];
            }
        }
    }
}

// Long texts are looked at eight bytes at a time (here between quotes): a byte to escape is found
// wherever it falls in or across those words, at the text's start or end,
// beside bytes that pass (the space, "!", "#", "~", bytes from 0x80).
TEST_F(XixlogTest, EscapesFoundAtEveryPlaceOfALongText)
{
    // The edges of what must be escaped: a low control byte, the tab, the last one below the
    // space, the quote and 0x7f.
    const char specials[] = {'\x01', '\t', '\x1f', '"', '\x7f'};
    // 32 bytes that stay as they are between quotes. The first 24 make three words of eight, and
    // the whole text makes four.
    const std::string passing = "ab !#~\x80\xff\xc3\xa9z09AZ%/.-_:;<=>?@[]{}|";
    start();
    open_args a;
    a.file = "long.log";
    a.format = "\"$(agent)\"";
    smt_qid q = open_log(a);
    std::string expected;
    for (char special : specials) {
        // Places 0 to 23 cover each position in three words, and with them the first and last byte
        // of the text.
        for (std::size_t at = 0; at < 24; ++at) {
            std::string text = passing.substr(0, 24);
            text[at] = special;
            log_args r;
            r.agent = text;
            log(q, r);
            // Room for the percent sign, two hex digits and the closing zero byte. The cast to
            // unsigned keeps a byte from 0x80 on from being printed with more digits.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(special));
            expected += "\"" + text.substr(0, at) + escaped + text.substr(at + 1) + "\"\n";
        }
    }
    // Two in one word and one in the next; and none in a text of whole words.
    log_args r;
    // The first word is abc"de, the line feed and f, so it has two bytes to escape; the second is
    // ghijk, 0x7f and lm, with one. The rest does not fill a last word.
    r.agent = "abc\"de\nfghijk\x7flmnopqrstuvwxyz";
    log(q, r);
    expected += "\"abc%22de%0Afghijk%7Flmnopqrstuvwxyz\"\n";
    // Four whole words with nothing to escape, so the text must come out unchanged and without a
    // lost or doubled end.
    r.agent = passing.substr(0, 32);
    log(q, r);
    expected += "\"" + passing.substr(0, 32) + "\"\n";
    EXPECT_EQ(read_file(dir + "/" + a.file), expected);
}

// The masked fields are masked and escaped in one pass: the line shows
// what masking the text and then escaping it shows, wherever the control
// bytes and quotes fall (in a name, a value, around "?", "&", ";", "=" and
// the blank that ends the query).
TEST_F(XixlogTest, MaskedFieldsShowTheMaskedTextEscaped)
{
    // A plain second way to the same result: the text is masked first by xixlog_mask_secrets and
    // then escaped byte by byte. The log's single pass must agree with it.
    auto escaped = [](const std::string &text) {
        std::string out;
        for (unsigned char c : text) {
            if (c < 0x20 || c == 0x7f || c == '"') {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                out += hex;
            } else
                out += static_cast<char>(c);
        }
        return out;
    };
    // One literal is split after \x7f, because a hex escape takes in each hex digit that follows
    // and would swallow the 2.
    const char *const texts[] = {
        "GET /a?x=\x1b[2J&PWD=\"secret\r\n HTTP/1.1",
        "GET /\a\"?PWD=1;JXSID=\x7f"
        "2&\x01=3 HTTP/1.1\r",
        "GET /a?P\x01WD=1&pw\"=2&passwd=\t HTTP/1.1",
        "GET /a?\" HTTP/1.1",
        "GET /?&;= \x1b",
        "password=\x1b&a=\"b\"",
        "x=\x01 y=\x02",
        "http://pbx/p?jxsid=\x1b\x1b&next=\"/\"",
        "\"\"\"",
        "",
    };
    start();
    open_args a;
    a.format = "\"$(request)\"|\"$(query)\"|\"$(referer)\"";
    smt_qid q = open_log(a);
    std::string expected;
    for (const char *text : texts) {
        log_args r;
        // The same text goes to the three masked fields, so it is tried as a request line, as a
        // bare query and as an address.
        r.request = text;
        r.query = text;
        r.referer = text;
        log(q, r);
        const std::string shown = escaped(xixlog_mask_secrets(text));
        // The "?" of the query field is expected only when the text is not empty.
        expected += "\"" + shown + "\"|\"" + (*text ? "?" : "") + shown + "\"|\"" + shown + "\"\n";
    }
    const std::string content = read_file(dir + "/access.log");
    EXPECT_EQ(content, expected);
    EXPECT_EQ(content.find("secret"), std::string::npos);
}

TEST(XixlogMask, Texts)
{
    // A name counts when it is a password word or JXSID alone, or ends in a password word after an
    // underscore, as in cfg_sip_pwd. So pwdx, nopass and show_pw_hint pass. Names are compared
    // decoded but written as given, a broken escape such as %2 matches nothing, and a name without
    // "=" has no value to mask.
    const std::pair<const char *, const char *> cases[] = {
        {"GET /a?PWD=x HTTP/1.0", "GET /a?PWD=*** HTTP/1.0"},
        {"GET /a?pwdx=1&Password=2;JXSID=3 HTTP/1.0", "GET /a?pwdx=1&Password=***;JXSID=*** HTTP/1.0"},
        {"PWD=x&b=2", "PWD=***&b=2"},
        {"GET /plain HTTP/1.0", "GET /plain HTTP/1.0"},
        {"GET /a?PWD HTTP/1.0", "GET /a?PWD HTTP/1.0"},
        // Escaped names are the same fields to the application.
        {"GET /a?%50WD=x&%70assword=y&JX%53ID=z HTTP/1.0",
         "GET /a?%50WD=***&%70assword=***&JX%53ID=*** HTTP/1.0"},
        {"%50%57%44=x", "%50%57%44=***"},
        {"GET /a?P%2=x&%=y HTTP/1.0", "GET /a?P%2=x&%=y HTTP/1.0"},
        // The login form's field, and every other field holding a password.
        {"GET /login?user=admin&pw=hunter2 HTTP/1.0", "GET /login?user=admin&pw=*** HTTP/1.0"},
        {"GET /a?PW=1&new_password=2&passwd=3&cfg_sip_pwd=4&isp_pw=5 HTTP/1.0",
         "GET /a?PW=***&new_password=***&passwd=***&cfg_sip_pwd=***&isp_pw=*** HTTP/1.0"},
        {"GET /a?pwx=1&nopass=2&show_pw_hint=3 HTTP/1.0", "GET /a?pwx=1&nopass=2&show_pw_hint=3 HTTP/1.0"},
        {"", ""},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(xixlog_mask_secrets(in), out) << in;
}

// Plain lines (the server log's) carry the date and time as the console's
// do, and count towards the log's bounds: a flood of them is cycled away
// like request lines.
TEST_F(XixlogTest, PutWritesStampedLinesThatCount)
{
    start();
    open_args a;
    a.when = "lines";
    a.lines = "2";
    smt_qid q = open_log(a);
    for (const char *text : {"first", "second"})
        EXPECT_EQ(send_xixlog_put(&q, nullptr, nullptr, nullptr, nullptr, 0, text), 0);
    run();
    // The bound is 2 and must be exceeded, so the check leaves the log alone until the third line.
    minute_check(q); // two lines: not past the bound
    EXPECT_FALSE(exists(dir + "/ac261212.log"));
    // The clock moves on before the third line, which shows that each plain line carries its own
    // time.
    g_time = 13460700;
    EXPECT_EQ(send_xixlog_put(&q, nullptr, nullptr, nullptr, nullptr, 0, "third"), 0);
    run();
    minute_check(q);
    EXPECT_EQ(read_file(dir + "/ac261212.log"), "2026/12/12 13:45:06: first\n"
                                                "2026/12/12 13:45:06: second\n"
                                                "2026/12/12 13:46:07: third\n");
    EXPECT_EQ(read_file(dir + "/access.log"), "");

    // By size: 100-byte lines past one kilobyte.
    open_args b;
    b.file = "jxweb.log";
    b.when = "size";
    b.size = "1";
    b.arg = "jw%yy%mm%dd.log";
    q = open_log(b);
    // The stamp "2026/12/12 13:45:06: " takes 21 bytes and the line feed one, so 78 more make a
    // line of 100 bytes.
    const std::string text(100 - 22, 'x');
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(send_xixlog_put(&q, nullptr, nullptr, nullptr, nullptr, 0, text.c_str()), 0);
    run();
    minute_check(q);
    EXPECT_FALSE(exists(dir + "/jw261212.log")); // 1100 bytes: 1 whole kilobyte
    // Ten more lines make 2100 bytes, which is 2 whole kilobytes and so more than the bound of 1.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(send_xixlog_put(&q, nullptr, nullptr, nullptr, nullptr, 0, text.c_str()), 0);
    run();
    minute_check(q);
    ASSERT_TRUE(exists(dir + "/jw261212.log"));
    EXPECT_EQ(read_file(dir + "/jw261212.log").size(), 2100u);
    EXPECT_EQ(read_file(dir + "/jxweb.log"), "");
}

// ---------------------------------------------------------------- cycling

TEST_F(XixlogTest, SizeCycleAtTheFirstCheckPast2048Bytes)
{
    start();
    open_args a;
    a.when = "size";
    a.size = "1";
    // The format has no field in it, so each request writes the same 99 letters and a line feed.
    a.format = std::string(99, 'x'); // 100-byte lines
    smt_qid q = open_log(a);
    for (int i = 0; i < 20; ++i)
        log(q, {});
    minute_check(q); // 2000 bytes: 1 whole kilobyte
    EXPECT_FALSE(exists(dir + "/ac261212.log"));
    for (int i = 0; i < 5; ++i)
        log(q, {});
    minute_check(q); // 2500 bytes: 2 kilobytes
    ASSERT_TRUE(exists(dir + "/ac261212.log"));
    EXPECT_EQ(read_file(dir + "/ac261212.log").size(), 2500u);
    EXPECT_EQ(read_file(dir + "/access.log"), "");
    // The new log starts from nothing: one line makes 100 bytes, and the size counted for the old
    // log is gone.
    log(q, {});
    EXPECT_EQ(read_file(dir + "/access.log").size(), 100u);
}

TEST_F(XixlogTest, LineCycleAndUniqueTargets)
{
    start();
    open_args a;
    a.when = "lines";
    a.lines = "2";
    a.format = "$(status)";
    smt_qid q = open_log(a);
    // Each round cycles three lines on the same date, so each wants the name ac261212.log. The
    // first takes it, and the later ones get _000 and _001 added so that no older log is
    // overwritten.
    for (int round = 0; round < 3; ++round) {
        log(q, {});
        log(q, {});
        minute_check(q); // two lines: not above the limit
        log(q, {});
        minute_check(q);
    }
    EXPECT_EQ(read_file(dir + "/ac261212.log"), "200\n200\n200\n");
    EXPECT_EQ(read_file(dir + "/ac261212.log_000"), "200\n200\n200\n");
    EXPECT_EQ(read_file(dir + "/ac261212.log_001"), "200\n200\n200\n");
    EXPECT_EQ(read_file(dir + "/access.log"), "");
}

TEST_F(XixlogTest, StartupCycleAtEveryOpen)
{
    start();
    open_args a;
    a.when = "startup";
    a.format = "$(status)";
    {
        // The stream lives in a block of its own so that the text is in the file before the log is
        // opened.
        std::ofstream(dir + "/access.log") << "old\n";
    }
    // The cycle happens in the open itself, with no minute check: the text left by an earlier run
    // is moved away and the log starts empty.
    smt_qid q = open_log(a);
    EXPECT_EQ(read_file(dir + "/ac261212.log"), "old\n");
    EXPECT_EQ(read_file(dir + "/access.log"), "");
    log(q, {});
    EXPECT_EQ(send_xixlog_close(&q, nullptr, nullptr, nullptr, nullptr, 0), 0);
    run();
    // Opened a second time on the same date, the log cycles again, and its line goes to a name
    // with _000 because the first name is taken.
    open_log(a);
    EXPECT_EQ(read_file(dir + "/ac261212.log_000"), "200\n");
    EXPECT_EQ(read_file(dir + "/access.log"), "");
}

TEST_F(XixlogTest, DailyCycleTakesTheNewDate)
{
    start();
    open_args a;
    a.when = "daily";
    a.format = "$(status)";
    // 23:59:00, a minute before the default cycle time of 00:00, so the first check finds nothing
    // due.
    g_time = 23590000;
    smt_qid q = open_log(a);
    log(q, {});
    minute_check(q);
    EXPECT_FALSE(exists(dir + "/ac261212.log"));
    g_date = 20261213;
    g_time = 30000; // 00:00:03
    minute_check(q);
    // The old log is named after the day on which it is cycled, the 13th, although its line was
    // written on the 12th.
    EXPECT_EQ(read_file(dir + "/ac261213.log"), "200\n");
    EXPECT_EQ(read_file(dir + "/access.log"), "");
}

// One dated cycle as three moments: the opening, a check that must leave the log alone and a check
// that must cycle it. Times are in the test clock's form, so 300000 is 00:30:00 and 0 is midnight.
struct timer_case {
    const char *when;
    const char *time;
    const char *day;
    long open_date, open_time;   // when the log is opened
    long quiet_date, quiet_time; // a check just before the cycle is due
    long due_date, due_time;     // the first check when it is due
};

TEST_F(XixlogTest, DatedCyclesFallDue)
{
    // The next due time is reckoned from the opening. Opened at 13:45:06, an hourly log with
    // "00:30" falls due at 14:30:00; opened at 23:45, at 00:30 the next day. A log opened exactly
    // at its daily time waits a full day. A day of 31 falls on the month's last day, here 28
    // February 2027.
    const timer_case cases[] = {
        {"hourly", "00:30", "0", 20261212, 13450600, 20261212, 14290000, 20261212, 14300000},
        {"hourly", "00:30", "0", 20261212, 23450000, 20261212, 23590000, 20261213, 300000},
        {"daily", "06:00", "0", 20261212, 5000000, 20261212, 5595900, 20261212, 6000000},
        {"daily", "06:00", "0", 20261212, 6000000, 20261213, 5590000, 20261213, 6000000},
        {"weekly", "00:00", "0", 20261212, 13450600, 20261212, 23595900, 20261213, 0}, // Saturday -> Sunday
        {"weekly", "12:00", "6", 20261212, 13000000, 20261219, 11590000, 20261219, 12000000},
        {"monthly", "00:00", "31", 20270210, 0, 20270227, 23590000, 20270228, 0}, // February's last day
        {"monthly", "00:00", "1", 20261212, 13450600, 20261231, 23590000, 20270101, 0},
    };
    start();
    for (const timer_case &c : cases) {
        const int n = static_cast<int>(&c - cases);
        SCOPED_TRACE(n);
        open_args a;
        a.when = c.when;
        a.time = c.time;
        a.day = c.day;
        a.file = "t" + std::to_string(n) + ".log";
        // With a four-digit year the expanded name holds the same digits as due_date, so the
        // expected name can be made from the number.
        a.arg = "t" + std::to_string(n) + "_%yyyy%mm%dd.log";
        a.format = "$(status)";
        // The clock is set before the open, because the first due time depends on it.
        g_date = c.open_date;
        g_time = c.open_time;
        smt_qid q = open_log(a);
        log(q, {});
        g_date = c.quiet_date;
        g_time = c.quiet_time;
        minute_check(q);
        // The line is still in the log, so nothing was cycled before its time.
        EXPECT_EQ(read_file(dir + "/" + a.file), "200\n");
        g_date = c.due_date;
        g_time = c.due_time;
        minute_check(q);
        EXPECT_EQ(read_file(dir + "/t" + std::to_string(n) + "_" + std::to_string(c.due_date) + ".log"),
                  "200\n");
        EXPECT_EQ(read_file(dir + "/" + a.file), "");
    }
}

TEST_F(XixlogTest, MoveClearAndClose)
{
    start();
    std::string archive = dir + "/archive";
    ASSERT_EQ(mkdir(archive.c_str(), 0700), 0);
    open_args a;
    a.when = "lines";
    a.how = "move";
    a.arg = archive;
    a.format = "$(status)";
    smt_qid q = open_log(a);
    log(q, {});
    minute_check(q); // an absolute log path stays where it is, under a free name
    EXPECT_EQ(read_file(dir + "/access.log_000"), "200\n");
    EXPECT_EQ(read_file(dir + "/access.log"), "");

    log(q, {});
    // Clearing empties the log in place; the line before it is dropped and not kept under another
    // name.
    EXPECT_EQ(send_xixlog_clear(&q, nullptr, nullptr, nullptr, nullptr, 0), 0);
    run();
    EXPECT_EQ(read_file(dir + "/access.log"), "");

    EXPECT_EQ(send_xixlog_close(&q, nullptr, nullptr, nullptr, nullptr, 0), 0);
    run();
    log(q, {}); // closed: dropped
    EXPECT_EQ(read_file(dir + "/access.log"), "");
    a.how = "rename";
    // The same thread takes a new OPEN after a close and writes again. The line dropped while the
    // log was closed does not come back.
    open_log(a);
    log(q, {});
    EXPECT_EQ(read_file(dir + "/access.log"), "200\n");
}

TEST_F(XixlogTest, ConcatAppendsAndEmptiesTheLog)
{
    start();
    {
        std::ofstream(dir + "/archive.log") << "earlier\n";
    }
    open_args a;
    a.when = "lines";
    a.how = "concat";
    // The old content is added to the end of this file, so "earlier" must still stand in front of
    // it.
    a.arg = dir + "/archive.log";
    a.format = "$(status)";
    smt_qid q = open_log(a);
    log(q, {});
    minute_check(q);
    EXPECT_EQ(read_file(dir + "/archive.log"), "earlier\n200\n");
    EXPECT_EQ(read_file(dir + "/access.log"), "");
}

// The program gets the old log as one argument although its path holds a
// blank, and finds the whole content although the log restarts at once.
TEST_F(XixlogTest, ProcessRunsTheProgramWithoutAShell)
{
    start();
    std::string logs = dir + "/my logs";
    ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
    open_args a;
    a.dir = logs;
    a.when = "lines";
    a.how = "process";
    // %f stands for the path of the old log after it got a free name, here access.log_000, and the
    // date codes are filled in as in a file name. With a shell, or a split after filling in, the
    // blank in "my logs" would make two arguments of the path.
    a.arg = "cp %f " + dir + "/copy%yy%mm%dd.log";
    a.format = "$(status)";
    smt_qid q = open_log(a);
    log(q, {});
    minute_check(q);
    std::string copy = dir + "/copy261212.log";
    // The program runs beside the kernel, so the copy may appear later than the check. The wait
    // lasts up to three seconds, 300 times 10 ms.
    for (int i = 0; i < 300 && read_file(copy).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(copy), "200\n");
    // The old log stays after the program has been given its path; removing it is left to the
    // program.
    EXPECT_EQ(read_file(logs + "/access.log_000"), "200\n");
    EXPECT_EQ(read_file(logs + "/access.log"), "");
    EXPECT_TRUE(errors().empty());
}

TEST_F(XixlogTest, ProcessThatCannotStartIsReported)
{
    start();
    open_args a;
    a.when = "lines";
    a.how = "process";
    a.arg = "/nonexistent/archiver %f";
    a.format = "$(status)";
    smt_qid q = open_log(a);
    log(q, {});
    minute_check(q);
    // A failed start gives two errors, of which the test pins down the first. The old log is kept
    // under its free name and the new one is open, so no line is lost with the failure.
    ASSERT_EQ(errors().size(), 2u);
    EXPECT_EQ(errors()[0], "Can't run '/nonexistent/archiver " + dir + "/access.log_000'");
    EXPECT_EQ(read_file(dir + "/access.log_000"), "200\n");
    EXPECT_EQ(read_file(dir + "/access.log"), "");
}

// ----------------------------------------------------------------- errors

TEST_F(XixlogTest, InvalidCycleConditionLeavesTheLogClosed)
{
    start();
    open_args a;
    a.when = "sometimes";
    smt_qid q = open_log(a);
    // The log was never opened, so this line is dropped and the file is not even created.
    log(q, {});
    EXPECT_FALSE(exists(dir + "/access.log"));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], "Invalid cycle condition: sometimes");

    // A number gets past the check of the condition, so the error that follows is about the
    // method.
    a.when = "2";
    a.how = "shred";
    open_log(a);
    ASSERT_EQ(errors().size(), 2u);
    EXPECT_EQ(errors()[1], "Invalid cycle method: shred");
}

TEST_F(XixlogTest, RenameOntoItselfIsRefused)
{
    start();
    open_args a;
    a.when = "lines";
    a.arg = "access.log";
    a.format = "$(status)";
    smt_qid q = open_log(a);
    log(q, {});
    minute_check(q);
    ASSERT_FALSE(errors().empty());
    // The cycle argument names the log itself. The rename is refused and the log goes on with its
    // content, so the next line is added after the first.
    EXPECT_EQ(errors()[0], "Can't rename '" + dir + "/access.log' to '" + dir + "/access.log'");
    log(q, {});
    EXPECT_EQ(read_file(dir + "/access.log"), "200\n200\n");
}

// A renamed log stays in the log directory: a cycle argument that would
// lead out of it is refused with a line, and its last part names the old
// log there.  The console's cycle takes the same rule.
TEST_F(XixlogTest, RenameStaysInTheLogDirectory)
{
    start();
    const struct {
        const char *arg;
        const char *kept_as; // in the log directory
        bool refused;
    } cases[] = {
        {"..ac%yy%mm%dd.log", "..ac261212.log", false},
        {"../ac%yy%mm%dd.log", "ac261212.log", true},
        {"old/../../er%yy%mm%dd.log", "er261212.log", true},
        {"/nonexistent/jw%yy%mm%dd.log", "jw261212.log", true},
    };
    open_args a;
    a.when = "startup";
    a.format = "$(status)";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arg);
        {
            // The argument itself is the content, so the kept file shows which case it came from.
            std::ofstream(dir + "/access.log") << c.arg << "\n";
        }
        // Errors of earlier cases are still in the list, so the case looks at what was added.
        const std::size_t errors_before = errors().size();
        a.arg = c.arg;
        smt_qid q = open_log(a);
        EXPECT_EQ(read_file(dir + "/" + c.kept_as), std::string(c.arg) + "\n");
        const std::vector<std::string> said = errors();
        if (c.refused) {
            ASSERT_EQ(said.size(), errors_before + 1);
            // The message names the new target with its date codes as written, for example
            // ac%yy%mm%dd.log, while the file has them filled in.
            EXPECT_EQ(said.back(), "Cycle argument '" + std::string(c.arg) +
                                       "' of access.log leads out of the log directory; cycled as '" +
                                       xixlog_rename_name(c.arg) + "' there");
        } else {
            EXPECT_EQ(said.size(), errors_before);
        }
        // Closed so that the next case opens the log anew, which is when a "startup" log cycles.
        EXPECT_EQ(send_xixlog_close(&q, nullptr, nullptr, nullptr, nullptr, 0), 0);
        run();
    }
    // The directory above must not have received the log that "../ac%yy%mm%dd.log" asked for.
    EXPECT_FALSE(exists(std::filesystem::path(dir).parent_path().string() + "/ac261212.log"));
    bool refused = false;
    // With ".." no last part is left to use as a name, so the result is empty. A path into a
    // subdirectory does not lead out and is returned unchanged.
    EXPECT_EQ(xixlog_rename_name("..", &refused), "");
    EXPECT_TRUE(refused);
    EXPECT_EQ(xixlog_rename_name("archive/co%yy%mm%dd.log", &refused), "archive/co%yy%mm%dd.log");
    EXPECT_FALSE(refused);
}

// ----------------------------------------------------------- name lookups

TEST_F(XixlogTest, HostNameFromTheDnsAgent)
{
    // Declared before start(), so that the agent is there when the log agent comes to ask it.
    declare_stand_in("smtrdns", {"GET_HOST_NAME"});
    g_dns_answer = "client.example.org";
    start();
    open_args a;
    a.format = "$(client) $(ipcli) $(status)";
    a.translate = 1;
    smt_qid q = open_log(a);
    log(q, {});
    log_args second;
    second.status = "404";
    log(q, second);
    // $(client) shows the name found and $(ipcli) keeps the address beside it.
    EXPECT_EQ(read_file(dir + "/access.log"), "client.example.org 192.0.2.7 200\n"
                                              "client.example.org 192.0.2.7 404\n");
    int lookups = 0;
    for (const received &r : g_received)
        if (r.event == "GET_HOST_NAME") {
            ++lookups;
            EXPECT_EQ(r.text, "192.0.2.7");
        }
    // Two lines from one address make two requests: the log agent asks again for each line.
    EXPECT_EQ(lookups, 2);
}

// Lines that arrive while a name is looked up wait and keep their order.
TEST_F(XixlogTest, EventsWaitForTheLookup)
{
    declare_stand_in("smtrdns", {"GET_HOST_NAME"});
    start();
    open_args a;
    a.format = "$(client) $(status)";
    a.translate = 1;
    smt_qid q = open_log(a);
    log_args first, second;
    second.status = "404";
    send_xixlog_log(&q, nullptr, nullptr, nullptr, nullptr, 0, first.client.c_str(), "", "", "", "", "", "",
                    "200", 0, 0, 0, "", "", "", "", "");
    send_xixlog_put(&q, nullptr, nullptr, nullptr, nullptr, 0, "plain");
    send_xixlog_log(&q, nullptr, nullptr, nullptr, nullptr, 0, second.client.c_str(), "", "", "", "", "", "",
                    "404", 0, 0, 0, "", "", "", "", "");
    run();
    EXPECT_EQ(read_file(dir + "/access.log"), "192.0.2.7 200\n2026/12/12 13:45:06: plain\n192.0.2.7 404\n");
}

TEST_F(XixlogTest, NoLookupWithoutClientFieldOrDnsAgent)
{
    declare_stand_in("smtrdns", {"GET_HOST_NAME"});
    g_dns_answer = "client.example.org";
    start();
    open_args a;
    // $(client) is the field that needs a name. Without it in the format no lookup is made,
    // although translation is on and the agent could answer.
    a.format = "$(ipcli) $(status)";
    a.translate = 1;
    smt_qid q = open_log(a);
    log(q, {});
    EXPECT_EQ(read_file(dir + "/access.log"), "192.0.2.7 200\n");
    for (const received &r : g_received)
        EXPECT_NE(r.event, "GET_HOST_NAME");
}

TEST_F(XixlogTest, AddressLoggedWhenNoNameIsFound)
{
    // No DNS agent is declared here, so the line must not wait for an answer that cannot come.
    start();
    open_args a;
    a.format = "$(client) $(status)";
    a.translate = 1;
    smt_qid q = open_log(a);
    log(q, {});
    log(q, {});
    EXPECT_EQ(read_file(dir + "/access.log"), "192.0.2.7 200\n192.0.2.7 200\n");
}

// ---------------------------------------------------------------- messages

TEST(XixlogMessages, LogRoundTrip)
{
    unsigned char *body = nullptr;
    // The encoder allocates the body and returns its size; the test owns it and gives it back with
    // jx_free at the end.
    std::size_t size = encode_xixlog_log(&body, "1.2.3.4", "5.6.7.8", "u", "http", "GET / HTTP/1.0", "q=1",
                                         "GET", "200", 1, 2, 3, "ref", "agent", "from", "/f", "vh");
    ASSERT_GT(size, 0u);
    xixlog_log_msg *msg = nullptr;
    ASSERT_EQ(decode_xixlog_log(body, size, &msg), 0);
    EXPECT_STREQ(msg->client_addr, "1.2.3.4");
    EXPECT_STREQ(msg->request, "GET / HTTP/1.0");
    EXPECT_EQ(msg->recd, 1u);
    EXPECT_EQ(msg->sent, 2u);
    EXPECT_EQ(msg->duration, 3u);
    EXPECT_STREQ(msg->vhost, "vh");
    // Freeing also sets the pointer to null, so the failed decode below starts from null and must
    // leave it so.
    free_xixlog_log(&msg);
    EXPECT_EQ(msg, nullptr);
    // One byte short, the body no longer holds the last text whole. The decoder must refuse the
    // record and not hand out a part of it.
    EXPECT_EQ(decode_xixlog_log(body, size - 1, &msg), -1);
    EXPECT_EQ(msg, nullptr);
    jx_free(body);
}

} // namespace

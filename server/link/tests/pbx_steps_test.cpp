// The PBX conversation agents (version request, configuration read and
// write, protocol-2 switch) against a scripted framer thread "local" that
// plays a small PBX, with the real job manager running the steps.
#include "server/base/scron.h"
#include "server/base/tools.h"
#include "server/codec/pbx_frame.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/tests/probe.h"
#include "server/link/framermsg.h"
#include "server/link/job_bill.h"
#include "server/link/job_callerlist.h"
#include "server/link/job_rvd.h"
#include "server/link/job_set_r.h"
#include "server/link/job_set_w.h"
#include "server/link/joblib.h"
#include "server/link/jxframer.h"
#include "server/link/jxjob.h"
#include "server/link/jxprotswitch.h"
#include "server/pbxdata/billpool.h"
#include "server/pbxdata/billpool_manager.h"
#include "server/pbxdata/cfgdata.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_models.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_strtab.h"
#include "server/settings/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

using bytes = std::vector<std::uint8_t>;
// An access code as a PBX configuration holds it: digits and a closing zero.
const bytes kAccessCode = {'1', '2', '3', '4', 0};

// ------------------------------------------------------------ fake framer

struct request {
    // One event as the fake framer received it. opcode and value stay -1 for an event without a
    // decodable write body, which lets events() and count() tell it from a frame with opcode 0.
    std::string event;
    int opcode = -1;
    int value = -1;
    bytes data;
    std::string text; // COMMAND
};

// What the scripted PBX gives back for one WRITE. With kind none nothing is sent, so the asking
// step goes on waiting; the cancel tests need that. In a frame of configuration records, value is
// the number of records the frame claims to hold.
struct reply {
    enum kind_t { none, read_ok, timeout, connect_state, device_error } kind = none;
    int opcode = 0;
    int value = 1;
    bytes data;
};

// Leaves value at its default of 1, so a test that needs another value has to build the reply
// itself.
reply answer_of(reply::kind_t kind, int opcode = 0, bytes data = {})
{
    reply r;
    r.kind = kind;
    r.opcode = opcode;
    r.data = std::move(data);
    return r;
}

// Makes a log entry that did not come through the framer, such as the DISCONNECT of the cancel
// test. Its opcode stays -1.
request named(const char *event)
{
    request r;
    r.event = event;
    return r;
}

// The log of received events in order of arrival. Tests clear it between cases, because count()
// looks at the whole log.
std::vector<request> g_requests;
// The script that answers WRITE events. While it is empty, writes are logged but get no answer. It
// often captures locals of a test by reference, so it has to be replaced before those locals end
// and another write arrives.
std::function<reply(const request &)> g_answer;
// The queue that sent the latest event. A test uses it to reach the thread of a running step, for
// instance to deliver a TIME_ALARM without waiting for a real timer.
smt_qid g_last_sender{0, 0};

// Handler of the fake framer thread. It logs each event and then answers at once: BREAK and
// COMMAND with a fixed confirmation, WRITE with what g_answer returns. Other events, among them
// WRITE_NO_RESPONSE, WRITE_CTI and the PROT2 results, are logged without an answer.
void framer_take(smt_thread *thread, int)
{
    const smt_event *e = thread->event;
    request r;
    r.event = e->name;
    g_last_sender = e->sender;
    if (r.event == "COMMAND") {
        // The decoder allocates the message, so the text is copied into the log entry before the
        // message is freed.
        framer_text_msg *m = nullptr;
        if (decode_framer_text(e->body, e->body_size, &m) == 0) {
            r.text = m->text;
            free_framer_text(&m);
        }
    } else if (r.event != "RESET_BLOCKNUM") {
        // When the body does not decode, opcode and value keep their -1 and the event is still
        // logged by its name.
        framer_write_msg *m = nullptr;
        if (decode_framer_write(e->body, e->body_size, &m) == 0) {
            r.opcode = m->opcode;
            r.value = m->value;
            r.data.assign(m->data, m->data + m->size);
            free_framer_write(&m);
        }
    }
    // Logged before any answer is chosen, so a request that the script leaves unanswered can be
    // counted too.
    g_requests.push_back(r);
    const smt_qid self = thread->queue->qid;
    if (r.event == "BREAK") {
        smt_send_event(&e->sender, &self, "FRAMER_BREAK_CONF", nullptr, 0, nullptr, nullptr, nullptr, 0);
        return;
    }
    if (r.event == "COMMAND") {
        smt_send_event(&e->sender, &self, "FRAMER_COMMAND_OK", nullptr, 0, nullptr, nullptr, nullptr, 0);
        return;
    }
    if (r.event != "WRITE" || !g_answer)
        return;
    // The reply kind selects the event that goes back to the sender. For none no branch matches
    // and the sender hears nothing.
    const reply a = g_answer(r);
    if (a.kind == reply::read_ok)
        send_framer_read_ok(&e->sender, &self, nullptr, nullptr, nullptr, 0,
                            static_cast<std::uint8_t>(a.opcode), static_cast<std::uint8_t>(a.value),
                            static_cast<std::uint16_t>(a.data.size()), a.data.data());
    else if (a.kind == reply::timeout)
        smt_send_event(&e->sender, &self, "FRAMER_TIMEOUT", nullptr, 0, nullptr, nullptr, nullptr, 0);
    else if (a.kind == reply::connect_state)
        send_framer_connect_state(&e->sender, &self, nullptr, nullptr, nullptr, 0, 2, 0, 0);
    else if (a.kind == reply::device_error)
        smt_send_event(&e->sender, &self, "FRAMER_DEVICE_ERROR", nullptr, 0, nullptr, nullptr, nullptr, 0);
}

// Sets up the thread "local" of class "jxframer", which takes the place of the real framer. An
// event that a test wants to see in g_requests needs its name in this list.
void declare_fake_framer()
{
    std::vector<smt_method_entry> methods;
    for (const char *name :
         {"WRITE", "WRITE_NO_RESPONSE", "WRITE_CTI", "BREAK", "RESET_BLOCKNUM", "COMMAND", "PROT2_OK",
          "PROT2_ERROR", "PROT2_FATAL_ERROR", "PROT2_PROBE", "PROT2_RECEIVE_TIMEOUT"})
        methods.push_back({name, 0, 100});
    methods.push_back({"SHUTDOWN", SMT_DROP_EVENT, 255});
    smt_declare_handler("jxframer", 100, 0, 1, methods, framer_take);
    smt_create_thread("jxframer", "local");
}

// ---------------------------------------------------------- a small PBX

bytes text_bytes(const std::string &s)
{
    return bytes(s.begin(), s.end());
}

// Builds one configuration record: a length byte, group, subgroup, the index with its low byte
// first, then the data. The length counts the four key bytes and the data but not itself.
// record(2, 0, 300, six bytes) starts with 10, 2, 0, 0x2C, 1, as 300 is 0x12C. The length is a
// single byte, so the data may have at most 251 bytes.
bytes record(int group, int subgroup, int index, const bytes &data)
{
    bytes r = {static_cast<std::uint8_t>(data.size() + 4), static_cast<std::uint8_t>(group),
               static_cast<std::uint8_t>(subgroup), static_cast<std::uint8_t>(index & 0xFF),
               static_cast<std::uint8_t>(index >> 8)};
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

// value is the record count the frame claims. It is kept apart from the data so that a test can
// make the two disagree.
struct record_frame {
    int value;
    bytes data;
};

// A scripted PBX that g_answer calls for each WRITE. It keeps state across requests: listing is
// used up frame by frame and listing_requests counts up, so a test that reads a second time from
// the same object has to fill listing again and set listing_requests back to 0.
struct fake_pbx {
    std::string fields; // version text after the five leading bytes
    bytes modules = {4, 10, 11, 12};
    std::deque<record_frame> listing;
    int listing_requests = 0;
    std::vector<bytes> written; // data of the write frames received
    // Opcode of the answer to a write frame. The normal 1 accepts it; tests put another opcode
    // here to have the write fail.
    int write_answer = 1;
    std::function<void()> on_write; // runs when a write frame arrives

    // Chooses the answer by the opcode of the request. The two listing opcodes and the two write
    // opcodes are handled alike, so a test that cares which one was used has to look it up in
    // g_requests.
    reply operator()(const request &r)
    {
        auto ok = [](int opcode, bytes data, int value = 1) {
            return reply{reply::read_ok, opcode, value, data};
        };
        switch (r.opcode) {
        case 0x20: {
            // Five leading bytes stand before the version text; rvd_version_fields skips them.
            bytes data = {0, 0, 0, 0, 0};
            const bytes text = text_bytes(fields);
            data.insert(data.end(), text.begin(), text.end());
            return ok(0x20, data);
        }
        case 66:
            return ok(66, modules);
        case 16:
        case 30:
            // The first request starts the listing, the second gets the count.
            if (listing_requests++ == 0)
                return ok(16, record(9, 9, 9, {1}), 1);
            // The count is the number of frames in the listing, not of records: two frames holding
            // four records are announced as 2. Just the low byte is filled in, which is enough for
            // up to 255 frames.
            return ok(16, {4, 0, 0, static_cast<std::uint8_t>(listing.size()), 0});
        case 1:
            // Opcode 1 acknowledges the previous frame and asks for the next. Once the listing is
            // used up, opcode 18 tells the reader that it has ended.
            if (listing.empty())
                return ok(18, {0});
            {
                // Copied out first, because pop_front destroys the element.
                record_frame f = listing.front();
                listing.pop_front();
                return ok(16, f.data, f.value);
            }
        case 17:
        case 26:
            // Stored before on_write runs, and on_write runs before the answer goes out. A hook
            // can therefore change the pool at a moment when the frame is packed but not yet
            // accepted.
            written.push_back(r.data);
            if (on_write)
                on_write();
            return ok(write_answer, {0});
        // Other requests, such as the confirmations 0x23 and 36 and the end requests 18 and 31,
        // are simply accepted.
        default:
            return ok(1, {0});
        }
    }
};

// A model of the running edition with its firmware range.
bool valid_model(std::string *id, int *oldest, int *newest, int *type)
{
    // Takes the first table entry that suits; the table ends at a null model_id. The output
    // parameters are set on success and left alone otherwise.
    for (int i = 0; pbx_model_table[i].model_id; ++i) {
        int t = pbx_model_table[i].model_type;
        // Skips a name that looks up to a different type than its own entry, and a type that has
        // no display name in the running edition.
        if (pbx_model_by_name(pbx_model_table[i].model_id) != t || !pbx_model_display_name(oem_variant, t))
            continue;
        int hi = pbx_firmware_latest_major(oem_variant, t, 1);
        int lo = pbx_firmware_oldest_major(oem_variant, t);
        // Without a positive range there would be no newest version to report, and the tests need
        // one: newest has to be accepted and newest + 1 refused.
        if (hi <= 0 || hi < lo || lo <= 0)
            continue;
        *id = pbx_model_table[i].model_id;
        *oldest = lo;
        *newest = hi;
        *type = t;
        return true;
    }
    return false;
}

// --------------------------------------------------------------- fixture

class PbxSteps : public ::testing::Test
{
  protected:
    std::filesystem::path root;
    // Belongs to cfg_pools and is freed together with it in TearDown.
    cfg_pool *local = nullptr;
    fake_pbx pbx;
    std::string model;
    int oldest = 0, newest = 0, type = 0;
    // The number the job manager will give to the next job, counted from 0 for each test. job()
    // keeps it in step; a test that calls job_request itself does not advance it and has to look
    // up its job by number.
    int next_nr = 0;

    // Brings up a complete small server: settings in a directory of its own, one pool, the kernel,
    // the fake framer and the agents under test. The fake framer and the agents are declared after
    // smt_init, and the closing run() works off the events of the start before a test begins.
    void SetUp() override
    {
        jx_console_set_echo(false);
        // mkdtemp writes the directory name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/jx-pbxsteps-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        ini_load((root / "jxsock.ini").c_str());
        ASSERT_TRUE(valid_model(&model, &oldest, &newest, &type));
        // Model, protocol 21, newest firmware, two access codes and two keyword fields, parted by
        // tabs. A single space as access code means that the PBX has none, so the read jobs pass
        // the code check without a stored code.
        pbx.fields = model + "\t21\t" + std::to_string(newest) + "\t \t \tM=1;R=7\tG=0";
        cfg_pools = cfgpool_manager_new();
        local = cfgpool_manager_add(cfg_pools, "local", "admin", 0, 0);
        g_requests.clear();
        g_answer = [this](const request &r) { return pbx(r); };
        ASSERT_EQ(smt_init(), 0);
        declare_fake_framer();
        ASSERT_EQ(jxjob_init(), 0);
        ASSERT_EQ(job_rvd_init(), 0);
        ASSERT_EQ(job_set_r_init(), 0);
        ASSERT_EQ(job_set_w_init(), 0);
        run();
    }
    void TearDown() override
    {
        // The script captures the fixture, which is about to end, while g_answer lives on between
        // tests.
        g_answer = nullptr;
        job_agent_registry_clear();
        // The kernel ends before the configuration pools go, so no step can still be working on
        // them.
        smt_term();
        cfgpool_manager_free(cfg_pools);
        cfg_pools = nullptr;
        ini_free();
        std::filesystem::remove_all(root);
        jx_console_set_echo(true);
    }
    // Runs the kernel until it is idle. Two steps in a row without work are needed to stop, so a
    // single idle step does not end the loop. Events that a test wants handled have to be sent
    // before this call.
    static void run()
    {
        while (smt_step() == 1 || smt_step() == 1) {
        }
    }
    // Creates a job from the given steps, runs the kernel until it is idle and returns the job.
    // Two steps give: create num="2" job1="..." job2="...". The step texts must not contain double
    // quotes. A job that waits for an unanswered request is returned unfinished.
    const job_record *job(std::initializer_list<std::string> steps)
    {
        std::string create = "create num=\"" + std::to_string(steps.size()) + "\"";
        int i = 0;
        for (const std::string &s : steps)
            create += " job" + std::to_string(++i) + "=\"" + s + "\"";
        job_request(nullptr, create.c_str());
        run();
        // The lookup relies on the job manager counting from 0. Each call uses up one number, even
        // when no job is found under it.
        return job_find(next_nr++);
    }
    static std::string value(const job_record *j, const char *key)
    {
        auto it = j->values.find(key);
        return it == j->values.end() ? "<none>" : it->second;
    }
    // Counts the logged events of this name. With an opcode of 0 or more that has to match as
    // well; the default -1 accepts any.
    static int count(const char *event, int opcode = -1)
    {
        int n = 0;
        for (const request &r : g_requests)
            n += r.event == event && (opcode < 0 || r.opcode == opcode);
        return n;
    }
    void add(int g, int s, int i, const bytes &data, std::uint8_t flags)
    {
        cfgp_set_data(local, g, s, i, static_cast<int>(data.size()), data.data());
        // Set after the data and directly, so the element has exactly these flags, whatever
        // storing the data did to them.
        cfgp_find(local, g, s, i)->flags = flags;
    }
};

// ---------------------------------------------------------------- job_rvd

TEST(VersionData, FieldsSplitAtRunsOfTabs)
{
    // Several tabs in a row separate like one: "M", two tabs and "21" give two fields. The rows
    // that end in a tab pin down an uneven rule: after the second tab a field of four blanks is
    // added, after the third nothing.
    struct {
        const char *text;
        std::vector<std::string> fields;
    } cases[] = {
        {"M\t21\t44\t1234\t \tM=1;R=7\tG=1", {"M", "21", "44", "1234", " ", "M=1;R=7", "G=1"}},
        {"M\t\t21", {"M", "21"}},
        {"M\t21\t", {"M", "21", "    "}}, // ends right after the second TAB
        {"M\t21\t44\t", {"M", "21", "44"}},
        {"", {}},
    };
    for (const auto &c : cases) {
        // The five leading bytes are not text. Their values differ from tabs and letters, so they
        // would show up in the first field if they were not skipped.
        bytes data = {1, 2, 3, 4, 5};
        data.insert(data.end(), c.text, c.text + std::strlen(c.text));
        EXPECT_EQ(rvd_version_fields(data.data(), static_cast<int>(data.size())), c.fields) << c.text;
    }
    const bytes short_data = {1, 2, 3, 4, 5};
    EXPECT_TRUE(rvd_version_fields(short_data.data(), 5).empty());
}

TEST(VersionData, ModuleListsShortAndExtended)
{
    // The first byte counts the bytes of the list including itself, so {4, 7, 8, 9} holds three
    // modules and {1} none. If 255, 255 follows, the modules are two bytes each, low byte first:
    // {7, 255, 255, 0x34, 0x12, 0x02, 0x00} gives 0x1234 and 2.
    struct {
        bytes data;
        int ok;
        std::vector<int> modules;
    } cases[] = {
        {{4, 7, 8, 9}, 1, {7, 8, 9}},
        {{1}, 1, {}},
        {{7, 255, 255, 0x34, 0x12, 0x02, 0x00}, 1, {0x1234, 2}},
        {{2, 255, 255}, 1, {}},
        {{}, 0, {}},
        {{0}, 0, {}},
        {{17, 1, 2}, 0, {}},                // count above 16
        {{5, 1, 2}, 0, {}},                 // count longer than the data
        {{7, 255, 255, 0x34, 0x12}, 0, {}}, // second module missing
        {{32, 255, 255, 0, 0}, 0, {}},      // extended count above 31
    };
    for (const auto &c : cases) {
        std::vector<int> modules;
        EXPECT_EQ(rvd_module_list(c.data.data(), static_cast<int>(c.data.size()), &modules), c.ok);
        // The contents of the vector are compared for accepted lists only, so a refused list may
        // leave something in it.
        if (c.ok) {
            EXPECT_EQ(modules, c.modules);
        }
    }
}

TEST(VersionRequest, BlockLayout)
{
    // tm counts years from 1900 and months from 0, so 126 and 11 stand for December 2026, which
    // the block has to show as 26 and 12.
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 24;
    t.tm_hour = 13;
    t.tm_min = 5;
    t.tm_sec = 9;
    // Lets mktime decide on daylight saving time, so that converting the value back to local time
    // gives 13:05:09 again.
    t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);
    std::uint8_t b[18];
    ASSERT_EQ(job_version_request_block(b, nullptr, 16, nullptr, "-", nullptr, when), 12);
    // The first byte counts the eleven bytes after it. The second is the 16 passed in, a missing
    // code gives two zero bytes, and the time follows as year, month, day, hour, minute and
    // second.
    EXPECT_EQ(bytes(b, b + 12), (bytes{11, 16, 202, 0, 0, 26, 12, 24, 13, 5, 9, 0}));
    ASSERT_EQ(job_version_request_block(b, "1234", 17, "5678", "-", "12x4", when), 18);
    // A code is packed two digits to a byte, "1234" as 0x12, 0x34. The longer block has room for
    // three more codes at its end; "-" and "12x4", which are not four digits, are sent as 0xFF,
    // 0xFF.
    EXPECT_EQ(bytes(b, b + 5), (bytes{17, 17, 203, 0x12, 0x34}));
    EXPECT_EQ(bytes(b + 12, b + 18), (bytes{0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(PbxSteps, ReadJobFillsThePoolFromTheVersionAndListing)
{
    // The first frame joins three records, one of them without data, and claims 3 to match. The
    // second has a key and data made of small control values, which have to come through as
    // ordinary bytes. Together with the removal of element 50/0/0 this makes the four elements
    // counted below.
    pbx.listing = {{3,
                    [] {
                        bytes f = record(1, 2, 3, {0xAA});
                        bytes g = record(2, 0, 300, {1, 2, 3, 4, 5, 6});
                        bytes h = record(7, 1, 0, {});
                        f.insert(f.end(), g.begin(), g.end());
                        f.insert(f.end(), h.begin(), h.end());
                        return f;
                    }()},
                   {1, record(0x02, 0x03, 0x0C0D, {0x02, 0x03})}};
    add(50, 0, 0, {9}, 0); // gone after a read without update
    const job_record *j = job({"job_rvd 0 set_r", "job_set_r 0 local mask=255"});
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->state, JOB_DONE) << j->text_list;
    EXPECT_EQ(value(j, "pbx"), model);
    EXPECT_EQ(value(j, "pv"), "21");
    EXPECT_EQ(value(j, "gv"), std::to_string(newest));
    EXPECT_EQ(value(j, "kw_M"), "M=1");
    EXPECT_EQ(value(j, "kw_R"), "R=7");
    EXPECT_EQ(value(j, "kw_G"), "G=0");
    EXPECT_EQ(value(j, "mod_num"), "3");
    // Modules are numbered from 0, so mod_2 is the third and last of 10, 11, 12.
    EXPECT_EQ(value(j, "mod_2"), "12");
    EXPECT_EQ(value(j, "code1"), "<none>"); // access codes never enter the job
    EXPECT_EQ(count("WRITE", 66), 1);

    EXPECT_EQ(cfgp_count(local), 4);
    EXPECT_EQ(cfgp_find(local, 50, 0, 0), nullptr);
    ASSERT_NE(cfgp_find(local, 2, 0, 300), nullptr);
    EXPECT_EQ(cfgp_find(local, 2, 0, 300)->dl, 6);
    EXPECT_EQ(cfgp_find(local, 9, 9, 9), nullptr); // the trigger answer is not a listing
    ASSERT_NE(cfgp_find(local, 2, 3, 0x0C0D), nullptr);
    // Data that came from the PBX is equal to what the PBX holds, so nothing may be marked for
    // writing back.
    EXPECT_EQ(cfgp_is_dirty(local), 0);
    EXPECT_STREQ(local->model_id, model.c_str());
    EXPECT_EQ(local->fw_major, newest);
    // The major number comes from the third version field and the minor from the keyword R=7.
    EXPECT_EQ(local->fw_minor, 7);
    EXPECT_EQ(local->module_count, 3);
    EXPECT_EQ(local->module_ids[0], 10);
    // The id after the last module holds the marker CFGP_NO_MODULE, so the list can be read
    // without module_count.
    EXPECT_EQ(local->module_ids[3], CFGP_NO_MODULE);
    EXPECT_EQ(local->loaded, 1);
    EXPECT_EQ(local->locked, 1); // until the job's unlock step
    // Listing request with the mask, twice; end confirmation last.
    ASSERT_EQ(count("WRITE", 16), 2);
    EXPECT_EQ(g_requests.back().opcode, 36);
    for (const request &r : g_requests)
        if (r.opcode == 16) {
            // mask=255 appears as the fourth byte. Both requests carry the same data; the second
            // differs only in being answered with the count.
            EXPECT_EQ(r.data, (bytes{4, 0, 0, 255, 0}));
        }
}

TEST_F(PbxSteps, VersionDataRefusals)
{
    // Each row changes the version answer or the arguments of an otherwise good request and names
    // the error the step has to end with. The setup function gets the model and the newest major,
    // so the rows hold for whatever model valid_model picked.
    struct {
        const char *name;
        std::function<void(fake_pbx *, const std::string &model, int newest)> setup;
        const char *arguments;
        int error;
    } cases[] = {
        {"protocol 20", [](fake_pbx *p, const std::string &m, int) { p->fields = m + "\t20\t1"; }, "set_r",
         18},
        {"no protocol", [](fake_pbx *p, const std::string &m, int) { p->fields = m; }, "set_r", 18},
        {"unknown model",
         [](fake_pbx *p, const std::string &, int n) { p->fields = "NOSUCH\t21\t" + std::to_string(n); },
         "set_r", 12},
        {"firmware too new",
         [](fake_pbx *p, const std::string &m, int n) { p->fields = m + "\t21\t" + std::to_string(n + 1); },
         "set_r", 14},
        {"reset refused",
         [](fake_pbx *p, const std::string &m, int n) {
             p->fields = m + "\t21\t" + std::to_string(n) + "\t \t \tC=1";
         },
         "set_w reset", 22},
        {"no log buffer", [](fake_pbx *, const std::string &, int) {}, "log_query", 23},
        {"too short", [](fake_pbx *p, const std::string &, int) { p->fields = ""; }, "set_r", 6},
        {"firmware number past int", // must not wrap round to the newest major
         [](fake_pbx *p, const std::string &m, int n) {
             // 4294967296 is 2 to the power of 32. A conversion that kept just the low 32 bits
             // would see n, the newest major, and accept it; expected is the same error 14 as for
             // a version that is one too new.
             p->fields = m + "\t21\t" + std::to_string(4294967296LL + n);
         },
         "set_r", 14},
    };
    for (const auto &c : cases) {
        // A fresh PBX for each row, so nothing left by one row changes the next. The script holds
        // a reference to it and is therefore replaced at the start of the next row, before another
        // job runs.
        fake_pbx p;
        p.fields = pbx.fields;
        c.setup(&p, model, newest);
        g_answer = [&p](const request &r) { return p(r); };
        g_requests.clear();
        const job_record *j = job({"job_rvd 0 " + std::string(c.arguments)});
        ASSERT_NE(j, nullptr) << c.name;
        EXPECT_EQ(j->state, JOB_FAILED) << c.name;
        EXPECT_EQ(j->error_value, c.error) << c.name << " " << j->text_list;
        // A refusal has to end the conversation with one BREAK, so that the PBX does not go on
        // waiting for the confirmation 0x23.
        EXPECT_EQ(count("BREAK"), 1) << c.name;
        EXPECT_EQ(count("WRITE", 0x23), 0) << c.name; // no confirmation after a refusal
    }
    // Refusing answers and answers that do not fit.
    struct {
        // Opcodes 23 and 24 are the refusals of the PBX and give error 3, also without data. 0x41
        // is no answer to this request at all and gives 4.
        int opcode;
        bytes data;
        int error;
    } answers[] = {{23, {}, 3}, {24, {0, 1}, 3}, {0x41, {0}, 4}};
    for (const auto &a : answers) {
        g_answer = [&a](const request &) { return reply{reply::read_ok, a.opcode, 1, a.data}; };
        const job_record *j = job({"job_rvd 0 set_r"});
        EXPECT_EQ(j->error_value, a.error) << a.opcode;
    }
    g_answer = [](const request &) { return answer_of(reply::timeout); };
    const job_record *j = job({"job_rvd 0 set_r"});
    EXPECT_EQ(j->error_value, 2);
}

TEST_F(PbxSteps, AccessCodeCheck)
{
    // Stored scrambled, of any length the PBX allows; compared with code 1.
    char stored[64] = "123456";
    // Scrambles the whole buffer in place, as the setting is expected to hold the code in this
    // form and not as plain digits.
    scramble_code(stored, sizeof stored);
    ini_set("admin:pbx_code", stored);
    // The stored code has six digits. "1234" is its beginning and still has to be refused, so a
    // comparison of the first four digits would not pass. The single space is a PBX without a
    // code, which is accepted even though one is stored.
    struct {
        const char *code1;
        int error; // 0: accepted
    } cases[] = {{"123456", 0}, {"1234", 13}, {" ", 0}, {"654321", 13}};
    for (const auto &c : cases) {
        pbx.fields = model + "\t21\t" + std::to_string(newest) + "\t" + c.code1 + "\t \tM=0";
        g_requests.clear();
        const job_record *j = job({"job_rvd 0 set_r"});
        EXPECT_EQ(j->error_value, c.error) << c.code1;
        EXPECT_EQ(count("BREAK"), c.error ? 1 : 0) << c.code1;
        // The code must not turn up in the messages of the job. A blank occurs in ordinary text,
        // so the row without a code looks for a character that messages do not contain.
        EXPECT_EQ(j->text_list.find(c.code1[0] == ' ' ? "\x01" : c.code1), std::string::npos);
    }
    // Nothing stored: only a PBX without a code is served.
    ini_set("admin:pbx_code", "");
    pbx.fields = model + "\t21\t" + std::to_string(newest) + "\t1234\t \tM=0";
    EXPECT_EQ(job({"job_rvd 0 set_r"})->error_value, 13);
}

// Opcode 22 tells the step that the PBX is busy; it then waits for a timer and asks again. The
// test plays the timer, so no real time passes.
TEST_F(PbxSteps, BusyPbxIsAskedAgain)
{
    int busy = 2;
    g_answer = [&](const request &r) {
        // busy is counted down for version requests alone, because the opcode is compared first.
        // The first two are turned away and the third reaches the normal PBX.
        if (r.opcode == 0x20 && busy-- > 0)
            return answer_of(reply::read_ok, 22, {0});
        return pbx(r);
    };
    job_request(nullptr, "create num=\"1\" job1=\"job_rvd 0 set_r\"");
    run();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(count("WRITE", 0x20), i + 1);
        // Goes to the sender of the last event, which is the waiting step. With i = 0 one request
        // has been sent so far, and this alarm brings on the second.
        smt_send_event(&g_last_sender, nullptr, "TIME_ALARM", nullptr, 0, nullptr, nullptr, nullptr, 0);
        run();
    }
    EXPECT_EQ(count("WRITE", 0x20), 3);
    EXPECT_EQ(count("RESET_BLOCKNUM"), 3); // before every request
    EXPECT_EQ(job_find(0)->state, JOB_DONE) << job_find(0)->text_list;
}

// -------------------------------------------------------------- job_set_r

TEST_F(PbxSteps, ReadFailuresAndUpdate)
{
    // An element outside the group that is read. It has to survive both the update and the failing
    // reads further down.
    add(50, 0, 0, {9}, 0);
    pbx.listing = {{1, record(1, 0, 0, {1})}};
    const job_record *j = job({"job_set_r 0 local update=1 group=1"});
    EXPECT_EQ(j->state, JOB_DONE);
    EXPECT_NE(cfgp_find(local, 50, 0, 0), nullptr); // kept
    // A read limited to a group uses opcode 30 and puts the group in the second byte, where a full
    // read uses opcode 16.
    EXPECT_EQ(g_requests[0].opcode, 30);
    EXPECT_EQ(g_requests[0].data, (bytes{4, 1, 0, 0, 0}));

    // Three frames whose lengths do not add up: a record of 9 bytes with 5 present, one record
    // where the value claims 2, and a length of 3 that cannot even cover the four key bytes.
    struct {
        const char *name;
        record_frame frame;
        int error;
    } cases[] = {
        {"record longer than the frame", {1, {9, 1, 0, 0, 0, 1}}, 6},
        {"fewer records than the value says", {2, record(1, 0, 0, {1})}, 6},
        {"record length below the key", {1, {3, 1, 0, 0}}, 6},
    };
    // A read that fails after the count answer leaves the pool as it was.
    const int before = cfgp_count(local);
    ASSERT_EQ(local->loaded, 1);
    for (const auto &c : cases) {
        // Without this the first request of the new read would be answered as if it were the
        // second, with the count.
        pbx.listing_requests = 0;
        pbx.listing = {c.frame};
        g_requests.clear();
        j = job({"job_set_r 0 local"});
        EXPECT_EQ(j->error_value, c.error) << c.name;
        EXPECT_EQ(local->loaded, 1) << c.name;
        EXPECT_EQ(cfgp_count(local), before) << c.name;
        EXPECT_NE(cfgp_find(local, 50, 0, 0), nullptr) << c.name;
        EXPECT_EQ(count("BREAK"), 1) << c.name;
    }
    // An unexpected opcode while records are due.
    pbx.listing_requests = 0;
    pbx.listing.clear();
    // The listing starts as usual, and the wrong opcode arrives at the first acknowledgement,
    // where a record frame or the end is due.
    g_answer = [this](const request &r) {
        if (r.opcode == 1)
            return answer_of(reply::read_ok, 0x41, {0});
        return pbx(r);
    };
    EXPECT_EQ(job({"job_set_r 0 local"})->error_value, 1);
    EXPECT_EQ(job({"job_set_r 0 nosuchpool"})->error_value, 1);
}

TEST_F(PbxSteps, VersionNumbersTooBigForThePoolAreNotWrapped)
{
    // The firmware minor is held to the range 0 to 255. R=300 gives 255 and not 44, which is what
    // its low byte would be. R=-3 gives 0, and of R=7x the leading digits count.
    struct {
        const char *keyword;
        int minor;
    } cases[] = {{"R=300", 255}, {"R=99999999999", 255}, {"R=-3", 0}, {"R=7x", 7}, {"R=", 0}};
    for (const auto &c : cases) {
        pbx.fields = model + "\t21\t" + std::to_string(newest) + "\t \t \t" + c.keyword;
        pbx.listing_requests = 0;
        const job_record *j = job({"job_rvd 0 set_r", "job_set_r 0 local"});
        EXPECT_EQ(j->state, JOB_DONE) << c.keyword << " " << j->text_list;
        EXPECT_EQ(local->fw_minor, c.minor) << c.keyword;
        EXPECT_EQ(local->fw_major, newest) << c.keyword;
    }
}

// Randomly damaged answers in every place the read job takes bytes from the
// PBX: each job must end, done or failed, and leave a pool whose header and
// elements keep their limits.
TEST_F(PbxSteps, MutatedAnswersEndEveryReadJob)
{
    // The fixed seed gives the same sequence of damage in every run, so the round number in a
    // failure message is enough to find the bad input again.
    std::mt19937 rng(4124);
    // Returns a copy with one to three changes: a byte overwritten, inserted or removed, or the
    // rest cut off. The position lies inside the data, or is 0 when an earlier change has left
    // nothing; then just an insertion has an effect.
    auto damage = [&rng](bytes b) {
        for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) {
            const std::size_t at = b.empty() ? 0 : rng() % b.size();
            // Half of the new bytes come from this list, which has the separators of the version
            // text and the 255 of the extended module list in it. Such values reach the parsers'
            // special cases more often than purely random ones.
            static const std::uint8_t kSpecial[] = {0, 255, '\t', ';', '=', '9', 4, 0x80};
            const std::uint8_t v =
                rng() % 2 ? kSpecial[rng() % sizeof kSpecial] : static_cast<std::uint8_t>(rng());
            switch (rng() % 4) {
            case 0:
                if (!b.empty())
                    b[at] = v;
                break;
            case 1:
                b.insert(b.begin() + static_cast<long>(at), v);
                break;
            case 2:
                b.resize(at);
                break;
            default:
                if (!b.empty())
                    b.erase(b.begin() + static_cast<long>(at));
                break;
            }
        }
        return b;
    };
    const std::string valid_fields = pbx.fields;
    int done = 0;
    for (int round = 0; round < 400; ++round) {
        fake_pbx p;
        // One place is damaged per round: 0 the version text, 1 the module list, 2 the record
        // frames, 3 the record count of a frame, 4 the count answer. The other answers stay valid,
        // so the job gets as far as the damaged one.
        const int target = static_cast<int>(rng() % 5);
        const bytes f = text_bytes(valid_fields);
        p.fields = target == 0 ? [&] { const bytes m = damage(f); return std::string(m.begin(), m.end()); }()
                               : valid_fields;
        // Starts from a short or an extended list, so that both forms of the module list are
        // damaged.
        if (target == 1)
            p.modules = damage(rng() % 2 ? bytes{4, 10, 11, 12} : bytes{7, 255, 255, 1, 0, 2, 0});
        // Three frames of two records each, hence at most six elements. For targets 2 and 3 about
        // half of the frames stay whole, so damage can also come after records that were already
        // taken.
        for (int r = 0; r < 3; ++r) {
            bytes frame = record(1, static_cast<int>(rng() % 4), r, {1, 2, 3});
            const bytes more = record(2, 0, r, bytes(rng() % 12, 0x41));
            frame.insert(frame.end(), more.begin(), more.end());
            int value = 2;
            if (target == 2 && rng() % 2)
                frame = damage(frame);
            if (target == 3 && rng() % 2)
                value = static_cast<int>(rng() % 256);
            p.listing.push_back({value, frame});
        }
        std::optional<bytes> count_answer;
        if (target == 4)
            count_answer = damage({4, 0, 0, 3, 0});
        g_answer = [&p, &count_answer](const request &r) {
            // listing_requests is 1 when the second listing request comes in, the one that is
            // answered with the count. The counter is raised here as the PBX itself would have
            // done, so that later requests are counted correctly.
            if ((r.opcode == 16 || r.opcode == 30) && p.listing_requests == 1 && count_answer) {
                ++p.listing_requests;
                return reply{reply::read_ok, 16, 1, *count_answer};
            }
            return p(r);
        };
        const job_record *j = job({"job_rvd 0 set_r", "job_set_r 0 local mask=255"});
        ASSERT_NE(j, nullptr) << round;
        // A job in any other state would still be waiting, which means that a damaged answer had
        // left a step hanging.
        ASSERT_TRUE(j->state == JOB_DONE || j->state == JOB_FAILED)
            << "round " << round << " target " << target << " state " << j->state;
        done += j->state == JOB_DONE;
        EXPECT_LT(std::strlen(local->model_id), sizeof local->model_id);
        EXPECT_GE(local->module_count, -1);
        EXPECT_LE(local->module_count, 15);
        cfgp_iter it = cfgp_iterate(local);
        int elements = 0;
        while (cfgp_iter_next(&it))
            ++elements;
        // A failed read can leave the elements of an earlier round in the pool; those came from
        // such a listing too, so the limit holds for them as well.
        EXPECT_LE(elements, 6) << round; // only what the listing held
        // The read leaves the pool locked for a later unlock step. This job has no such step, so
        // the lock is taken off here before the next round.
        local->locked = 0;
    }
    // Guards the test itself: if every round failed, the checks above would say little about
    // damaged data that is still accepted.
    EXPECT_GT(done, 0); // the damage left some answers whole
}

TEST_F(PbxSteps, CancelDuringReadBreaksAndStillDisconnects)
{
    // A changed element, a loaded pool and a model name of its own, so that any trace the
    // cancelled read leaves can be seen.
    add(50, 0, 0, {9}, CFGDATA_DIRTY);
    local->loaded = 1;
    std::snprintf(local->model_id, sizeof local->model_id, "%s", "OLD");
    pbx.listing = {{1, record(1, 0, 0, {1})}};
    // The start and the count are answered, the first record request is not. That holds the job in
    // the middle of the read until it is cancelled.
    g_answer = [this](const request &r) {
        if (r.opcode == 1)
            return reply(); // the PBX is slow
        return pbx(r);
    };
    // A local step that just leaves a mark in the request log. It stands second in the job with
    // the flag 1 where the read has 0, and the DISCONNECT count below shows that it still runs
    // after the cancel.
    ASSERT_EQ(job_local_agent_init("test_disconnect",
                                   [](smt_thread *, const job_step *, char *, int *) {
                                       g_requests.push_back(named("DISCONNECT"));
                                       return 1;
                                   }),
              0);
    job_request(nullptr, "create num=\"2\" job1=\"job_set_r 0 local\" job2=\"test_disconnect 1\"");
    run();
    job_request(nullptr, "cancel nr=\"0\"");
    run();
    const job_record *j = job_find(0);
    EXPECT_EQ(j->state, JOB_FAILED);
    EXPECT_EQ(j->error_value, 5);
    EXPECT_EQ(count("BREAK"), 1);
    EXPECT_EQ(count("DISCONNECT"), 1);
    // The cancelled read changed nothing of the pool.
    EXPECT_EQ(local->loaded, 1);
    EXPECT_EQ(cfgp_count(local), 1);
    ASSERT_NE(cfgp_find(local, 50, 0, 0), nullptr);
    EXPECT_EQ(cfgp_find(local, 50, 0, 0)->flags, CFGDATA_DIRTY);
    EXPECT_STREQ(local->model_id, "OLD");
}

// ------------------------------------------------ job_bill, job_callerlist

// The step failures the job manager logs ("... failed: FLAG/VALUE").
std::vector<std::string> g_log;

// Adds the bill pool, the two listing agents and a capture of the log to the PBX fixture. The base
// SetUp has to run first, as the agents need the kernel it starts.
struct ListingSteps : PbxSteps {
    bill_pool *bills = nullptr;
    void SetUp() override
    {
        PbxSteps::SetUp();
        bill_pools = billpool_manager_new();
        bills = billpool_manager_add(bill_pools, "local");
        ASSERT_EQ(job_bill_init(), 0);
        ASSERT_EQ(job_callerlist_init(), 0);
        run();
        // Cleared and switched on after the start has been worked off, so g_log holds the messages
        // of the test alone.
        g_log.clear();
        log_enable(1);
        // The callback is a plain function pointer, so the lambda cannot capture anything and the
        // lines go to the global g_log.
        log_set_callback([](const char *text) {
            g_log.emplace_back(text);
            return 0;
        });
    }
    void TearDown() override
    {
        log_set_callback(nullptr);
        log_enable(0);
        billpool_manager_free(bill_pools);
        bill_pools = nullptr;
        PbxSteps::TearDown();
    }
    // Looks for the text anywhere in a line, because the message has other text around the part
    // that is compared.
    static bool logged(const std::string &text)
    {
        for (const std::string &line : g_log)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
};

// One call record of id word `id` to number "0301234".
bytes call_record(unsigned id)
{
    const std::string number = "0301234";
    bytes r = {0,
               0x10,
               0x20,
               0x30,
               0x01,
               static_cast<std::uint8_t>(id),
               static_cast<std::uint8_t>(id >> 8),
               3,
               1,
               0,
               0,
               0,
               75,
               0,
               0,
               0,
               0,
               0,
               250,
               0,
               static_cast<std::uint8_t>(number.size())};
    r.insert(r.end(), number.begin(), number.end());
    r.push_back(0);
    // Known only at the end: the length byte does not count itself. With the seven digits the
    // record has 21 + 7 + 1 = 29 bytes, so this is 28.
    r[0] = static_cast<std::uint8_t>(r.size() - 1);
    return r;
}

TEST_F(ListingSteps, CallRecordsTracesAndLogAreReadByTheirOwnRequests)
{
    // Arguments of the step, the opcode it has to ask with, and the kind of content the pool has
    // afterwards.
    struct mode_case {
        const char *arguments;
        int request_opcode;
        int kind;
    };
    const mode_case cases[] = {
        {"local 513", '2', BILLPOOL_RECORDS},
        {"local 513 trace", '0', BILLPOOL_BLOCKS},
        {"local 513 trace log", '7', BILLPOOL_BLOCKS}, // log wins over trace
    };
    for (const mode_case &c : cases) {
        SCOPED_TRACE(c.arguments);
        // The read starts from an empty pool, whatever the last one left.
        if (bills->kind == BILLPOOL_RECORDS)
            billpool_add_record(bills);
        else
            billpool_add_block(bills, 1, "z");
        int asked = 0;
        std::deque<reply> frames;
        if (c.kind == BILLPOOL_RECORDS) {
            // The id word is 0x2000 + 514 = 8706. The record is expected to keep 514 as its id,
            // while last_id reports the whole word.
            frames.push_back({reply::read_ok, '2', 1, call_record(0x2000 | 514)});
        } else {
            // The first byte gives the length of the text, so the 'x' behind "abc" lies outside
            // the block and must not be taken.
            frames.push_back({reply::read_ok, c.request_opcode, 1, {3, 'a', 'b', 'c', 'x'}});
            frames.push_back({reply::read_ok, c.request_opcode, 1, {1, 'd'}});
        }
        g_answer = [&](const request &r) {
            // The same two-step opening as in the configuration listing: the first request is
            // merely accepted, the repeated one gets the number of frames, low byte first after a
            // leading zero.
            if (r.opcode == c.request_opcode)
                return asked++ == 0
                           ? reply{reply::read_ok, 1, 1, {0}}
                           : reply{reply::read_ok, 1, 1, {0, static_cast<std::uint8_t>(frames.size()), 0}};
            if (r.opcode == 1) {
                if (frames.empty())
                    return reply{reply::read_ok, 18, 1, {0}};
                reply f = frames.front();
                frames.pop_front();
                return f;
            }
            return reply{reply::read_ok, 1, 1, {0}}; // the end confirmation's answer
        };
        g_requests.clear();
        const job_record *j = job({std::string("job_bill 0 ") + c.arguments});
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(j->state, JOB_DONE);
        ASSERT_EQ(count("WRITE", c.request_opcode), 2);
        for (const request &r : g_requests) {
            if (r.opcode == c.request_opcode) {
                // Six bytes follow the first one, and the last two are the id from the arguments,
                // low byte first: 513 is 0x0201 and gives 1, 2.
                EXPECT_EQ(r.data, (bytes{6, 0, 0, 0, 0, 513 & 0xFF, 513 >> 8}));
            }
        }
        EXPECT_EQ(count("WRITE", 36), 1); // the end was confirmed
        EXPECT_EQ(bills->kind, c.kind);
        std::vector<std::string> blocks;
        std::vector<bill_record> records;
        // The list is a ring that ends at its own head. The casts rely on the list links being the
        // first member of bill_record and bill_block.
        for (jx_list *at = bills->items.next; at != &bills->items; at = at->next) {
            if (c.kind == BILLPOOL_RECORDS) {
                records.push_back(*reinterpret_cast<bill_record *>(at));
            } else {
                const auto *b = reinterpret_cast<bill_block *>(at);
                // Built from pointer and length, since the bytes of a block have no closing zero
                // to rely on.
                blocks.emplace_back(reinterpret_cast<const char *>(b->bytes), b->length);
            }
        }
        if (c.kind == BILLPOOL_RECORDS) {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].id, 514);
            EXPECT_EQ(records[0].in, 1);
            EXPECT_STREQ(records[0].number, "0301234");
            EXPECT_EQ(value(j, "last_id"), std::to_string(0x2000 | 514));
        } else {
            // Each frame is one block of the length its first byte gives.
            EXPECT_EQ(blocks, (std::vector<std::string>{"abc", "d"}));
            EXPECT_EQ(value(j, "last_id"), "-1");
        }
    }
}

TEST_F(ListingSteps, CancelledReadsBreakAndReportACancel)
{
    // Call records, log and caller list go through the same cancel, so a difference in how the
    // steps report it would show up here.
    for (const char *step : {"job_bill 0 local 0", "job_bill 0 local 0 log", "job_callerlist 0 0"}) {
        SCOPED_TRACE(step);
        int asked = 0;
        g_answer = [&](const request &r) {
            if (r.opcode == 1)
                return reply(); // the PBX is slow with its records
            // The first request of a pair is accepted, the second announces 40 frames, none of
            // which will arrive.
            if (r.opcode == '2' || r.opcode == '7' || r.opcode == 52)
                return asked++ % 2 == 0 ? reply{reply::read_ok, 1, 1, {0}}
                                        : reply{reply::read_ok, 1, 1, {0, 40, 0}};
            return reply{reply::read_ok, 1, 1, {0}};
        };
        g_requests.clear();
        g_log.clear();
        // Taken before job() moves on to the next number, because the cancel request needs it.
        const int nr = next_nr;
        const job_record *j = job({step});
        ASSERT_NE(j, nullptr);
        // Proves that the cancel hits the step while it waits for records and not before or after
        // the transfer.
        EXPECT_EQ(count("WRITE", 1), 1); // waiting for the first record frame
        job_request(nullptr, ("cancel nr=\"" + std::to_string(nr) + "\"").c_str());
        run();
        EXPECT_EQ(j->state, JOB_FAILED);
        EXPECT_EQ(j->error_value, JOB_ERR_CANCELLED);
        EXPECT_EQ(count("BREAK"), 1);
        // The job state alone would not show how the step reported the failure. The log line
        // carries flag and value, and the flag has to be the one for a cancel.
        EXPECT_TRUE(
            logged("failed: " + std::to_string(JOB_FLAG_CANCEL) + "/" + std::to_string(JOB_ERR_CANCELLED)))
            << (g_log.empty() ? "" : g_log.back());
    }
}

// The listing conversation is shared; how a read ends is each step's own.
TEST_F(ListingSteps, EachListingEndsItsOwnWay)
{
    // One complete course of a listing: what the PBX answers at two points, and the state, error
    // and number of breaks that have to come out of it.
    struct outcome_case {
        const char *step;
        int request_opcode;
        bytes count; // the answer to the second request
        reply frame; // the answer to the count's acknowledgement
        int state;
        int error_value;
        int breaks;
    };
    const reply end{reply::read_ok, 18, 1, {0}};
    // clang-format off
    const outcome_case cases[] = {
        // A count answer too short to hold the count.
        {"job_bill 0 local 0", '2', {0, 1}, end, JOB_FAILED, JOB_ERR_MALFORMED, 1},
        {"job_callerlist 0 0", 52, {0, 1}, end, JOB_FAILED, JOB_ERR_MALFORMED, 1},
        // No sets at all: the end comes at once and is confirmed.
        {"job_bill 0 local 0", '2', {0, 0, 0}, end, JOB_DONE, 0, 0},
        {"job_callerlist 0 0", 52, {0, 0, 0}, end, JOB_DONE, 0, 0},
        // A frame of sets that is empty, then the end.
        {"job_callerlist 0 0", 52, {0, 1, 0}, {reply::read_ok, 52, 0, {}}, JOB_DONE, 0, 0},
        // A frame the listing does not know: the call records keep what
        // was read, the caller list fails.
        {"job_bill 0 local 0", '2', {0, 1, 0}, {reply::read_ok, 99, 1, {0}}, JOB_DONE, 0, 0},
        {"job_callerlist 0 0", 52, {0, 1, 0}, {reply::read_ok, 99, 1, {0}}, JOB_FAILED, JOB_ERR_CALLER_LIST, 0},
        // Sets that do not add up.
        {"job_bill 0 local 0", '2', {0, 1, 0}, {reply::read_ok, '2', 1, {40, 1}}, JOB_FAILED, JOB_ERR_MALFORMED, 1},
        {"job_callerlist 0 0", 52, {0, 1, 0}, {reply::read_ok, 52, 1, {3, 1}}, JOB_FAILED, JOB_ERR_MALFORMED, 1},
    };
    // clang-format on
    for (const outcome_case &c : cases) {
        // The same step occurs in several rows, so the opcode of the frame is added to tell the
        // rows apart in a failure message.
        SCOPED_TRACE(std::string(c.step) + " / frame opcode " + std::to_string(c.frame.opcode));
        int asked = 0, acks = 0;
        g_answer = [&](const request &r) {
            if (r.opcode == c.request_opcode)
                return asked++ == 0 ? reply{reply::read_ok, 1, 1, {0}} : reply{reply::read_ok, 1, 1, c.count};
            // The first acknowledgement gets the frame under test and later ones the end, so a
            // listing that carries on after the frame comes to a normal close.
            if (r.opcode == 1)
                return acks++ == 0 ? c.frame : end;
            return reply{reply::read_ok, 1, 1, {0}}; // the end confirmation's answer
        };
        g_requests.clear();
        const job_record *j = job({c.step});
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(j->state, c.state);
        EXPECT_EQ(j->error_value, c.error_value);
        EXPECT_EQ(count("WRITE", c.request_opcode), 2);
        EXPECT_EQ(count("BREAK"), c.breaks);
        // The confirmation 36 belongs to a listing that was properly ended by the PBX. After the
        // unknown frame 99 the bill step is done too, but without confirming.
        EXPECT_EQ(count("WRITE", 36), c.state == JOB_DONE && c.frame.opcode != 99 ? 1 : 0);
    }
}

// -------------------------------------------------------------- job_set_w

TEST(WritePacking, AscendingKeysAndFrameLimit)
{
    cfg_pool *pool = cfgp_new("p", "system", 0, 0);
    // Each 0x02 takes two bytes on the line because it is escaped, so 40 of them need as much room
    // as 80 plain bytes.
    const bytes plain(40, 0x41), escaped(40, 0x02);
    // Stored out of order on purpose; the frames have to come out with the keys ascending.
    for (int i : {5, 1, 3})
        cfgp_set_data(pool, 2, 0, i, 40, plain.data());
    cfgp_set_data(pool, 1, 0, 0, 40, escaped.data());
    cfgp_set_data(pool, 1, 0, 1, 2, plain.data());
    // A read-only element is not to be sent. Being small, it would fit into one of the frames and
    // raise its record count if it were not left out.
    cfgp_mark_readonly(pool, 1, 0, 1);
    std::vector<set_w_frame> frames;
    ASSERT_EQ(set_w_pack(pool, 0, &frames), 1);
    // 45-byte records: two plain ones fit (90 + 8 <= 97 fails? 45 + 40 + 8 = 93), the escaped one is alone.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].records, 1);
    // 44 is the length byte: four key bytes and 40 of data.
    EXPECT_EQ(bytes(frames[0].data.begin(), frames[0].data.begin() + 5), (bytes{44, 1, 0, 0, 0}));
    EXPECT_EQ(frames[1].records, 2);
    EXPECT_EQ(frames[1].data[3], 1); // index 1, then 3
    // The second record starts after the 45 bytes of the first, and its index byte is the fourth
    // byte of the record.
    EXPECT_EQ(frames[1].data[45 + 3], 3);
    EXPECT_EQ(frames[2].records, 1);
    EXPECT_EQ(frames[2].data[3], 5);
    // The limit applies to the frame as it goes over the line, so the escapes are added to the
    // size.
    for (const set_w_frame &f : frames)
        EXPECT_LE(static_cast<int>(f.data.size()) + frame_escape_count(f.data.data(), (int)f.data.size()),
                  94);
    // Dirty-only: nothing dirty, nothing to send.
    ASSERT_EQ(set_w_pack(pool, 1, &frames), 1);
    EXPECT_TRUE(frames.empty());
    // An element too big for any frame.
    const bytes huge(90, 0x41);
    // 90 bytes of data and 5 of length and key make 95, one more than the 94 allowed, so packing
    // has to fail as a whole.
    cfgp_set_data(pool, 3, 0, 0, 90, huge.data());
    EXPECT_EQ(set_w_pack(pool, 0, &frames), 0);
    cfgp_free(pool);
}

TEST_F(PbxSteps, DirtyWriteSendsChangedElementsAndCleansThem)
{
    // One element for each combination of flags. Dirty and outside elements are sent, the clean
    // one and the read-only one are not, although the latter is dirty.
    add(1, 0, 0, kAccessCode, CFGDATA_DIRTY);
    add(1, 0, 1, {2}, 0);
    add(1, 0, 2, {3}, CFGDATA_OUTSIDE);
    add(1, 0, 3, {4}, CFGDATA_DIRTY | CFGDATA_READONLY);
    add(4, 0, 0, {5}, CFGDATA_DIRTY);
    // An edit made while the write runs stays to be sent.
    pbx.on_write = [this] {
        // The frame with the old value 5 has been sent at this point and its answer is still due.
        // When the answer comes, the step must not clear the dirty flag of this newer value.
        cfg_data *e = cfgp_find(local, 4, 0, 0);
        cfgdata_set_data(e, "\x06", 1, 0);
    };
    const job_record *j = job({"job_set_w 0 local,dirty"});
    EXPECT_EQ(j->state, JOB_DONE) << j->text_list;
    ASSERT_EQ(pbx.written.size(), 1u);
    bytes expected = record(1, 0, 0, kAccessCode);
    for (const bytes &r : {record(1, 0, 2, {3}), record(4, 0, 0, {5})})
        expected.insert(expected.end(), r.begin(), r.end());
    EXPECT_EQ(pbx.written[0], expected);
    // The value of a write frame is the number of records in it: 1/0/0, 1/0/2 and 4/0/0.
    EXPECT_EQ(g_requests[0].value, 3);
    EXPECT_EQ(g_requests.back().opcode, 18);
    EXPECT_EQ(cfgp_find(local, 1, 0, 0)->flags, 0);
    // An element marked as outside becomes an ordinary clean one once the PBX has accepted it.
    EXPECT_EQ(cfgp_find(local, 1, 0, 2)->flags, 0);
    EXPECT_EQ(cfgp_find(local, 1, 0, 3)->flags & CFGDATA_READONLY, CFGDATA_READONLY);
    EXPECT_NE(cfgp_find(local, 4, 0, 0)->flags & CFGDATA_DIRTY, 0);
}

TEST_F(PbxSteps, WriteOutcomes)
{
    // Nothing to send: the end request only, progress 1 of 1.
    add(1, 0, 0, kAccessCode, 0);
    const job_record *j = job({"job_set_w 0 local,dirty"});
    EXPECT_EQ(j->state, JOB_DONE);
    EXPECT_EQ(j->progress, 1);
    EXPECT_EQ(j->maximum, 1);
    ASSERT_EQ(g_requests.size(), 1u);
    EXPECT_EQ(g_requests[0].opcode, 18);

    // Direct mode: block numbers restarted first, opcodes 26 and 31.
    g_requests.clear();
    j = job({"job_set_w 0 local direct=1"});
    EXPECT_EQ(j->state, JOB_DONE);
    ASSERT_EQ(g_requests.size(), 3u);
    EXPECT_EQ(g_requests[0].event, "RESET_BLOCKNUM");
    EXPECT_EQ(g_requests[1].opcode, 26);
    EXPECT_EQ(g_requests[2].opcode, 31);

    // An answer that does not fit leaves the pool dirty.
    cfgp_touch(local, 1, 0, 0);
    pbx.write_answer = 0x41;
    j = job({"job_set_w 0 local,dirty"});
    EXPECT_EQ(j->error_value, 4);
    EXPECT_NE(cfgp_find(local, 1, 0, 0)->flags & CFGDATA_DIRTY, 0);

    // An element no frame can hold.
    pbx.write_answer = 1;
    // 95 bytes with length and key, over the limit of a frame, so the step ends with error 25.
    add(2, 0, 0, bytes(90, 0x41), CFGDATA_DIRTY);
    EXPECT_EQ(job({"job_set_w 0 local,dirty"})->error_value, 25);
    EXPECT_EQ(job({"job_set_w 0 nosuch"})->error_value, 1);
    g_answer = [](const request &) { return answer_of(reply::connect_state); };
    // Taken out first, or the job would end with 25 again instead of reaching the lost connection.
    cfgp_remove(local, 2, 0, 0);
    EXPECT_EQ(job({"job_set_w 0 local"})->error_value, 7);
}

TEST_F(PbxSteps, WriteNeedsTheAccessCode)
{
    // A new configuration has zeros for its access code: nothing is sent.
    for (const bytes &code : {bytes{0, 0, 0, 0}, bytes{'1', '2', 0}, bytes{'1', '2', 'a', '4', 0}}) {
        add(1, 0, 0, code, CFGDATA_DIRTY);
        const job_record *j = job({"job_set_w 0 local,dirty"});
        EXPECT_EQ(j->state, JOB_FAILED);
        EXPECT_EQ(j->error_value, 13);
        EXPECT_TRUE(g_requests.empty());
        EXPECT_NE(cfgp_find(local, 1, 0, 0)->flags & CFGDATA_DIRTY, 0);
    }
}

TEST_F(PbxSteps, WriteRefusesAPoolOfAnotherModel)
{
    // A model that the PBX's configuration cannot take.
    std::string other;
    // Looks for the first model that cannot exchange configurations with the one the fake PBX
    // reports.
    for (int i = 0; pbx_model_table[i].model_id && other.empty(); ++i)
        if (!pbx_models_compatible(pbx_model_table[i].model_type, type))
            other = pbx_model_table[i].model_id;
    ASSERT_FALSE(other.empty());
    // Set directly, as if a configuration of that model had been loaded into the pool.
    std::snprintf(local->model_id, sizeof local->model_id, "%s", other.c_str());
    add(1, 0, 0, kAccessCode, CFGDATA_DIRTY);
    // The version step has to run first, since it tells the job which model the PBX is. The write
    // step then compares that with the pool and ends with 19 before a write frame is sent.
    const job_record *j = job({"job_rvd 0 set_w", "job_set_w 0 local,dirty"});
    EXPECT_EQ(j->error_value, 19) << j->text_list;
    EXPECT_TRUE(pbx.written.empty());
}

// ------------------------------------------------------------ jxprotswitch

std::time_t g_now = 100000;
// Given to the switch in place of the system clock. It is a plain function without an argument, so
// the time it returns has to be a global.
std::time_t test_clock()
{
    return g_now;
}
// Answers to the two questions the switch asks about the link. Tests set them before check(), as a
// probe acts on them from its start.
int g_active_link = 1, g_serial_link = 0;
int active_link()
{
    return g_active_link;
}
int serial_link()
{
    return g_serial_link;
}

// Runs the protocol switch against the fake framer, with a clock and a link under control of the
// test. No time passes by itself: it moves when tick() is called or g_now is changed.
class ProtSwitch : public PbxSteps
{
  protected:
    smt_qid probe{0, 0};
    void SetUp() override
    {
        PbxSteps::SetUp();
        // Globals outlive a test, so the values are put back here for each one.
        g_now = 100000;
        g_active_link = 1;
        g_serial_link = 0;
        // Clock and link functions are in place before the agent is set up, so no probe can run
        // with the real ones.
        jxprotswitch_set_clock(test_clock);
        jxprotswitch_set_link_kind(active_link, serial_link);
        ASSERT_EQ(jxprotswitch_init(), 0);
        framer_set_prot2(0);
    }
    void TearDown() override
    {
        jxprotswitch_set_clock(nullptr);
        jxprotswitch_set_link_kind(nullptr, nullptr);
        // This state belongs to the process and not to the fixture, so a successful switch would
        // otherwise carry over into the next test.
        framer_set_prot2(0);
        PbxSteps::TearDown();
    }
    // Starts a probe as the framer does.
    void check()
    {
        smt_thread *t = smt_create_thread("jxprotswitch", "");
        probe = t->queue->qid;
        smt_thread *framer = smt_lookup_thread("jxframer", "local");
        static const std::uint8_t nul = 0;
        // The queue of the fake framer is given as the sender, so the requests and the PROT2
        // result of the probe end up in g_requests.
        smt_send_event(&probe, &framer->queue->qid, "CHECK", &nul, 1, nullptr, nullptr, nullptr, 0);
        run();
    }
    // Goes forward second by second with one alarm each, because the supervision looks at the
    // clock on an alarm. A single jump would hide in which second a ping or a time-out is due.
    void tick(int seconds)
    {
        for (int i = 0; i < seconds; ++i) {
            ++g_now;
            smt_send_event(&probe, nullptr, "TIME_ALARM", nullptr, 0, nullptr, nullptr, nullptr, 0);
            run();
        }
    }
    // The log as readable lines such as "WRITE 32" or "COMMAND P38400", so that a test can compare
    // a whole conversation, order included.
    static std::vector<std::string> events()
    {
        std::vector<std::string> out;
        for (const request &r : g_requests)
            out.push_back(r.event + (r.opcode >= 0 ? " " + std::to_string(r.opcode) : "") +
                          (r.text.empty() ? "" : " " + r.text));
        return out;
    }
};

TEST_F(ProtSwitch, PassiveLinkPassesWithoutFrames)
{
    // On a link that is not active the probe reports success at once, without asking the PBX
    // anything.
    g_active_link = 0;
    check();
    EXPECT_EQ(events(), (std::vector<std::string>{"PROT2_OK"}));
    EXPECT_EQ(smt_lookup_queue(&probe), nullptr); // the thread ended
}

TEST_F(ProtSwitch, SwitchesASerialLinkAndSupervisesIt)
{
    // The full course: version request and confirmation, the extended protocol, then the change of
    // speed that is made for serial links alone.
    g_serial_link = 1;
    ini_set("device:serialspeed", "38400");
    pbx.fields = "M\t21\t1\tX=1;A=1";
    check();
    // The probe pauses around the change of speed and goes on with the alarm, so this has to be
    // sent by hand before the conversation is complete.
    smt_send_event(&probe, nullptr, "TIME_ALARM", nullptr, 0, nullptr, nullptr, nullptr, 0); // speed pause
    run();
    EXPECT_EQ(events(),
              (std::vector<std::string>{"PROT2_PROBE", "WRITE 32", "WRITE 35", "WRITE 118", "WRITE_CTI 114",
                                        "WRITE_NO_RESPONSE 69", "RESET_BLOCKNUM", "COMMAND P38400",
                                        "WRITE 40", "RESET_BLOCKNUM", "PROT2_OK"}));
    EXPECT_EQ(g_requests[3].data, (bytes{2, 0x1D, 0x1D, 0}));
    EXPECT_EQ(g_requests[5].data, (bytes{1, 3, 0}));
    EXPECT_EQ(framer_prot2_active(), 1);
    EXPECT_EQ(framer_always_on(), 0); // not offered by this server

    // Pings every 10 s of silence; traffic from the PBX keeps the link.
    g_requests.clear();
    // The ping is due when more than 10 seconds have passed, so it comes with the eleventh alarm.
    tick(11);
    EXPECT_EQ(count("WRITE_NO_RESPONSE", 0x77), 1);
    // Reports traffic in both directions, which starts both the ping span and the receive span
    // anew at this second.
    smt_send_event(&probe, nullptr, "DATA_SENT", "", 1, nullptr, nullptr, nullptr, 0);
    smt_send_event(&probe, nullptr, "DATA_RECEIVED", "", 1, nullptr, nullptr, nullptr, 0);
    run();
    // The clock set back an hour: neither a ping storm nor a time-out.
    g_now -= 3600;
    tick(5);
    EXPECT_EQ(count("WRITE_NO_RESPONSE", 0x77), 1);
    EXPECT_EQ(count("PROT2_RECEIVE_TIMEOUT"), 0);
    // With the five alarms before, this is 30 seconds after the one that adapted the times. The
    // time-out needs more than 30, so it comes with the next alarm.
    tick(26);
    EXPECT_EQ(count("PROT2_RECEIVE_TIMEOUT"), 0);
    tick(1); // 30 s after the clock was adapted
    EXPECT_EQ(count("PROT2_RECEIVE_TIMEOUT"), 1);
    EXPECT_EQ(smt_lookup_queue(&probe), nullptr);
}

TEST_F(ProtSwitch, TestSettingsOnlyShortenTheSupervision)
{
    // The server configuration's "test:" spans shorten the ping and the
    // receive time-out; a span that would lengthen them, or no whole number,
    // leaves the real ones.
    struct {
        // The spans in seconds and the alarm that has to bring the ping and the time-out. An event
        // comes when its span is exceeded, so 2 and 6 give the alarms 3 and 7, and the usual 10
        // and 30 give 11 and 31.
        const char *send_idle, *receive_timeout;
        int ping_after, timeout_after; // ticks of one second
    } cases[] = {
        {"2", "6", 3, 7},    {"10", "30", 11, 31}, {"60", "300", 11, 31},
        {"0", "-5", 11, 31}, {"2x", "", 11, 31},
    };
    // The table is shared by the whole process. It is swapped for an empty one and put back at the
    // end, after the test's own table has been freed.
    jx_strtab *saved = server_config;
    server_config = jx_strtab_new();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.send_idle) + "/" + c.receive_timeout);
        jx_strtab_set(server_config, "test:link-send-idle", c.send_idle);
        jx_strtab_set(server_config, "test:link-receive-timeout", c.receive_timeout);
        // X=1 offers the extended protocol, and as the link is not serial there is no pause for a
        // change of speed. check() alone brings the probe to the supervised state.
        pbx.fields = "M\t21\t1\tX=1";
        check();
        ASSERT_EQ(count("PROT2_OK"), 1);
        g_requests.clear();
        // Both sides of the limit are checked: nothing one second before, the event in the second
        // itself. For the spans 2 and 6 the calls add up to 2 + 1 + 3 + 1 = 7 alarms.
        tick(c.ping_after - 1);
        EXPECT_EQ(count("WRITE_NO_RESPONSE", 0x77), 0);
        tick(1);
        EXPECT_EQ(count("WRITE_NO_RESPONSE", 0x77), 1);
        tick(c.timeout_after - c.ping_after - 1);
        EXPECT_EQ(count("PROT2_RECEIVE_TIMEOUT"), 0);
        tick(1);
        EXPECT_EQ(count("PROT2_RECEIVE_TIMEOUT"), 1);
        EXPECT_EQ(smt_lookup_queue(&probe), nullptr);
        // The next row expects exactly one PROT2_OK, so the log must not carry over.
        g_requests.clear();
    }
    jx_strtab_free(server_config);
    server_config = saved;
}

TEST_F(ProtSwitch, ProbeOutcomes)
{
    // Without the extended protocol: confirmation, quit, done.
    pbx.fields = "M\t21\t1\tX=0";
    // Switched on beforehand, so the check after the probe shows that a PBX without the extended
    // protocol really turns it off.
    framer_set_prot2(1);
    check();
    EXPECT_EQ(events(), (std::vector<std::string>{"PROT2_PROBE", "WRITE 32", "WRITE 35", "WRITE 40",
                                                  "RESET_BLOCKNUM", "PROT2_OK"}));
    EXPECT_EQ(framer_prot2_active(), 0);

    // A non-serial link skips the speed switch and stays supervised until KILL.
    g_requests.clear();
    pbx.fields = "M\t21\t1\tX=1";
    check();
    EXPECT_EQ(count("WRITE_NO_RESPONSE", 69), 0);
    EXPECT_EQ(count("PROT2_OK"), 1);
    // After PROT2_OK this probe stays alive to supervise the link, so it has to be ended
    // explicitly before the next one starts.
    smt_send_event(&probe, nullptr, "KILL", nullptr, 0, nullptr, nullptr, nullptr, 0);
    run();
    EXPECT_EQ(smt_lookup_queue(&probe), nullptr);

    struct {
        reply answer;
        const char *result;
    } cases[] = {
        {answer_of(reply::timeout), "PROT2_ERROR"},
        {answer_of(reply::connect_state), "PROT2_FATAL_ERROR"},
        {answer_of(reply::read_ok, 0x41, {0}), "PROT2_ERROR"},
        // A refused request never gets an answer: the probe must not wait for one.
        {answer_of(reply::device_error), "PROT2_ERROR"},
    };
    for (const auto &c : cases) {
        g_requests.clear();
        // The same answer goes to whatever the probe writes, so it meets the failure with its
        // first request. The lost connection alone is reported as fatal.
        g_answer = [&c](const request &) { return c.answer; };
        check();
        EXPECT_EQ(count(c.result), 1) << c.result;
        // A failed probe must not stay behind and go on supervising a link it did not switch.
        EXPECT_EQ(smt_lookup_queue(&probe), nullptr) << c.result;
    }
}

TEST_F(ProtSwitch, BusyPbxGivesUpAfterTwentyOneRetries)
{
    g_answer = [](const request &r) {
        // 0x16 is the busy answer 22 known from the version step. The version request gets it each
        // time, so the probe can do nothing but retry.
        return r.opcode == 0x20 ? answer_of(reply::read_ok, 0x16, {0}) : answer_of(reply::read_ok, 1, {0});
    };
    check();
    for (int i = 0; i < 21; ++i) {
        smt_send_event(&probe, nullptr, "TIME_ALARM", nullptr, 0, nullptr, nullptr, nullptr, 0);
        run();
    }
    // The first request and 21 repeats, one for each alarm. The busy answer to the last one ends
    // the probe with an error, without a further alarm.
    EXPECT_EQ(count("WRITE", 0x20), 22);
    EXPECT_EQ(count("PROT2_ERROR"), 1);

    // A refusal waits and ends with an error.
    g_requests.clear();
    g_answer = [](const request &) { return answer_of(reply::read_ok, 0x18, {0}); };
    check();
    // The confirmation goes out without waiting for an answer. The error is held back until the
    // alarm, so the framer does not learn of it at once.
    EXPECT_EQ(count("WRITE_NO_RESPONSE", 0x23), 1);
    EXPECT_EQ(count("PROT2_ERROR"), 0);
    smt_send_event(&probe, nullptr, "TIME_ALARM", nullptr, 0, nullptr, nullptr, nullptr, 0);
    run();
    EXPECT_EQ(count("PROT2_ERROR"), 1);
}

} // namespace

// The job script builders as tables: settings, pool state and arguments in,
// the session's step lines out.
#include "server/base/variables.h"
#include "server/link/job_factory.h"
#include "server/link/jxframer.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/settings/settings.h"
#include "server/webdata/session_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Serves twice: as the id of the session and as the name of its pool. The builders find the pool
// through the id.
const char *const SID = "0123456789abcdef0123456789abcdef";

// What apply() sets up before a script is built. A case that gives nothing has no settings of its
// own, two unchanged pools and no reset pending.
struct fixture_state {
    // The settings shape single words of the steps: admin:msn "77" turns "9997:59" into "9997:77",
    // admin:rp "*9" goes in front of a remote number, and a service code "1234" gives "sc=1234"
    // where "sc=-" stands without one. A serial device:interface adds the job_speed steps to a
    // local read.
    std::vector<std::pair<const char *, const char *>> settings;
    // The session's pool has changes. A read with update then writes them first, on a connection
    // of its own, before it connects again to read.
    bool session_dirty = false;
    // The pool "local" has changes. They are enough for a local write of changes to go ahead, but
    // a remote write does not look at them: RemoteWriteChangesOnlyClean sets this and still gets
    // just "nochanges".
    bool local_dirty = false;
    // The session's pool needs a reset, which puts the word "reset" behind set_w in both write
    // scripts.
    bool reset = false;
};

struct builder_case {
    // Becomes part of the test's name, so it has to be unique and made of letters and digits.
    const char *name;
    fixture_state state;
    // Calls the builder under test. It runs after the state has been applied, so it sees the
    // settings and pools of its case.
    std::function<void(session_object *)> build;
    // The whole script in order. A step too many, one missing or two exchanged fail the case.
    std::vector<std::string> lines;
};

// SetUp removes these names before each case, and TearDown leaves the settings alone. A case that
// sets a name not listed here would pass it on to the cases after it, so a new setting belongs in
// this list too.
const char *const SETTINGS[] = {"admin:msn",          "admin:rp",         "admin:service_code",
                                "device:serialspeed", "device:highspeed", "variant:mini",
                                "device:interface"};

class JobFactory : public ::testing::TestWithParam<builder_case>
{
  protected:
    void SetUp() override
    {
        // The builders look up pools through the global cfg_pools. The old manager is kept here
        // and put back by TearDown.
        saved_pools_ = cfg_pools;
        cfg_pools = cfgpool_manager_new();
        session_ = session_object_new();
        std::snprintf(session_->id, sizeof session_->id, "%s", SID);
        // The quote and the line end must not reach a step line, where they would break the quoted
        // script. The expected steps therefore say "anna".
        variables_set(session_->vars, "user", "ann\"a\n");
        for (const char *name : SETTINGS)
            ini_set(name, "");
        ini_table_reset();
        // A global switch as well: without this a case could start with the protocol of an earlier
        // one.
        framer_set_prot2(0);
    }
    void TearDown() override
    {
        session_object_free(session_);
        cfgpool_manager_free(cfg_pools);
        cfg_pools = saved_pools_;
    }
    // Settings start missing so that the defaults apply.
    static void ini_table_reset()
    {
        for (const char *name : SETTINGS)
            jx_strtab_remove(ini_table(), name);
    }
    // Has to run before the builder, which reads the settings and the state of the pools while it
    // writes the lines.
    void apply(const fixture_state &state)
    {
        for (auto &[name, value] : state.settings)
            ini_set(name, value);
        // The session's own pool is named by its id. Nearly all scripts move data between it and
        // "local", or name at least one of the two.
        cfg_pool *own = cfgpool_manager_add(cfg_pools, SID, "", 0, 0);
        cfg_pool *local = cfgpool_manager_add(cfg_pools, "local", "", 0, 0);
        std::uint8_t byte = 1;
        // Both pools hold one byte under 1, 1, 0, the same entry that the dirty flags touch below.
        cfgp_set_data(own, 1, 1, 0, 1, &byte);
        cfgp_set_data(local, 1, 1, 0, 1, &byte);
        if (state.session_dirty)
            cfgp_touch(own, 1, 1, 0);
        if (state.local_dirty)
            cfgp_touch(local, 1, 1, 0);
        own->reset_required = state.reset;
        // job_factory_pbx_action is given no number, so its remote form takes this one: with
        // admin:rp "8" the step connects to "84711:59".
        cfgp_set_remote_number(own, "4711");
    }
    // Reads as many lines as num_jobs says and does not stop at the first missing key, because
    // keys of a longer earlier script can still be there.
    std::vector<std::string> script()
    {
        std::vector<std::string> lines;
        int n = variables_get_int(session_->vars, "num_jobs");
        for (int i = 1; i <= n; ++i)
            lines.push_back(variables_get_or_empty(session_->vars, ("job" + std::to_string(i)).c_str()));
        return lines;
    }
    session_object *session_ = nullptr;
    cfgpool_manager *saved_pools_ = nullptr;
};

TEST_P(JobFactory, WritesTheScript)
{
    const builder_case &c = GetParam();
    apply(c.state);
    c.build(session_);
    // Each builder sets this anew, so a session does not keep the number of an earlier job beside
    // its new script.
    EXPECT_STREQ(variables_get_or_empty(session_->vars, "job_nr"), "-1");
    EXPECT_EQ(script(), c.lines);
}

// A string for the + in the table below. It has to stand before CASES, since objects of one file
// are set up in the order of their definitions.
const std::string S = SID;

// In each step the number after the agent is a flag, and 1 makes the step run even when an earlier
// one has failed. Disconnects that end a script, unlocks and the steps that bring back the local
// framer carry it, so a failed transfer does not leave the line open. Arguments are cut to what a
// step can hold: the mask 0x1ff05 keeps its low 16 bits and becomes 65285, the number "0 30-"12"
// keeps its digits as 03012, and action values go out low byte first, 258 as 0201.
const builder_case CASES[] = {
    {"ReadWithoutReadFlagTalksToNoPbx",
     {},
     [](session_object *s) { job_factory_read_config(s, 0, 65535, 0); },
     {"job_cfgpool 0 copy local " + S + " 1 0", "job_cfgpool 0 features " + S,
      "job_cfgpool 0 origin " + S + " pbx local", "job_cfgpool 0 force_reset " + S + " 0"}},
    {"PlainReadSerialDeviceSwitchesSpeed",
     {{{"device:interface", "serial,p,/dev/ttyS0"}}},
     [](session_object *s) { job_factory_read_config(s, 1, 65535, 0); },
     {"job_connect 0 c 9997:59", "job_rvd 0 set_r", "job_speed 1 115200", "job_set_r 0 local mask=65535",
      "job_speed 1 9600", "job_cfgpool 0 features local", "job_cfgpool 0 load_ed local \"local.ed\"",
      "job_cfgpool 0 copy local " + S + " 1 0", "job_cfgpool 0 sync local", "job_cfgpool 1 unlock local",
      "job_connect 1 d", "job_cfgpool 0 save local \"local.ljxf\"",
      "job_cfgpool 0 origin " + S + " pbx local", "job_cfgpool 0 force_reset " + S + " 0",
      "job_func 0 client_cfg_notify anna"}},
    {"ReadWithUpdateAndDirtyPoolWritesFirstMiniKeepsPreWriteSave",
     {{{"variant:mini", "1"}, {"admin:msn", "77"}}, true},
     [](session_object *s) { job_factory_read_config(s, 1, 0x1ff05, 1); },
     {"job_connect 0 c 9997:77", "job_rvd 0 set_w", "job_cfgpool 0 merge " + S + " local",
      "job_set_w 0 local,dirty", "job_connect 1 d", "job_cfgpool 0 pbx_code local",
      "job_cfgpool 0 save_ed local \"local.ed\"", "job_connect 0 c 9997:77", "job_rvd 0 set_r",
      "job_set_r 0 local mask=65285 update=1", "job_cfgpool 0 features local", "job_cfgpool 0 sync local",
      "job_cfgpool 1 unlock local", "job_connect 1 d", "job_cfgpool 0 origin " + S + " pbx local",
      "job_cfgpool 0 force_reset " + S + " 0", "job_func 0 client_cfg_notify anna"}},
    {"WriteChangesOnlyNothingDirty",
     {},
     [](session_object *s) { job_factory_write_config(s, 1); },
     {"job_cfgpool 0 nochanges"}},
    {"WriteChangesOnlyLocalDirty",
     {{{"variant:mini", "1"}}, false, true},
     [](session_object *s) { job_factory_write_config(s, 1); },
     {"job_connect 0 c 9997:59", "job_rvd 0 set_w", "job_cfgpool 0 merge " + S + " local",
      "job_set_w 0 local,dirty", "job_cfgpool 0 pbx_code local", "job_cfgpool 0 origin " + S + " pbx local",
      "job_connect 1 d", "job_cfgpool 0 force_reset " + S + " 0", "job_func 0 client_cfg_notify anna"}},
    {"WriteAllWithResetProtocol2NoSpeedSwitch",
     {{{"device:interface", "ethbridge,p,10.0.0.1"}}, false, false, true},
     [](session_object *s) {
         // The switch is raised for this one build and lowered again at once. The expected script
         // has no job_speed step.
         framer_set_prot2(1);
         job_factory_write_config(s, 0);
         framer_set_prot2(0);
     },
     {"job_connect 0 c 9997:59", "job_rvd 0 set_w reset", "job_cfgpool 0 copy " + S + " local 0 1",
      "job_cfgpool 0 convert local " + S, "job_gen 0 25", "job_set_w 0 local", "job_cfgpool 0 pbx_code local",
      "job_cfgpool 0 save_ed local \"local.ed\"", "job_cfgpool 0 origin " + S + " pbx local",
      "job_connect 1 d", "job_cfgpool 0 save local \"local.ljxf\"", "job_cfgpool 0 force_reset " + S + " 0",
      "job_func 0 client_cfg_notify anna"}},
    {"RemoteReadCapiNoSwitchNumberCutToDigits",
     {{{"device:interface", "capi_b,p,1"}, {"admin:rp", "*9"}, {"admin:service_code", "1234"}}},
     [](session_object *s) { job_factory_read_remote(s, "0 30-\"12\n", 65535, 0); },
     {"job_connect 0 c *903012:59", "job_rvd 0 set_r sc=1234", "job_set_r 0 " + S + " mask=65535",
      "job_cfgpool 0 features " + S, "job_cfgpool 0 load_ed " + S + " \"rem_03012.ed\"",
      "job_cfgpool 1 unlock " + S, "job_connect 1 d", "job_cfgpool 0 origin " + S + " pbx 03012",
      "job_cfgpool 0 force_reset " + S + " 0"}},
    {"RemoteReadSerialSwitchesFramerAndPreWrites",
     {{{"device:interface", "serial,p,/dev/ttyS0"}}, true},
     [](session_object *s) { job_factory_read_remote(s, "", 3, 1); },
     {"job_framer_ctrl 1 quit local", "job_framer_ctrl 1 create local capi_b,p,9997", "job_connect 0 c :59",
      "job_rvd 0 set_w sc=-", "job_set_w 0 " + S + ",dirty", "job_connect 1 d",
      "job_cfgpool 0 save_ed " + S + " \"rem_.ed\"", "job_connect 0 c :59", "job_rvd 0 set_r sc=-",
      "job_set_r 0 " + S + " mask=3 update=1", "job_cfgpool 0 features " + S, "job_cfgpool 1 unlock " + S,
      "job_connect 1 d", "job_cfgpool 0 origin " + S + " pbx local", "job_cfgpool 0 force_reset " + S + " 0",
      "job_framer_ctrl 1 quit local", "job_framer_ctrl 1 create local serial,p,/dev/ttyS0"}},
    {"RemoteWriteChangesOnlyClean",
     {{}, false, true},
     [](session_object *s) { job_factory_write_remote(s, "12", 1); },
     {"job_cfgpool 0 nochanges"}},
    {"RemoteWriteAllWithReset",
     {{}, false, false, true},
     [](session_object *s) { job_factory_write_remote(s, "12", 0); },
     {"job_connect 1 c 12:59", "job_rvd 0 set_w reset sc=-", "job_cfgpool 0 convert " + S + " " + S,
      "job_gen 0 25", "job_set_w 0 " + S, "job_cfgpool 0 save_ed " + S + " \"rem_12.ed\"",
      "job_cfgpool 0 origin " + S + " pbx 12", "job_connect 1 d", "job_cfgpool 0 force_reset " + S + " 0"}},
    {"LoadTemporaryFile",
     {},
     [](session_object *s) { job_factory_load_file(s, "up\"load\r.jxf", 1); },
     {"job_cfgpool 0 load " + S + " \"upload.jxf\" tmp", "job_cfgpool 0 origin " + S + " unknown \"\"",
      "job_cfgpool 0 force_reset " + S + " 1"}},
    {"LoadFile",
     {},
     [](session_object *s) { job_factory_load_file(s, "a.jxf", 0); },
     {"job_cfgpool 0 load " + S + " \"a.jxf\"", "job_cfgpool 0 origin " + S + " file \"a.jxf\"",
      "job_cfgpool 0 force_reset " + S + " 1"}},
    {"SaveFile",
     {},
     [](session_object *s) { job_factory_save_file(s, "b.jxf", 0); },
     {"job_cfgpool 0 save " + S + " \"b.jxf\" clean", "job_cfgpool 0 origin " + S + " file \"b.jxf\"",
      "job_cfgpool 0 force_reset " + S + " 1"}},
    {"SaveCopy",
     {},
     [](session_object *s) { job_factory_save_file(s, "b.jxf", 1); },
     {"job_cfgpool 0 save " + S + " \"b.jxf\""}},
    {"InitPool",
     {},
     [](session_object *s) { job_factory_init_pool(s, "jx100", 4, 12); },
     {"job_cfgpool 0 init " + S + " jx100 4 12", "job_cfgpool 0 force_reset " + S + " 1"}},
    {"ReadBills",
     {},
     [](session_object *s) { job_factory_read_bills(s, 815); },
     {"job_connect 0 c 9997:59", "job_rvd 0 bill_r", "job_bill 0 local 815", "job_func 0 bill_pool_to_db",
      "job_connect 1 d"}},
    {"ReadRemoteBillsEthbridge",
     {{{"device:interface", "ethbridge,p,10.1.1.1"}}},
     [](session_object *s) { job_factory_read_remote_bills(s, "33", 0); },
     {"job_framer_ctrl 1 quit local", "job_framer_ctrl 1 create local capi_b,p,9997", "job_connect 0 c 33:59",
      "job_rvd 0 bill_r", "job_bill 0 local 0", "job_func 0 bill_pool_to_db", "job_connect 1 d",
      "job_framer_ctrl 1 quit local", "job_framer_ctrl 1 create local ethbridge,p,10.1.1.1"}},
    {"LogQueryClear",
     {},
     [](session_object *s) { job_factory_log_query(s, 1); },
     {"job_connect 1 c", "job_rvd 0 log_query", "job_gen 0 53 6", "job_func 0 bill_ringbuffer_query clear",
      "job_connect 1 d"}},
    {"LogQuery",
     {},
     [](session_object *s) { job_factory_log_query(s, 0); },
     {"job_connect 1 c", "job_rvd 0 log_query", "job_gen 0 40", "job_func 0 bill_ringbuffer_query",
      "job_connect 1 d"}},
    {"CallerList",
     {},
     [](session_object *s) { job_factory_read_callerlist(s); },
     {"job_connect 1 c", "job_rvd 0 set_r", "job_callerlist 0 0", "job_connect 1 d"}},
    {"DeviceSearchDropsQuotes",
     {},
     [](session_object *s) { job_factory_device_search(s, "10.0.0.1 \"10.0.0.255\""); },
     {"job_ethbridge_search 0 bc=10.0.0.1 10.0.0.255"}},
    {"LocalActionBytesLowFirst",
     {},
     [](session_object *s) { job_factory_pbx_action(s, 258, 0xabcd, 0, 0); },
     {"job_connect 1 c", "job_rvd 0 action", "job_gen 0 71 6 0201cdab0000", "job_connect 1 d"}},
    {"RemoteActionUsesPoolNumber",
     {{{"admin:rp", "8"}}},
     [](session_object *s) { job_factory_pbx_action(s, 1, 2, 3, 1); },
     {"job_connect 0 c 84711:59", "job_rvd 0 action sc=-", "job_gen 0 71 6 010002000300", "job_connect 1 d"}},
};

// Names each test after its case instead of its index, so a failure tells which script is wrong.
INSTANTIATE_TEST_SUITE_P(Builders, JobFactory, ::testing::ValuesIn(CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// Building a script does not remove the steps of the one before. Whoever runs it must go by
// num_jobs.
TEST(JobFactoryScript, LongerEarlierScriptKeepsItsKeysButCountsOnlyNew)
{
    session_object *session = session_object_new();
    // Writes five steps, job1 to job5. The device search then replaces job1 alone and sets the
    // count to 1, so job2 still holds the old line.
    job_factory_read_bills(session, 1);
    job_factory_device_search(session, "x");
    EXPECT_EQ(variables_get_int(session->vars, "num_jobs"), 1);
    EXPECT_STREQ(variables_get_or_empty(session->vars, "job2"), "job_rvd 0 bill_r");
    session_object_free(session);
}

TEST(JobFactoryScript, ProgressUrlNamesTheSession)
{
    session_object *session = session_object_new();
    std::snprintf(session->id, sizeof session->id, "%s", SID);
    EXPECT_EQ(std::string(job_progress_url(session)), "/job?JXSID=" + S);
    session_object_free(session);
}

TEST(JobFactoryScript, MissingSessionPoolWritesNothing)
{
    cfgpool_manager *saved = cfg_pools;
    // An empty manager, so the look-up of the session's pool finds nothing in either call.
    cfg_pools = cfgpool_manager_new();
    session_object *session = session_object_new();
    job_factory_read_config(session, 1, 65535, 0);
    job_factory_write_config(session, 0);
    // A null pointer, not "0": the variable has not been set at all, so no half-written script can
    // be started.
    EXPECT_EQ(variables_get(session->vars, "num_jobs"), nullptr);
    session_object_free(session);
    cfgpool_manager_free(cfg_pools);
    // The global must not keep pointing to the manager that was just freed.
    cfg_pools = saved;
}

} // namespace

// The pool operations agent as job steps: pools in memory, pool files in a
// temporary file directory, and file names that must stay inside it.
#include "server/kernel/smtlib.h"
#include "server/link/job_cfgpool.h"
#include "server/link/joblib.h"
#include "server/link/jxjob.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_models.h"
#include "server/platform/jx_console.h"
#include "server/settings/settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// A model of the running edition with its newest firmware.
bool valid_model(std::string *id, int *major)
{
    // The table ends at an entry without a model_id. An entry counts when its name leads back to
    // the same type and the edition has a display name for it, so the init step can accept it.
    for (int i = 0; pbx_model_table[i].model_id; ++i) {
        int type = pbx_model_table[i].model_type;
        if (pbx_model_by_name(pbx_model_table[i].model_id) != type ||
            !pbx_model_display_name(oem_variant, type))
            continue;
        // The newest major version must be positive and not below the oldest one the edition
        // supports. The outputs are written just when all checks have passed.
        int newest = pbx_firmware_latest_major(oem_variant, type, 1);
        if (newest <= 0 || newest < pbx_firmware_oldest_major(oem_variant, type))
            continue;
        *id = pbx_model_table[i].model_id;
        *major = newest;
        return true;
    }
    return false;
}

// Each test gets a temporary directory of its own, a fresh kernel and job manager, and one pool
// named "local" that the steps work on. The pool belongs to cfg_pools, so local must not be used
// after TearDown.
class PoolSteps : public ::testing::Test
{
  protected:
    fs::path root;
    fs::path files;
    cfg_pool *local = nullptr;
    // Number of the next job. The manager counts from 0 after SetUp, and steps() counts along with
    // it.
    int next_nr = 0;

    void SetUp() override
    {
        jx_console_set_echo(false);
        // mkdtemp writes the final name into this text, so it has to be an array that can be
        // changed.
        char pattern[] = "/tmp/jx-cfgpool-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        files = root / "files";
        fs::create_directory(files);
        // The settings file does not exist yet. Its name is given here so that later settings are
        // written below root, where AccessCodeStoredScrambled reads the file back.
        ini_load((root / "jxsock.ini").c_str());
        ini_set("path:files", files.c_str());
        cfg_pools = cfgpool_manager_new();
        local = cfgpool_manager_add(cfg_pools, "local", "admin", 0, 0);
        ASSERT_EQ(smt_init(), 0);
        ASSERT_EQ(jxjob_init(), 0);
        ASSERT_EQ(job_cfgpool_init(), 0);
        run();
    }
    void TearDown() override
    {
        job_agent_registry_clear();
        // The kernel ends before the pools are freed, so no step can still be working on a pool
        // that is gone.
        smt_term();
        cfgpool_manager_free(cfg_pools);
        cfg_pools = nullptr;
        ini_free();
        fs::remove_all(root);
        jx_console_set_echo(true);
    }
    static void run()
    {
        // Goes on until two calls in a row return something other than 1, so a single idle step
        // does not end the run too early.
        while (smt_step() == 1 || smt_step() == 1) {
        }
    }
    // Runs the steps as one job; returns the job.
    const job_record *steps(std::initializer_list<std::string> lines)
    {
        // The steps become one request line: {"nochanges"} gives create num="1" job1="job_cfgpool
        // 0 nochanges".
        std::string create = "create num=\"" + std::to_string(lines.size()) + "\"";
        int i = 0;
        for (const std::string &line : lines) {
            std::string escaped;
            // Each step stands in quotes inside the request, so its own quotes and backslashes
            // need a backslash. Without it the first quote of a file name would end the step.
            for (char c : line) {
                if (c == '"' || c == '\\')
                    escaped += '\\';
                escaped += c;
            }
            create += " job" + std::to_string(++i) + "=\"job_cfgpool 0 " + escaped + "\"";
        }
        job_request(nullptr, create.c_str());
        run();
        // Works as long as each job of a test is started here: a request made past this helper
        // would shift the numbers, and the wrong job would be returned.
        return job_find(next_nr++);
    }
    // Returns at most n bytes. A shorter file gives a shorter text and a missing one an empty
    // text, since the length is set to what was really read.
    std::string head_of(const fs::path &path, std::size_t n)
    {
        std::ifstream in(path, std::ios::binary);
        std::string text(n, '\0');
        in.read(text.data(), static_cast<std::streamsize>(n));
        text.resize(static_cast<std::size_t>(in.gcount()));
        return text;
    }
};

TEST_F(PoolSteps, InitSaveAndLoadRoundTrip)
{
    std::string model;
    int major = 0;
    ASSERT_TRUE(valid_model(&model, &major));
    // All three steps run in order in one job, so load reads the file that save wrote from the
    // pool init had set up.
    const job_record *job = steps({"init local " + model + " " + std::to_string(major) + " 0",
                                   "save local cfg.jxf", "load local cfg.jxf"});
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->state, JOB_DONE) << job->text_list;
    EXPECT_EQ(job->progress, 100);
    EXPECT_EQ(head_of(files / "cfg.jxf", 10), "RI-Dir web");
    EXPECT_EQ(local->loaded, 1);
    EXPECT_EQ(local->origin_kind, CFGP_ORIGIN_FILE);
    EXPECT_EQ(std::string(local->model_id), model);
    EXPECT_EQ(local->fw_major, major);
    // A pool file must not be readable for other users of the machine.
    EXPECT_EQ(fs::status(files / "cfg.jxf").permissions() & fs::perms::others_read, fs::perms::none);
}

TEST_F(PoolSteps, LoadFailures)
{
    // A missing file leaves the pool as it was.
    std::snprintf(local->model_id, sizeof local->model_id, "KEEP");
    const job_record *job = steps({"load local missing.jxf"});
    EXPECT_EQ(job->state, JOB_FAILED);
    EXPECT_EQ(job->error_value, 15);
    EXPECT_STREQ(local->model_id, "KEEP");

    // "tmp" deletes the file also when it is not a pool file.
    std::ofstream(files / "junk.jxf") << "not a pool\n";
    job = steps({"load local junk.jxf tmp"});
    EXPECT_EQ(job->error_value, 20);
    EXPECT_FALSE(fs::exists(files / "junk.jxf"));

    // A file of a model the edition does not know loads with error 12.
    steps({"init local NO_SUCH_MODEL 10 0", "save local odd.jxf"});
    // Loaded in a job of its own, so the error can come from no step but this one. The pool no
    // longer counts as loaded, although the file itself was found and read.
    job = steps({"load local odd.jxf"});
    EXPECT_EQ(job->error_value, 12);
    EXPECT_EQ(local->loaded, 0);
}

TEST_F(PoolSteps, FileNamesStayInsideTheFileDirectory)
{
    std::ofstream(root / "outside.jxf") << "secret\n";
    fs::create_symlink(root / "outside.jxf", files / "link_out.jxf");
    // The target does not exist yet, which a symbolic link allows. cfg.jxf is written before the
    // names are tried.
    fs::create_symlink(files / "cfg.jxf", files / "link_in.jxf");
    fs::create_directory(files / "sub");

    // A refusal tells why in errno (0: taken).
    struct {
        const char *name;
        int error;
    } cases[] = {
        {"cfg.jxf", 0},
        {"link_in.jxf", 0},
        {"../outside.jxf", EINVAL},
        {"/etc/passwd", EINVAL},
        {"sub/x.jxf", EINVAL},
        {"..", EINVAL},
        {".", EINVAL},
        {"", EINVAL},
        {"link_out.jxf", EXDEV},
        {"a\"b.jxf", EINVAL},
        {"tab\there.jxf", EINVAL},
        {"back\\slash.jxf", EINVAL},
    };
    std::ofstream(files / "cfg.jxf") << "x";
    // Most names are refused for their form, with EINVAL: a directory part, a dot name, an empty
    // name, a quote, a tab or a backslash. link_out.jxf has a good form and fails because of where
    // it leads, which gives EXDEV.
    for (const auto &c : cases) {
        char path[1024];
        // Cleared for each name, because a call that succeeds need not reset errno, and an old
        // value could pass for the reason of a refusal.
        errno = 0;
        EXPECT_EQ(job_file_path(c.name, path, sizeof path), c.error ? 0 : 1) << c.name;
        if (c.error)
            EXPECT_EQ(errno, c.error) << c.name;
    }
    // Without the directory: no file at all, as the loader takes it.
    ini_set("path:files", (root / "none").c_str());
    char path[1024];
    errno = 0;
    EXPECT_EQ(job_file_path("cfg.jxf", path, sizeof path), 0);
    EXPECT_EQ(errno, ENOENT);
    // Must be set back before the steps below. With the directory missing they would fail with the
    // same error 15, but for another reason than the name.
    ini_set("path:files", files.c_str());
    // A refused name fails the step and writes nothing outside.
    const job_record *job = steps({"save local \"../outside.jxf\""});
    EXPECT_EQ(job->state, JOB_FAILED);
    EXPECT_EQ(job->error_value, 15);
    job = steps({"save local link_out.jxf"});
    EXPECT_EQ(job->error_value, 15);
    // The step named a link inside the directory, so a save that followed it would have
    // overwritten this file.
    EXPECT_EQ(head_of(root / "outside.jxf", 6), "secret");
}

TEST_F(PoolSteps, SaveMarksCleanOnlyWithFourWords)
{
    cfgp_touch(local, 3, 1, 0);
    EXPECT_EQ(steps({"save local a.jxf"})->state, JOB_DONE);
    EXPECT_TRUE(cfgp_is_dirty(local));
    // The fourth word "clean" makes the save clear the dirty mark. Without it the pool still
    // counts as changed after it has been written, as the check above shows.
    EXPECT_EQ(steps({"save local a.jxf clean"})->state, JOB_DONE);
    EXPECT_FALSE(cfgp_is_dirty(local));
}

TEST_F(PoolSteps, OriginAndRequestChecks)
{
    struct {
        const char *step;
        int error;
        // -1 here, or a null origin or remote, means that the case does not check that value.
        int kind;
        const char *origin;
        const char *remote;
    } cases[] = {
        {"origin local pbx local", 0, CFGP_ORIGIN_PBX, "local", "-"},
        {"origin local pbx 0815", 0, CFGP_ORIGIN_PBX, "0815", "0815"},
        {"origin local file a.jxf", 0, CFGP_ORIGIN_FILE, "a.jxf", nullptr},
        {"origin local unknown \"\"", 0, CFGP_ORIGIN_NONE, "", nullptr},
        {"origin local bogus x", 1, -1, nullptr, nullptr},
        {"origin nopool pbx local", 1, -1, nullptr, nullptr},
        {"origin local pbx", 1, -1, nullptr, nullptr},
        {"init local", 1, -1, nullptr, nullptr},
        {"frobnicate local", 1, -1, nullptr, nullptr},
        {"nochanges", 0, -1, nullptr, nullptr},
        {"unlock local", 0, -1, nullptr, nullptr},
    };
    // The cases share one pool, so each starts with the origin the one before it has left.
    for (const auto &c : cases) {
        const job_record *job = steps({c.step});
        EXPECT_EQ(job->error_value, c.error) << c.step;
        EXPECT_EQ(job->state, c.error ? JOB_FAILED : JOB_DONE) << c.step;
        if (c.kind >= 0) {
            EXPECT_EQ(local->origin_kind, c.kind) << c.step;
        }
        if (c.origin) {
            EXPECT_STREQ(cfgp_origin_name(local), c.origin) << c.step;
        }
        // The origin "local" has the remote number "-", while an origin like 0815 is itself the
        // number.
        if (c.remote) {
            EXPECT_STREQ(cfgp_remote_number(local), c.remote) << c.step;
        }
    }
}

// Each digit takes two characters in the setting: 4 digits give 8 and 8 digits give 16. The code
// of three digits is stored as an empty value.
TEST_F(PoolSteps, AccessCodeStoredScrambled)
{
    struct {
        const char *code;
        std::size_t stored_length;
    } cases[] = {{"1234", 8}, {"123", 0}, {"12345678", 16}};
    for (const auto &c : cases) {
        // The element has the same ids 1, 0, 0 in each case, so the new code has to take the place
        // of the one before.
        cfg_data *element = cfgdata_new(1, 0, 0, static_cast<int>(std::strlen(c.code)), c.code, 0);
        cfgp_insert(local, element);
        EXPECT_EQ(steps({"pbx_code local"})->state, JOB_DONE);
        // The default "?" has one character, which no case expects. A setting that is missing is
        // thus told apart from one stored empty.
        std::string stored = ini_get("admin:pbx_code", "?");
        EXPECT_EQ(stored.size(), c.stored_length) << c.code;
        EXPECT_EQ(stored.find(c.code), std::string::npos) << c.code;
    }
    // Reads the file itself and not the settings in memory, to show that the step has saved them.
    // The key is written there with a capital letter.
    std::ifstream in(root / "jxsock.ini");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Pbx_code"), std::string::npos);
}

TEST_F(PoolSteps, ForceResetNeedsTheRestartFeature)
{
    local->reset_required = 1;
    EXPECT_EQ(steps({"force_reset local 1"})->state, JOB_DONE);
    EXPECT_EQ(local->reset_required, 0); // the empty pool has no "restart"
}

} // namespace

/*
 * Carries out one pool operation per job step. do_pool_step splits the argument text into words,
 * and run_operation checks the operation name and the number of words against a table, looks up
 * the pool where one is needed and calls the matching function. These functions return 1 for
 * success, or 0 through fail, which also leaves the error value for the step. The pools belong to
 * the shared manager cfg_pools, so an operation changes them in place. No operation waits for a
 * further event: the outcome is known when do_pool_step returns.
 */
#include "server/link/job_cfgpool.h"

#include "server/base/localizer.h"
#include "server/base/scron.h"
#include "server/base/tools.h"
#include "server/base/variables.h"
#include "server/link/joblib.h"
#include "server/link/jxjob.h"
#include "server/link/link_agent.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_conversion.h"
#include "server/pbxdata/pbx_defaults.h"
#include "server/pbxdata/pbx_info.h"
#include "server/pbxdata/pbx_models.h"
#include "server/pbxdata/pool_file.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_path.h"
#include "server/settings/settings.h"
#include "server/webdata/session_manager.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace
{

// One slot more than the longest operations use: init and copy take five words.
constexpr int kMaxWords = 6;

// The running step as the operations see it. It only points at the caller's data: do_pool_step
// frees the words once the operation has returned, so an operation must not keep a pointer to
// them.
struct step_call {
    smt_thread *thread;
    const job_step *step;
    char **words;
    int count;
    int *error_value;
};

// Stores the error value and returns 0, so that an operation can record its failure and leave in
// one statement.
int fail(const step_call &c, int value)
{
    *c.error_value = value;
    return 0;
}

void progress(const step_call &c, int value, int maximum, const char *text)
{
    job_step_progress(c.thread, c.step, value, maximum, 0, text ? text : "");
}

const char *text_of(const char *key)
{
    return localize(jxjob_language(), key);
}

// A missing manager or a missing name gives null just like a failed lookup, and run_operation
// answers them all with the general error.
cfg_pool *find_pool(const char *name)
{
    return cfg_pools && name ? cfgpool_manager_find(cfg_pools, name) : nullptr;
}

// The path of a file operand; refused names are reported once (errno as
// job_file_path sets it).
bool file_path(const char *name, std::string *path)
{
    char buffer[1024];
    if (!job_file_path(name, buffer, sizeof buffer)) {
        // The log call may change errno, while load_pool still needs the value to choose its
        // console message; hence it is held over the call.
        const int error = errno; // why, for the caller
        log_message("job_cfgpool: file name refused\n");
        errno = error;
        return false;
    }
    *path = buffer;
    return true;
}

// Tests the directory, because the file itself may not exist yet. The path is cut before its last
// slash, so "files/a.cfg" is tested as "files".
bool directory_writable(const std::string &path)
{
    std::string dir = path.substr(0, path.rfind('/'));
    return access(dir.c_str(), W_OK) == 0;
}

// ------------------------------------------------------------ operations

int init_pool(const step_call &c, cfg_pool *pool)
{
    progress(c, 100, 100, nullptr);
    // Clearing comes before the first field is set, so that it cannot undo the values written
    // below.
    cfgp_clear(pool);
    pool->loaded = 1;
    pool->origin_kind = CFGP_ORIGIN_NONE;
    cfgp_set_sync_source(pool, nullptr);
    pool->module_count = -1;
    // A model name that does not fit together with its terminator is not stored in a shortened
    // form; the field then keeps what cfgp_clear left there.
    if (std::strlen(c.words[2]) < sizeof pool->model_id)
        std::snprintf(pool->model_id, sizeof pool->model_id, "%s", c.words[2]);
    pool->fw_major = static_cast<std::uint8_t>(std::atoi(c.words[3]));
    pool->fw_minor = static_cast<std::uint8_t>(std::atoi(c.words[4]));
    // The features and defaults are worked out from the pool alone, so the model and firmware
    // version must already be in it. cfgp_clean follows after the last write.
    pbx_set_features(pool);
    reset_pool_defaults(pool, 0, 0, 0);
    cfgp_clean(pool);
    return 1;
}

// Only the kind "pbx" also sets the remote number, with "local" stored as "-". A kind that is not
// in the list fails before anything is written, so the pool keeps its former origin.
int set_pool_origin(const step_call &c, cfg_pool *pool)
{
    const char *kind = c.words[2];
    const char *name = c.words[3];
    if (std::strcmp(kind, "pbx") == 0) {
        pool->origin_kind = CFGP_ORIGIN_PBX;
        cfgp_set_remote_number(pool, std::strcmp(name, "local") == 0 ? "-" : name);
    } else if (std::strcmp(kind, "file") == 0)
        pool->origin_kind = CFGP_ORIGIN_FILE;
    else if (std::strcmp(kind, "unknown") == 0)
        pool->origin_kind = CFGP_ORIGIN_NONE;
    else
        return fail(c, JOB_ERR_GENERAL);
    cfgp_set_origin_name(pool, name);
    return 1;
}

// Reads a pool file, then checks its model and major firmware version against what this variant
// supports. A file that can be read but fails the check has already replaced the pool's contents;
// the pool then stays marked as not loaded and the step ends with the model or firmware error.
int load_pool(const step_call &c, cfg_pool *pool)
{
    progress(c, 100, 100, text_of("text_pool_load"));
    std::string path;
    if (!file_path(c.words[2], &path)) {
        // Without the file directory there is no pool file, as without the
        // file: nothing to say.
        const int error = errno;
        if (job_file_name_valid(c.words[2]) && error != ENOENT)
            jx_console_print_always(
                (std::string(ini_get("path:files", "files")) + "/" + c.words[2] + ": not read - " +
                 (error == EXDEV ? "a link that leads out of its directory" : std::strerror(error)) +
                 "; the pool is not loaded")
                    .c_str());
        return fail(c, JOB_ERR_FILE_OPEN);
    }
    // Only a regular file: a pipe in its place would stop the server.
    std::FILE *file = jx_path_fopen_regular(path.c_str(), JX_PATH_LIST_MAX_BYTES);
    if (!file) {
        if (errno != ENOENT)
            jx_console_print_always(
                (path + ": not read - " + jx_path_open_error(errno) + "; the pool is not loaded").c_str());
        return fail(c, JOB_ERR_FILE_OPEN);
    }
    int read = cfgp_read(pool, file);
    std::fclose(file);
    // The deletion stands before the test of the read result, so a temporary file goes away even
    // when its contents were refused. A file that could not be opened is left alone.
    if (c.count == 4 && std::strcmp(c.words[3], "tmp") == 0)
        std::remove(path.c_str());
    // The reader's own error code is preferred; the general pool file error stands in when it left
    // none.
    if (!read)
        return fail(c, pool->error_code ? pool->error_code : JOB_ERR_POOL_FILE);

    int error = 0;
    char text[256];
    int type = pbx_model_by_name(pool->model_id);
    // Two cases end without a display name: a model that is not known at all (negative type) and a
    // known one that has no name in this variant. Both are answered as a model error.
    const char *display = type >= 0 ? pbx_model_display_name(oem_variant, type) : nullptr;
    if (!display) {
        localize_snprintf(jxjob_language(), "text_version_req_fail", text, sizeof text,
                          static_cast<const char *>(pool->model_id));
        error = JOB_ERR_MODEL;
    } else {
        int oldest = pbx_firmware_oldest_major(oem_variant, type);
        int newest = pbx_firmware_latest_major(oem_variant, type, 1);
        // Both limits are allowed: with 40 as the oldest and 60 as the newest version, 40 and 60
        // pass while 39 and 61 fail. The minor version plays no part.
        if (pool->fw_major < oldest || pool->fw_major > newest) {
            localize_snprintf(jxjob_language(), "text_fw_unsupported", text, sizeof text,
                              static_cast<int>(pool->fw_major));
            error = JOB_ERR_FIRMWARE;
        } else
            localize_snprintf(jxjob_language(), "text_version_req_ok", text, sizeof text, display);
    }
    // Sent for success and failure alike, so that the job shows why a pool was refused before the
    // step ends.
    job_step_progress(c.thread, c.step, -1, -1, 0, text);

    // These steps also run after a failed check, because the pool already holds the file's data by
    // then. Only loaded tells the two outcomes apart.
    pool->loaded = error ? 0 : 1;
    pool->origin_kind = CFGP_ORIGIN_FILE;
    cfgp_set_sync_source(pool, nullptr);
    pbx_set_features(pool);
    pbx_info_reset(pool);
    cfgp_clean(pool);
    fixup_pool_after_load(pool);
    return error ? fail(c, error) : 1;
}

// A refused name or an unwritable directory gives the open error before any write is tried; the
// write error is kept for a failure of the write itself.
int save_pool(const step_call &c, cfg_pool *pool)
{
    progress(c, 100, 100, text_of("text_pool_save"));
    std::string path;
    if (!file_path(c.words[2], &path) || !directory_writable(path))
        return fail(c, JOB_ERR_FILE_OPEN);
    if (!cfgp_write_file(pool, path.c_str()))
        return fail(c, JOB_ERR_FILE_WRITE);
    // Any fourth word has this effect: unlike "tmp" in load_pool, its text is not compared.
    if (c.count == 4)
        cfgp_clean(pool);
    return 1;
}

// Extra data is optional, so a file that cannot be opened counts as success. A refused name, or
// contents that cfgp_read_extra rejects, fail the step.
int load_pool_ed(const step_call &c, cfg_pool *pool)
{
    std::string path;
    if (!file_path(c.words[2], &path))
        return fail(c, JOB_ERR_FILE_OPEN);
    std::FILE *file = jx_path_fopen_regular(path.c_str(), JX_PATH_LIST_MAX_BYTES);
    if (!file)
        return 1; // no extra data: nothing to attach
    int read = cfgp_read_extra(pool, file);
    std::fclose(file);
    return read ? 1 : fail(c, JOB_ERR_EXTRA_FORMAT);
}

// In contrast to save_pool, an unwritable directory ends the step successfully with nothing
// written.
int save_pool_ed(const step_call &c, cfg_pool *pool)
{
    std::string path;
    if (!file_path(c.words[2], &path))
        return fail(c, JOB_ERR_FILE_OPEN);
    if (!directory_writable(path))
        return 1;
    return cfgp_write_extra_file(pool, path.c_str()) ? 1 : fail(c, JOB_ERR_FILE_WRITE);
}

int copy_pool(const step_call &c)
{
    job_step_progress(c.thread, c.step, -1, -1, 0, text_of("text_pool_copy"));
    // The chain stops at the first failure, so the target is synchronised only after a successful
    // copy. Each flag word is true for a number other than 0; text that is no number counts as 0.
    if (!cfg_pools ||
        !cfgpool_manager_copy(cfg_pools, c.words[1], c.words[2], std::atoi(c.words[3]) != 0,
                              std::atoi(c.words[4]) != 0) ||
        !cfgpool_manager_sync(cfg_pools, c.words[2], 1, 0))
        return fail(c, JOB_ERR_GENERAL);
    return 1;
}

int merge_pool(const step_call &c)
{
    job_step_progress(c.thread, c.step, -1, -1, 0, text_of("text_pool_merge"));
    // As in copy_pool, the sync concerns the target, the second pool named, and is skipped when
    // the merge fails.
    if (!cfg_pools || !cfgpool_manager_merge(cfg_pools, c.words[1], c.words[2]) ||
        !cfgpool_manager_sync(cfg_pools, c.words[2], 1, 0))
        return fail(c, JOB_ERR_GENERAL);
    return 1;
}

int sync_pool(const step_call &c)
{
    job_step_progress(c.thread, c.step, -1, -1, 0, text_of("text_pool_sync"));
    // Only the exact word "force" counts; another third word is accepted and has no effect.
    int force = c.count == 3 && std::strcmp(c.words[2], "force") == 0;
    if (!cfg_pools || !cfgpool_manager_sync(cfg_pools, c.words[1], 1, force))
        return fail(c, JOB_ERR_GENERAL);
    return 1;
}

int force_reset_pool(const step_call &c, cfg_pool *pool)
{
    // The request takes effect only if the pool's features hold a restart value other than 0; a
    // pool without features counts as 0. Otherwise the flag is cleared, and the step still
    // succeeds.
    int restart = pool->pbx_features ? variables_get_int(pool->pbx_features, "restart") : 0;
    pool->reset_required = std::atoi(c.words[2]) != 0 && restart != 0;
    return 1;
}

// Brings a pool to the firmware version named in the job's values. The session must exist, even
// when there turns out to be nothing to convert.
int convert_pool(const step_call &c, cfg_pool *pool)
{
    session_object *session = web_sessions ? session_find(web_sessions, c.words[2]) : nullptr;
    if (!session)
        return fail(c, JOB_ERR_GENERAL);
    const char *gv = job_value(c.step->job_nr, "gv");
    const char *kw_r = job_value(c.step->job_nr, "kw_R");
    const char *pbx = job_value(c.step->job_nr, "pbx");
    // Nothing to convert is a success: without a model or version value, with incompatible models
    // or with the same major version, the pool and the session stay as they are.
    if (!pbx || !pbx_models_compatible(pbx_model_by_name(pool->model_id), pbx_model_by_name(pbx)) || !gv ||
        std::atoi(gv) == pool->fw_major)
        return 1;
    job_step_progress(c.thread, c.step, -1, -1, 0, text_of("text_pool_convert"));
    int target = std::atoi(gv);
    if (!pbx_conversion_convert(pool, target))
        return fail(c, JOB_ERR_CONVERT);
    // Set only after a successful conversion, so that an unchanged pool does not affect the web
    // session.
    variables_set(session->vars, "return_page", "top");
    variables_set(session->vars, "return_rebuild", "1");
    pool->fw_major = static_cast<std::uint8_t>(target);
    // The minor version is the text from the third character on: for "0712" that is "12", while
    // "07" or anything shorter gives 0. Without the value the pool keeps its minor version.
    if (kw_r)
        pool->fw_minor =
            static_cast<std::uint8_t>(std::strlen(kw_r) > 2 ? pbx_text_number(kw_r + 2, 0, 255) : 0);
    std::snprintf(pool->model_id, sizeof pool->model_id, "%s", pbx);
    pbx_set_features(pool);
    // The model, version and features are all updated before this call, which asks for a forced
    // sync, as "sync" with "force" does.
    if (!cfgpool_manager_sync(cfg_pools, pool->name, 1, 1))
        return fail(c, JOB_ERR_GENERAL);
    return 1;
}

// Copies the code from the pool into the program's settings. Without the element the setting stays
// untouched; with a length outside 4 to 15 an empty text is stored.
int set_pbx_code(cfg_pool *pool)
{
    const cfg_data *element = cfgp_find(pool, 1, 0, 0);
    if (!element)
        return 1;
    // Room for the scrambled form of the longest code (two letters a byte).
    char code[40] = {};
    if (element->dl >= 4 && element->dl <= 15) {
        std::size_t n = std::min<std::size_t>(element->dl, 15);
        std::memcpy(code, cfgdata_bytes(element), n);
        code[n] = '\0';
        // Scrambled in place before ini_set, so the settings receive the scrambled form. The
        // longest code of 15 bytes becomes 30 letters, which fit the buffer with their terminator.
        scramble_code(code, sizeof code);
    }
    ini_set("admin:pbx_code", code);
    ini_save();
    return 1;
}

// The word limits include the operation's own name. needs_pool means that the second word must
// name an existing pool; copy, merge and sync leave the lookup of their names to the manager.
struct operation {
    const char *name;
    int min_words;
    int max_words;
    bool needs_pool;
};

constexpr operation kOperations[] = {
    {"init", 5, 5, true},    {"origin", 4, 4, true},     {"load", 3, 4, true},
    {"save", 3, 4, true},    {"load_ed", 3, 3, true},    {"save_ed", 3, 3, true},
    {"copy", 5, 5, false},   {"merge", 3, 3, false},     {"sync", 2, 3, false},
    {"unlock", 2, 2, true},  {"features", 2, 2, true},   {"force_reset", 3, 3, true},
    {"convert", 3, 3, true}, {"nochanges", 1, 1, false}, {"pbx_code", 2, 2, true},
};

// The table check is what lets the operations index their words without testing: load arrives with
// three or four words, so it may use words[2] freely but words[3] only after looking at the count.
// An operation that takes more words needs its table row changed too.
int run_operation(const step_call &c)
{
    const char *op = c.words[0];
    const operation *found = nullptr;
    for (const operation &o : kOperations)
        if (std::strcmp(o.name, op) == 0 && c.count >= o.min_words && c.count <= o.max_words)
            found = &o;
    if (!found)
        return fail(c, JOB_ERR_GENERAL); // invalid request
    cfg_pool *pool = found->needs_pool ? find_pool(c.words[1]) : nullptr;
    if (found->needs_pool && !pool)
        return fail(c, JOB_ERR_GENERAL);
    const std::string name = found->name;
    if (name == "init")
        return init_pool(c, pool);
    if (name == "origin")
        return set_pool_origin(c, pool);
    if (name == "load")
        return load_pool(c, pool);
    if (name == "save")
        return save_pool(c, pool);
    if (name == "load_ed")
        return load_pool_ed(c, pool);
    if (name == "save_ed")
        return save_pool_ed(c, pool);
    if (name == "copy")
        return copy_pool(c);
    if (name == "merge")
        return merge_pool(c);
    if (name == "sync")
        return sync_pool(c);
    if (name == "unlock") {
        pool->locked = 0;
        return 1;
    }
    if (name == "features") {
        pbx_set_features(pool);
        reset_pool_defaults(pool, 1, 1, 1);
        fixup_pool_after_load(pool);
        return 1;
    }
    if (name == "force_reset")
        return force_reset_pool(c, pool);
    if (name == "convert")
        return convert_pool(c, pool);
    if (name == "nochanges") {
        job_step_progress(c.thread, c.step, -1, -1, 0, text_of("text_pool_no_changes"));
        return 1;
    }
    // Only pbx_code is left at this point. A new table row without a branch of its own above would
    // end up here.
    return set_pbx_code(pool);
}

int do_pool_step(smt_thread *thread, const job_step *step, char *arguments, int *error_value)
{
    char *words[kMaxWords];
    int count = split_args(arguments, words, kMaxWords);
    int ok = 0;
    if (count > 0)
        ok = run_operation(step_call{thread, step, words, count, error_value});
    else
        *error_value = JOB_ERR_GENERAL;
    free_args(words, kMaxWords);
    return ok;
}

} // namespace

int job_cfgpool_init()
{
    return job_local_agent_init("job_cfgpool", do_pool_step);
}

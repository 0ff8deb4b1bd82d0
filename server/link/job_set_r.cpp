/*
 * Reads a PBX's configuration, the whole of it or one group, into a pool held by the pool manager.
 * The arguments event looks up and locks the pool, makes a private copy, fills the copy's header
 * from job values and starts the listing. Later read events go to the shared listing code, which
 * calls back through the hooks in kListing. The hooks share one set_r_context: records land in its
 * copy, and end_of_listing moves that copy into the real pool. A step that fails makes no such
 * move, and handle frees the copy when the thread terminates.
 */
#include "server/link/job_set_r.h"

#include "server/base/scron.h"
#include "server/link/joblib.h"
#include "server/link/jxframer.h"
#include "server/link/jxjob.h"
#include "server/link/link_agent.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/platform/jx_mem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace
{

const char *const kAgentName = "job_set_r";

// Nothing here sets records or aside before their first use, so the code relies on the context
// starting zeroed.
struct set_r_context {
    pbx_step ps; // first member
    pbx_listing listing;
    char pool[64];
    int group; // 255: all groups
    int mask;
    int update;
    int records;
    int count_a, count_b;
    // The listing is read into this copy and replaces the pool only when it
    // is complete: a failed or cancelled read leaves the pool as it was.
    cfg_pool *aside;
};

set_r_context *ctx_of(smt_thread *thread)
{
    return static_cast<set_r_context *>(thread->context);
}

// Looked up each time: pages on the same thread may remove a pool.
cfg_pool *pool_of(const set_r_context *ctx)
{
    return cfg_pools ? cfgpool_manager_find(cfg_pools, ctx->pool) : nullptr;
}

// The message is dropped when no operator thread is found. The format must take exactly one int.
void operator_info(const char *format, int value)
{
    smt_thread *oper = smt_lookup_thread("smtoper", "");
    if (oper)
        smt_send_text(&oper->queue->qid, "INFO", format, value);
}

// Reads the decimal number right after the first marker. strtol leaves end at its starting point
// when no number follows, so "group=x" gives the fallback, just as a missing marker does.
long number_after(const char *text, const char *marker, long fallback)
{
    const char *at = std::strstr(text, marker);
    if (!at)
        return fallback;
    char *end = nullptr;
    const long v = std::strtol(at + std::strlen(marker), &end, 10);
    return end == at + std::strlen(marker) ? fallback : v;
}

// 1 when the pool exists; then it is locked.
int get_arguments(set_r_context *ctx, const char *arguments)
{
    ctx->group = 255;
    ctx->mask = 65535;
    const char *blank = std::strchr(arguments, ' ');
    const std::size_t name_length =
        blank ? static_cast<std::size_t>(blank - arguments) : std::strlen(arguments);
    // The name must leave room for its terminating zero, so at most 63 characters fit. An empty or
    // longer name is refused before anything is copied or locked.
    if (name_length == 0 || name_length >= sizeof ctx->pool)
        return 0;
    std::memcpy(ctx->pool, arguments, name_length);
    ctx->pool[name_length] = '\0';
    const char *rest = blank ? blank + 1 : "";
    const long group = number_after(rest, "group=", 255);
    // A group outside 0 to 255 is treated as all groups: "group=300" becomes 255 and reads
    // everything instead of failing the step.
    ctx->group = group >= 0 && group <= 255 ? static_cast<int>(group) : 255;
    // Only 16 bits are kept because the request carries the mask in two bytes; 65537 becomes 1.
    ctx->mask = static_cast<int>(number_after(rest, "mask=", 65535) & 0xFFFF);
    ctx->update = std::strstr(rest, "update=1") != nullptr;
    cfg_pool *pool = pool_of(ctx);
    if (!pool)
        return 0;
    pool->locked = 1;
    return 1;
}

// The copy the listing goes into: the pool's elements with their flags
// (kept by an update or a single group, dropped at the count answer
// otherwise) and its header.
void make_aside(set_r_context *ctx)
{
    cfg_pool *pool = pool_of(ctx);
    ctx->aside = cfgp_new(pool->name, pool->owner ? pool->owner : "", pool->tag_a, pool->tag_b);
    cfgp_copy_all(ctx->aside, pool, 1);
}

// The complete listing becomes the pool's content; the pool's own fields
// (name, origin, mirrors, locked flag) stay.
void commit_aside(set_r_context *ctx, cfg_pool *pool)
{
    cfgp_copy_all(pool, ctx->aside, 1);
    // Set after the copy, because counted put loaded to 0 in the copied pool and that value must
    // not remain here.
    pool->loaded = 1;
    pool->change_time = static_cast<std::uint32_t>(std::time(nullptr));
    pool->read_time = pool->change_time;
}

// Works on the copy, so the header values reach the pool only together with a complete listing. A
// missing model or gv value leaves what the copy already holds, while a missing kw_R sets fw_minor
// to 0.
void set_pool_variables(set_r_context *ctx)
{
    cfg_pool *pool = ctx->aside;
    const std::int32_t job = ctx->ps.step.job_nr;
    cfgp_reset_modules(pool);
    if (const char *num = job_value(job, "mod_num")) {
        const int count = std::atoi(num);
        pool->module_count = static_cast<std::int16_t>(count);
        // Ids are filled in only for 1 to 14 modules. With a count of 3 the keys read are mod_0,
        // mod_1 and mod_2.
        if (count >= 1 && count <= 14)
            for (int i = 0; i < count; ++i) {
                char key[16];
                std::snprintf(key, sizeof key, "mod_%i", i);
                if (const char *id = job_value(job, key)) {
                    pool->module_ids[i] = static_cast<std::int16_t>(std::atoi(id));
                    log_message("job_set_r: module %i %2x", i, pool->module_ids[i]);
                } else
                    log_message("job_set_r: module not available: %i", i);
            }
    }
    if (const char *model = job_value(job, "pbx"))
        std::snprintf(pool->model_id, sizeof pool->model_id, "%s", model);
    // The version numbers are the PBX's texts; one too big for its byte
    // is held at 255 rather than wrapped into another version.
    if (const char *gv = job_value(job, "gv"))
        pool->fw_major = static_cast<std::uint8_t>(pbx_text_number(gv, 0, 255));
    // The first two characters of this value are skipped, so "xx12" is read from "12" and a text
    // of two characters or fewer gives 0.
    const char *kw_r = job_value(job, "kw_R");
    pool->fw_minor =
        kw_r && std::strlen(kw_r) > 2 ? static_cast<std::uint8_t>(pbx_text_number(kw_r + 2, 0, 255)) : 0;
}

// ------------------------------------------------------ the listing's hooks

void send_read_cfg_set(smt_thread *thread)
{
    set_r_context *ctx = ctx_of(thread);
    std::uint8_t data[5] = {4, 0, 0, 0, 0};
    int opcode = 16;
    // All groups are requested with opcode 16 and the mask, low byte first: 0x1234 gives data[3] =
    // 0x34 and data[4] = 0x12. A single group uses opcode 30 with its number in data[1], and the
    // mask is not sent.
    if (ctx->group == 255) {
        data[3] = static_cast<std::uint8_t>(ctx->mask & 0xFF);
        data[4] = static_cast<std::uint8_t>(ctx->mask >> 8);
    } else {
        opcode = 30;
        data[1] = static_cast<std::uint8_t>(ctx->group);
    }
    framer_write(thread, &ctx->ps.framer, opcode, 1, 5, data, 1);
}

// Both counts are 16-bit with the low byte first, so the bytes 0x2C 0x01 mean 300. Reading up to
// data[4] needs the five bytes given as count_size in kListing.
int count(smt_thread *thread, const std::vector<std::uint8_t> &data)
{
    set_r_context *ctx = ctx_of(thread);
    ctx->count_b = data[1] | data[2] << 8;
    ctx->count_a = data[3] | data[4] << 8;
    return ctx->count_a;
}

// The pool can disappear between frames, so it is looked up again. When it is gone the step is
// finished here, and a caller that gets 0 must stop without finishing it a second time.
int pool_ready(smt_thread *thread)
{
    set_r_context *ctx = ctx_of(thread);
    if (pool_of(ctx))
        return 1;
    pbx_step_finish(thread, &ctx->ps, JOB_FLAG_ERROR, JOB_ERR_GENERAL);
    return 0;
}

// A whole listing replaces the pool's elements; an update or a single
// group adds to them.
int counted(smt_thread *thread)
{
    if (!pool_ready(thread))
        return 0;
    set_r_context *ctx = ctx_of(thread);
    if (ctx->group == 255 && !ctx->update)
        cfgp_clear(ctx->aside);
    ctx->aside->loaded = 0;
    return 1;
}

// Record frames are expected under opcode 16 even for a single group, whose request uses opcode
// 30.
int is_sets(int opcode)
{
    return opcode == 16;
}

// The record count runs on across frames and feeds progress. When a malformed record makes this
// return 0, earlier records of the frame are already stored, but only in the copy.
int take_sets(smt_thread *thread, int value, const std::vector<std::uint8_t> &data)
{
    set_r_context *ctx = ctx_of(thread);
    return set_r_records(data.data(), static_cast<int>(data.size()), value,
                         [&](int group, int subgroup, int index, const std::uint8_t *bytes, int n) {
                             log_message("job_set_r: %i %i %i [%i]", group, subgroup, index, n);
                             cfgp_set_data(ctx->aside, group, subgroup, index, n, bytes);
                             ++ctx->records;
                         });
}

int progress(smt_thread *thread, int)
{
    return ctx_of(thread)->records;
}

void end_of_listing(smt_thread *thread)
{
    set_r_context *ctx = ctx_of(thread);
    commit_aside(ctx, pool_of(ctx));
}

void other_frame(smt_thread *thread, int opcode)
{
    operator_info("JOB_SET_R: invalid opcode: %i", opcode);
    pbx_step_finish(thread, &ctx_of(thread)->ps, JOB_FLAG_ERROR, JOB_ERR_GENERAL);
}

const pbx_listing_kind kListing = {
    .request = send_read_cfg_set,
    .count_size = 5,
    .count = count,
    .counted = counted,
    .is_sets = is_sets,
    .frame_ready = pool_ready,
    .sets = take_sets,
    .progress = progress,
    .end = end_of_listing,
    .other = other_frame,
};

void converse(smt_thread *thread, int event)
{
    set_r_context *ctx = ctx_of(thread);
    if (pbx_step_common(thread, &ctx->ps, event))
        return;
    // Arguments are taken only before the listing starts: a second make_aside would overwrite the
    // pointer to the copy in use and leak it.
    if (event == PBX_EV_ARGUMENTS && !pbx_listing_started(&ctx->listing)) {
        char *arguments = nullptr;
        if (!pbx_step_arguments(thread, &ctx->ps, &arguments))
            return;
        ctx->ps.cancel_flag = JOB_FLAG_ERROR;
        const int found = get_arguments(ctx, arguments);
        jx_free(arguments);
        if (!found) {
            pbx_step_finish(thread, &ctx->ps, JOB_FLAG_ERROR, JOB_ERR_GENERAL);
            return;
        }
        // The copy must exist before its header is set, and copying first lets the job's values
        // replace the header taken from the pool.
        make_aside(ctx);
        set_pool_variables(ctx);
        pbx_listing_start(thread, &ctx->listing, kListing);
        return;
    }
    if (event == PBX_EV_READ_OK)
        pbx_listing_answer(thread, &ctx->ps, &ctx->listing, kListing);
}

// The copy goes with the thread, whichever way it ends.
void handle(smt_thread *thread, int event)
{
    converse(thread, event);
    set_r_context *ctx = ctx_of(thread);
    if (dialog_next_event == SMT_TERMINATE_EVENT && ctx->aside) {
        cfgp_free(ctx->aside);
        ctx->aside = nullptr;
    }
}

} // namespace

// Walks length-prefixed records. The bytes 06 01 02 05 00 AA BB give group 1, subgroup 2, index 5
// and two data bytes, and the next record starts at offset 7. Bytes after the last counted record
// are ignored.
int set_r_records(const std::uint8_t *data, int size, int count,
                  const std::function<void(int, int, int, const std::uint8_t *, int)> &take)
{
    int at = 0;
    for (int r = 0; r < count; ++r) {
        if (at >= size)
            return 0;
        const int length = data[at]; // bytes that follow: 4 key bytes and the data
        // Checked before any key byte is read. A length of exactly 4 is valid and passes an
        // element with no data.
        if (length < 4 || at + 1 + length > size)
            return 0;
        const std::uint8_t *rec = data + at + 1;
        take(rec[0], rec[1], rec[2] | rec[3] << 8, rec + 4, length - 4);
        at += 1 + length;
    }
    return 1;
}

int job_set_r_init()
{
    return pbx_step_agent_declare(kAgentName, sizeof(set_r_context), 1, 0, handle);
}

/*
 * Sends a pool's elements to the PBX, one frame per answer. The arguments event checks the pool
 * and the PBX model, takes a copy of the pool, packs the copy into frames and sends the first.
 * Each accepted answer then makes handle send the next frame or, after the last, the closing
 * message. The answer to that message clears the change flags in the real pool and ends the step.
 * The copy and the frames live in set_w_context, and finish releases them before it ends the step.
 */
#include "server/link/job_set_w.h"

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/codec/pbx_frame.h"
#include "server/link/joblib.h"
#include "server/link/jxframer.h"
#include "server/link/jxjob.h"
#include "server/link/link_agent.h"
#include "server/pbxdata/cfgdata.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_defaults.h"
#include "server/pbxdata/pbx_models.h"
#include "server/platform/jx_mem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>

namespace
{

const char *const kAgentName = "job_set_w";
constexpr int kFrameLimit = 97; // escaped record bytes plus 8 bytes of frame overhead

// The first state has the value 0, so a zeroed context starts out waiting for its arguments.
// send_next makes the later moves: wait_for_ok after a record frame, wait_for_ende_conf after the
// closing message.
enum set_w_state {
    await_arguments,
    wait_for_ok,
    wait_for_ende_conf,
};

struct set_w_context {
    pbx_step ps; // first member
    int state;
    char pool[64];
    int dirty_only;
    // Selects opcodes 26 and 31 in place of 17 and 18, and makes start reset the block numbers
    // before the first frame.
    int direct;
    int counted_frames;
    int frames_sent;
    cfg_pool *work;                   // the copy being sent, owned
    std::vector<set_w_frame> *frames; // owned
    std::size_t next_frame;
};

set_w_context *ctx_of(smt_thread *thread)
{
    return static_cast<set_w_context *>(thread->context);
}

void operator_info(const char *format, int value)
{
    smt_thread *oper = smt_lookup_thread("smtoper", "");
    if (oper)
        smt_send_text(&oper->queue->qid, "INFO", format, value);
}

// Escapes that the element's record adds: its data and its four key bytes.
int record_escapes(const cfg_data *e)
{
    const std::uint8_t key[4] = {e->ogrp, e->ugrp, static_cast<std::uint8_t>(e->index & 0xFF),
                                 static_cast<std::uint8_t>(e->index >> 8)};
    return frame_escape_count(cfgdata_bytes(e), e->dl) + frame_escape_count(key, 4);
}

// Can run twice, from finish and again on the terminate event, so both pointers are cleared once
// freed. It also runs when start fails before either was created.
void release(set_w_context *ctx)
{
    cfgp_free(ctx->work);
    ctx->work = nullptr;
    delete ctx->frames;
    ctx->frames = nullptr;
}

// Frees the copy and the frames, so callers must not use ctx->work or ctx->frames afterwards.
void finish(smt_thread *thread, set_w_context *ctx, int flag, int value)
{
    release(ctx);
    pbx_step_finish(thread, &ctx->ps, flag, value);
}

void send_next(smt_thread *thread, set_w_context *ctx)
{
    // The packed frames decide when sending ends, not counted_frames, which only serves the
    // progress display. With no frames at all, the closing message goes out at once.
    if (ctx->next_frame < ctx->frames->size()) {
        const set_w_frame &f = (*ctx->frames)[ctx->next_frame++];
        ++ctx->frames_sent;
        job_step_progress(thread, &ctx->ps.step, ctx->frames_sent, -1, -1, "");
        log_message("job_set_w: sending frame %zu bytes", f.data.size());
        framer_write(thread, &ctx->ps.framer, ctx->direct ? 26 : 17, f.records,
                     static_cast<int>(f.data.size()), f.data.data(), 1);
        ctx->state = wait_for_ok;
        return;
    }
    static const std::uint8_t zero = 0;
    framer_write(thread, &ctx->ps.framer, ctx->direct ? 31 : 18, 1, 1, &zero, 1);
    ctx->state = wait_for_ende_conf;
}

// Only elements whose current bytes are still the bytes sent become clean:
// an edit made while the write ran stays to be sent.
void mark_objects_as_clean(set_w_context *ctx)
{
    // The pool is found again by name because it may have been removed during the write; then
    // there is nothing left to mark.
    cfg_pool *source = cfg_pools ? cfgpool_manager_find(cfg_pools, ctx->pool) : nullptr;
    if (!source)
        return;
    cfgp_iter it = cfgp_iterate(ctx->work);
    while (cfg_data *sent = cfgp_iter_next(&it)) {
        if (!(sent->flags & (CFGDATA_DIRTY | CFGDATA_OUTSIDE)))
            continue;
        cfg_data *now = cfgp_find(source, sent->ogrp, sent->ugrp, sent->index);
        // Lengths are compared first, so memcmp stays within both elements. An element sent with 3
        // bytes and since edited to 4 keeps its flags; one changed and then changed back is
        // cleared.
        if (now && now->dl == sent->dl && std::memcmp(cfgdata_bytes(now), cfgdata_bytes(sent), sent->dl) == 0)
            now->flags &= static_cast<std::uint8_t>(~(CFGDATA_DIRTY | CFGDATA_OUTSIDE));
    }
}

void start(smt_thread *thread, set_w_context *ctx, char *arguments)
{
    // A comma may separate the name from the options: "main,dirty" is read as "main dirty". Only
    // the first comma is replaced, in the caller's buffer.
    if (char *comma = std::strchr(arguments, ','))
        *comma = ' ';
    char *blank = std::strchr(arguments, ' ');
    const std::string name(arguments,
                           blank ? static_cast<std::size_t>(blank - arguments) : std::strlen(arguments));
    const char *options = blank ? blank + 1 : "";
    cfg_pool *source = cfg_pools && !name.empty() && name.size() < sizeof ctx->pool
                           ? cfgpool_manager_find(cfg_pools, name.c_str())
                           : nullptr;
    if (!source) {
        finish(thread, ctx, JOB_FLAG_ERROR, JOB_ERR_GENERAL);
        return;
    }
    // A configuration without its access code (a new one has none built
    // in) is not written: the PBX would be left without one.
    safestring *refusal = safestring_new(160, 160);
    const int allowed = pbx_write_allowed(source, refusal);
    if (!allowed)
        pbx_step_text(thread, &ctx->ps, safestring_cstr(refusal));
    safestring_free(refusal);
    if (!allowed) {
        finish(thread, ctx, JOB_FLAG_ERROR, JOB_ERR_ACCESS_CODE);
        return;
    }
    std::snprintf(ctx->pool, sizeof ctx->pool, "%s", name.c_str());
    ctx->work = cfgp_new("job_set_w", "system", 0, 0);
    // Packing and the later clean-up both use this copy, so edits to the pool during the write
    // change neither the frames nor the bytes they are compared with.
    cfgp_copy_all(ctx->work, source, 1);
    ctx->dirty_only = std::strstr(options, "dirty") != nullptr;
    ctx->direct = std::strstr(options, "direct=1") != nullptr;
    // Without a "pbx" job value the model check is skipped and the write goes on.
    if (const char *pbx = job_value(ctx->ps.step.job_nr, "pbx")) {
        if (!pbx_models_compatible(pbx_model_by_name(ctx->work->model_id), pbx_model_by_name(pbx))) {
            char text[256];
            localize_snprintf(jxjob_language(), "text_pbx_incompatible", text, sizeof text, pbx,
                              ctx->work->model_id);
            pbx_step_text(thread, &ctx->ps, text);
            finish(thread, ctx, JOB_FLAG_ERROR, JOB_ERR_MODEL_MISMATCH);
            return;
        }
    }
    if (ctx->direct)
        pbx_step_reset_blocknums(thread, &ctx->ps);
    ctx->frames = new std::vector<set_w_frame>();
    // All frames are packed before the first is sent, so an element that does not fit stops the
    // write with no record frame on its way.
    if (!set_w_pack(ctx->work, ctx->dirty_only, ctx->frames)) {
        finish(thread, ctx, JOB_FLAG_ERROR, JOB_ERR_ELEMENT_SIZE);
        return;
    }
    // With nothing to send, progress is reported with 1 for both figures, while the closing
    // message is still sent and its answer awaited.
    const bool nothing = ctx->frames->empty();
    ctx->counted_frames = nothing ? 1 : set_w_count_frames(ctx->work, ctx->dirty_only);
    job_step_progress(thread, &ctx->ps.step, nothing ? 1 : 0, ctx->counted_frames, 0,
                      localize(jxjob_language(), "text_write"));
    send_next(thread, ctx);
}

void handle(smt_thread *thread, int event)
{
    set_w_context *ctx = ctx_of(thread);
    // A terminate event handled by the common code does not pass through finish, so the copy and
    // the frames are released here.
    if (pbx_step_common(thread, &ctx->ps, event)) {
        if (dialog_next_event == SMT_TERMINATE_EVENT)
            release(ctx);
        return;
    }
    if (event == PBX_EV_ARGUMENTS && ctx->state == await_arguments) {
        char *arguments = nullptr;
        if (!pbx_step_arguments(thread, &ctx->ps, &arguments))
            return;
        ctx->ps.cancel_flag = JOB_FLAG_CANCEL;
        start(thread, ctx, arguments);
        jx_free(arguments);
        return;
    }
    if (event != PBX_EV_READ_OK || (ctx->state != wait_for_ok && ctx->state != wait_for_ende_conf))
        return;
    int opcode = 0, value = 0;
    std::vector<std::uint8_t> data;
    // Opcodes 1 and 4 are accepted alike in both waiting states; another opcode ends the step with
    // the pool's flags unchanged.
    if (!pbx_step_answer(thread, &opcode, &value, &data) || (opcode != 1 && opcode != 4)) {
        operator_info("JOB_SET_W: invalid opcode: %i", opcode);
        finish(thread, ctx, JOB_FLAG_ERROR, JOB_ERR_OPCODE);
        return;
    }
    if (ctx->state == wait_for_ok) {
        send_next(thread, ctx);
        return;
    }
    // Must come before finish, which frees the copy that the comparison reads.
    mark_objects_as_clean(ctx);
    finish(thread, ctx, JOB_FLAG_OK, 0);
}

} // namespace

// The read-only bit is tested first, so a read-only element is held back even when it is dirty.
// Packing and counting both select through this function.
int set_w_sendable(const cfg_data *element, int dirty_only)
{
    if (element->flags & CFGDATA_READONLY)
        return 0;
    return !dirty_only || (element->flags & (CFGDATA_DIRTY | CFGDATA_OUTSIDE)) != 0;
}

// Applies the size test of set_w_pack without building or sorting anything. Because the order
// differs, the result can differ from the number of frames really packed.
int set_w_count_frames(cfg_pool *pool, int dirty_only)
{
    int frames = 1, sum = 0, escapes = 0;
    cfgp_iter it = cfgp_iterate(pool);
    while (const cfg_data *e = cfgp_iter_next(&it)) {
        if (!set_w_sendable(e, dirty_only))
            continue;
        const int esc = record_escapes(e);
        if (e->dl + esc + sum + 8 + escapes > kFrameLimit) {
            ++frames;
            sum = escapes = 0;
        }
        sum += e->dl + 5;
        escapes += esc;
    }
    return frames;
}

int set_w_pack(cfg_pool *pool, int dirty_only, std::vector<set_w_frame> *frames)
{
    frames->clear();
    std::vector<const cfg_data *> elements;
    cfgp_iter it = cfgp_iterate(pool);
    while (const cfg_data *e = cfgp_iter_next(&it))
        if (set_w_sendable(e, dirty_only))
            elements.push_back(e);
    // Iteration follows the pool's table order, so the pointers are sorted by group, subgroup and
    // index. They point into the pool, which must not change until packing is done.
    std::sort(elements.begin(), elements.end(), [](const cfg_data *a, const cfg_data *b) {
        return std::make_tuple(a->ogrp, a->ugrp, a->index) < std::make_tuple(b->ogrp, b->ugrp, b->index);
    });
    set_w_frame frame;
    int escapes = 0;
    for (const cfg_data *e : elements) {
        const int esc = record_escapes(e);
        // Three elements of 40 bytes without escapes show the test: 0 + 40 + 8 = 48 fits and
        // leaves 45 bytes in the frame, 45 + 40 + 8 = 93 fits and leaves 90, and 90 + 40 + 8 = 138
        // exceeds 97, so the third opens a new frame.
        if (static_cast<int>(frame.data.size()) + escapes + e->dl + esc + 8 > kFrameLimit) {
            // The current frame is still empty, so this element cannot fit anywhere. Returning
            // here also keeps empty frames out of the list.
            if (frame.records == 0)
                return 0;
            frames->push_back(std::move(frame));
            // A moved-from frame keeps its record count, so it is replaced by a fresh one before
            // filling goes on.
            frame = set_w_frame{};
            escapes = 0;
            if (e->dl + esc + 8 > kFrameLimit)
                return 0; // too big even for an empty frame
        }
        log_message("job_set_w: pack %i %i %i [%i + %i] (frame now %zu bytes)", e->ogrp, e->ugrp, e->index,
                    e->dl, esc, frame.data.size() + e->dl + 5);
        // The length byte counts the four key bytes and the data, the layout that set_r_records
        // reads. Two data bytes for group 1, subgroup 2, index 0x0105 begin 06 01 02 05 01. The
        // size test keeps dl at 89 or less, so the length fits in a byte.
        frame.data.push_back(static_cast<std::uint8_t>(e->dl + 4));
        frame.data.push_back(e->ogrp);
        frame.data.push_back(e->ugrp);
        frame.data.push_back(static_cast<std::uint8_t>(e->index & 0xFF));
        frame.data.push_back(static_cast<std::uint8_t>(e->index >> 8));
        frame.data.insert(frame.data.end(), cfgdata_bytes(e), cfgdata_bytes(e) + e->dl);
        ++frame.records;
        escapes += esc;
    }
    // Adds the last, partly filled frame. With no sendable element the list stays empty and the
    // result is still 1, which start treats as nothing to write.
    if (frame.records)
        frames->push_back(std::move(frame));
    return 1;
}

int job_set_w_init()
{
    return pbx_step_agent_declare(kAgentName, sizeof(set_w_context), 0, 0, handle);
}

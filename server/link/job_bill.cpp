/*
 * Reads call records, traces or the log from the PBX into the bill pool named in the job's
 * arguments. handle lets get_arguments choose the pool and mode and empty the pool, then starts
 * the listing conversation, which works through the hooks in kListing. Record frames are unpacked
 * by bill_records; trace and log frames are stored as raw blocks. The hooks share one
 * bill_context, in which count must have set the cost format before take_sets unpacks records.
 */
#include "server/link/job_bill.h"

#include "server/link/joblib.h"
#include "server/link/jxframer.h"
#include "server/link/jxjob.h"
#include "server/link/link_agent.h"
#include "server/pbxdata/billpool.h"
#include "server/pbxdata/billpool_manager.h"
#include "server/platform/jx_mem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

const char *const kAgentName = "job_bill";

enum bill_mode { mode_records, mode_trace, mode_log };

// State of one read. The pool is kept by name and not by pointer, so that a removed pool is
// noticed at the next lookup.
struct bill_context {
    pbx_step ps; // first member
    pbx_listing listing;
    char pool[64];
    int last_id;
    int mode;
    bool two_word_costs;
};

bill_context *ctx_of(smt_thread *thread)
{
    return static_cast<bill_context *>(thread->context);
}

// Looked up each time: pages on the same thread may remove a pool.
bill_pool *pool_of(const bill_context *ctx)
{
    return bill_pools ? billpool_manager_find(bill_pools, ctx->pool) : nullptr;
}

int request_opcode(const bill_context *ctx)
{
    return ctx->mode == mode_records ? '2' : ctx->mode == mode_trace ? '0' : '7';
}

// Finds whole words only, bounded by blanks or the ends of the text: "log" matches in "main 5 log"
// but not in "main 5 logs". After a partial match the search goes on one character later.
bool has_word(const char *text, const char *word)
{
    const std::size_t n = std::strlen(word);
    for (const char *at = std::strstr(text, word); at; at = std::strstr(at + 1, word)) {
        const bool starts = at == text || at[-1] == ' ';
        const bool ends = at[n] == '\0' || at[n] == ' ';
        if (starts && ends)
            return true;
    }
    return false;
}

// 1 when the pool exists; it is then emptied and given its kind.
int get_arguments(smt_thread *thread, bill_context *ctx, const char *arguments)
{
    // Reset before anything can fail, so that a read which takes no records leaves -1 and not the
    // id of an earlier read.
    job_step_setvalue(thread, &ctx->ps.step, "last_id", "-1");
    const char *blank = std::strchr(arguments, ' ');
    const std::size_t name_length =
        blank ? static_cast<std::size_t>(blank - arguments) : std::strlen(arguments);
    // The name and its NUL must fit the 64-byte field, so 63 characters is the longest accepted; a
    // leading blank gives length 0 and is refused too.
    if (name_length == 0 || name_length >= sizeof ctx->pool)
        return 0;
    std::memcpy(ctx->pool, arguments, name_length);
    ctx->pool[name_length] = '\0';
    ctx->last_id = blank ? pbx_text_number(blank + 1, 0, 65535) : 0;
    // With both words present log wins; with neither, records are read.
    ctx->mode = has_word(arguments, "log")     ? mode_log
                : has_word(arguments, "trace") ? mode_trace
                                               : mode_records;
    bill_pool *pool = pool_of(ctx);
    if (!pool)
        return 0;
    // Emptied only once the name is known to exist. The kind has to agree with the mode, because
    // take_sets adds either records or blocks.
    billpool_clear(pool);
    pool->kind = ctx->mode == mode_records ? BILLPOOL_RECORDS : BILLPOOL_BLOCKS;
    return 1;
}

// ------------------------------------------------------ the listing's hooks

void send_request(smt_thread *thread)
{
    bill_context *ctx = ctx_of(thread);
    // The id to resume after goes out low byte first: 1200 (0x04B0) is sent as B0, 04.
    const std::uint8_t data[7] = {6,
                                  0,
                                  0,
                                  0,
                                  0,
                                  static_cast<std::uint8_t>(ctx->last_id & 0xFF),
                                  static_cast<std::uint8_t>(ctx->last_id >> 8 & 0xFF)};
    framer_write(thread, &ctx->ps.framer, request_opcode(ctx), 1, 7, data, 1);
}

// The count is low byte first, so the bytes 6, 44, 1 announce 300 sets. The first byte also tells
// the cost format, which is kept here because the record frames that follow do not carry it.
int count(smt_thread *thread, const std::vector<std::uint8_t> &data)
{
    ctx_of(thread)->two_word_costs = data[0] == 6;
    return data[1] | data[2] << 8;
}

// Records, traces and the log all come in these frames, whichever was asked for.
int is_sets(int opcode)
{
    return opcode == '2' || opcode == '0' || opcode == '7';
}

// take_sets uses the pool without a test of its own, so this check has to pass first; a pool that
// has gone ends the step as an error.
int pool_ready(smt_thread *thread)
{
    bill_context *ctx = ctx_of(thread);
    if (pool_of(ctx))
        return 1;
    pbx_step_finish(thread, &ctx->ps, JOB_FLAG_ERROR, JOB_ERR_GENERAL);
    return 0;
}

int take_sets(smt_thread *thread, int value, const std::vector<std::uint8_t> &data)
{
    bill_context *ctx = ctx_of(thread);
    bill_pool *pool = pool_of(ctx);
    if (ctx->mode != mode_records) {
        // Data byte 0 gives the length of the block that follows it.
        if (data.empty() || 1 + static_cast<std::size_t>(data[0]) > data.size())
            return 0;
        billpool_add_block(pool, data[0], data.data() + 1);
        return 1;
    }
    // Stays -1 when the frame yields no record, and "last_id" is then left as it was.
    int last = -1;
    const int ok = bill_records(data.data(), static_cast<int>(data.size()), value, ctx->two_word_costs,
                                [&](const bill_record &r, int id_word) {
                                    bill_record *rec = billpool_add_record(pool);
                                    // Copying the whole record would overwrite the list link that
                                    // the pool has just set, so the link is saved and put back.
                                    const jx_list link = rec->link;
                                    *rec = r;
                                    rec->link = link;
                                    last = id_word;
                                });
    // Done even when a later record was malformed: the records before it are already in the pool,
    // and the next read must not fetch them again.
    if (last >= 0)
        job_step_setvalue(thread, &ctx->ps.step, "last_id", std::to_string(last).c_str());
    return ok;
}

void other_frame(smt_thread *thread, int)
{
    // What was read stays; the next read resumes after "last_id".
    bill_context *ctx = ctx_of(thread);
    pbx_step_text(thread, &ctx->ps, "call records: unexpected answer, read ends early");
    pbx_step_finish(thread, &ctx->ps, JOB_FLAG_OK, 0);
}

const pbx_listing_kind kListing = {
    .request = send_request,
    .count_size = 3,
    .count = count,
    .is_sets = is_sets,
    .frame_ready = pool_ready,
    .sets = take_sets,
    .other = other_frame,
};

void handle(smt_thread *thread, int event)
{
    bill_context *ctx = ctx_of(thread);
    // The shared step handling sees each event first; nonzero means that nothing is left to do
    // here.
    if (pbx_step_common(thread, &ctx->ps, event))
        return;
    if (event == PBX_EV_ARGUMENTS && !pbx_listing_started(&ctx->listing)) {
        char *arguments = nullptr;
        if (!pbx_step_arguments(thread, &ctx->ps, &arguments))
            return;
        ctx->ps.cancel_flag = JOB_FLAG_CANCEL;
        const int found = get_arguments(thread, ctx, arguments);
        // get_arguments has copied the pool name into the context, so the text is no longer
        // needed.
        jx_free(arguments);
        if (!found) {
            pbx_step_finish(thread, &ctx->ps, JOB_FLAG_ERROR, JOB_ERR_GENERAL);
            return;
        }
        pbx_listing_start(thread, &ctx->listing, kListing);
        return;
    }
    if (event == PBX_EV_READ_OK)
        pbx_listing_answer(thread, &ctx->ps, &ctx->listing, kListing);
}

unsigned word(const std::uint8_t *p)
{
    return p[0] | p[1] << 8;
}

} // namespace

// Walks the frame by each record's own length byte. A count of 0 succeeds without a call to take;
// a frame that ends before count records are read gives 0.
int bill_records(const std::uint8_t *data, int size, int count, bool two_word_costs,
                 const std::function<void(const bill_record &, int id_word)> &take)
{
    int at = 0;
    for (int r = 0; r < count; ++r) {
        if (at >= size)
            return 0;
        const int length = data[at]; // the record occupies bytes 0 to L
        // Byte 20, the number's length, is read next, so a record needs at least bytes 0 to 21.
        if (length < 21 || at + length + 1 > size)
            return 0;
        const std::uint8_t *rec = data + at;
        const int n = rec[20];
        // With a 5-digit number the digits fill bytes 21 to 25 and the terminator byte 26, so the
        // length byte must be at least 26.
        if (22 + n > length + 1) // the number and its terminator within the record
            return 0;
        bill_record b{};
        b.time = static_cast<std::uint32_t>(rec[1]) | static_cast<std::uint32_t>(rec[2]) << 8 |
                 static_cast<std::uint32_t>(rec[3]) << 16 | static_cast<std::uint32_t>(rec[4]) << 24;
        const unsigned id_word = word(rec + 5);
        // The low 13 bits are the id and bit 13 the direction flag: 0x2005 gives id 5 with in set.
        // take still gets the whole word, which is what "last_id" needs.
        b.id = static_cast<std::uint16_t>(id_word & 0x1FFF);
        b.in = id_word >> 13 & 1;
        b.user = rec[7];
        b.line = rec[8];
        b.s0 = rec[9];
        b.extra_word = static_cast<std::uint16_t>(word(rec + 10));
        b.duration = static_cast<std::uint32_t>(rec[12]) | static_cast<std::uint32_t>(rec[13]) << 8 |
                     static_cast<std::uint32_t>(rec[14]) << 16 | static_cast<std::uint32_t>(rec[15]) << 24;
        b.costs = two_word_costs ? word(rec + 16) << 16 | word(rec + 18) : word(rec + 18);
        // A longer number is cut to 31 characters; the project is still located by the full length
        // n.
        const int copied = std::min(n, 31);
        std::memcpy(b.number, rec + 21, static_cast<std::size_t>(copied));
        b.number[copied] = '\0';
        b.number_length = static_cast<std::uint8_t>(copied);
        if (length > n + 22) {
            // The project starts after the number's terminator, and the record's last byte is not
            // copied: length 32 with a 5-digit number gives the 5 bytes 27 to 31.
            const int project = std::min(length - 22 - n, 15);
            std::memcpy(b.project, rec + 22 + n, static_cast<std::size_t>(project));
            b.project[project] = '\0';
        }
        take(b, static_cast<int>(id_word));
        at += length + 1;
    }
    return 1;
}

int job_bill_init()
{
    return pbx_step_agent_declare(kAgentName, sizeof(bill_context), 1, 0, handle);
}

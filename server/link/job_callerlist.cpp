/*
 * Reads the PBX's caller list and writes it to the contact database. handle takes the selector
 * from the arguments, then either starts the listing conversation or, for old firmware, sends a
 * break and ends the step when that is confirmed. In the listing, take_sets has callerlist_records
 * split each frame and pass every record to store_record, which writes one row per port marked in
 * it. A hook set from outside is called through the listing's done entry.
 */
#include "server/link/job_callerlist.h"

#include "server/link/joblib.h"
#include "server/link/jxframer.h"
#include "server/link/jxjob.h"
#include "server/link/link_agent.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_date.h"
#include "server/pbxdata/pbx_description.h"
#include "server/platform/jx_mem.h"
#include "server/records/contact_db.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

callerlist_stored_fn g_stored_hook = nullptr;

const char *const kAgentName = "job_callerlist";

constexpr int kOpcodeCallerList = 52;
constexpr int kRecordBytes = 71; // L byte, number 25, line 27, time 4, ports 14
// One bit per port in the 14 port bytes of a record.
constexpr int kPorts = 112;

struct callerlist_context {
    pbx_step ps; // first member
    pbx_listing listing;
    int waiting_break; // the PBX keeps no caller list: the BREAK's confirmation ends the step
    int selector;
};

callerlist_context *ctx_of(smt_thread *thread)
{
    return static_cast<callerlist_context *>(thread->context);
}

void store_record(const callerlist_record &record)
{
    pbx_date when{};
    seconds_to_pbx_time(record.seconds, &when);
    // Two-digit years turn at 96: 95 becomes 2095 and 96 becomes 1996.
    const int year = when.year < 96 ? 2000 + when.year : 1900 + when.year;
    const int date = year * 10000 + when.month * 100 + when.day;
    // Both values are decimal digits in a row: 15 March 2024 is 20240315, and 14:05:09 is
    // 14050900, the last two digits staying zero.
    const int time = when.hour * 1000000 + when.minute * 10000 + when.second * 100;
    cfg_pool *pool = cfg_pools ? cfgpool_manager_find(cfg_pools, "local") : nullptr;
    callerlist_batch *batch = contact_func_add_callerlist_begin();
    for (int port = 0; port < kPorts; ++port) {
        if (!callerlist_port_set(record.port_map, port))
            continue;
        // Without the "local" pool, or for a port without a subscriber, the row is still written,
        // with extension -1.
        const int subscriber = pool ? port_subscriber(pool, port) : -1;
        const int extension = subscriber >= 0 ? subscriber_to_extension(pool, subscriber) : -1;
        contact_func_add_callerlist_entry(batch, 0, record.number, record.line, extension, date, time, 1, 0,
                                          0, -1, 0);
    }
    contact_func_add_callerlist_end(batch);
}

// ------------------------------------------------------ the listing's hooks

void send_request(smt_thread *thread)
{
    callerlist_context *ctx = ctx_of(thread);
    const std::uint8_t data[2] = {1, static_cast<std::uint8_t>(ctx->selector)};
    framer_write(thread, &ctx->ps.framer, kOpcodeCallerList, 1, 2, data, 1);
}

int count(smt_thread *, const std::vector<std::uint8_t> &data)
{
    return data[1] | data[2] << 8;
}

int is_sets(int opcode)
{
    return opcode == kOpcodeCallerList;
}

// Rows of the records before a malformed one stay.
int take_sets(smt_thread *, int value, const std::vector<std::uint8_t> &data)
{
    return callerlist_records(data.data(), static_cast<int>(data.size()), value, store_record);
}

void other_frame(smt_thread *thread, int)
{
    pbx_step_finish(thread, &ctx_of(thread)->ps, JOB_FLAG_ERROR, JOB_ERR_CALLER_LIST);
}

void tell_clients(smt_thread *)
{
    if (g_stored_hook)
        g_stored_hook();
}

// There is no frame_ready hook, since store_record looks up its pool itself and can work without
// one.
const pbx_listing_kind kListing = {
    .request = send_request,
    .count_size = 3,
    .count = count,
    .is_sets = is_sets,
    .sets = take_sets,
    .other = other_frame,
    .done = tell_clients,
};

void handle(smt_thread *thread, int event)
{
    callerlist_context *ctx = ctx_of(thread);
    // Tested before the shared step handling, so that the confirmation of this agent's own break
    // ends the step with the caller-list error.
    if (event == PBX_EV_BREAK_CONF && ctx->waiting_break) {
        pbx_step_finish(thread, &ctx->ps, JOB_FLAG_ERROR, JOB_ERR_CALLER_LIST);
        return;
    }
    if (pbx_step_common(thread, &ctx->ps, event))
        return;
    if (event == PBX_EV_ARGUMENTS && !ctx->waiting_break && !pbx_listing_started(&ctx->listing)) {
        char *arguments = nullptr;
        if (!pbx_step_arguments(thread, &ctx->ps, &arguments))
            return;
        ctx->ps.cancel_flag = JOB_FLAG_CANCEL;
        ctx->selector = pbx_text_number(arguments, 0, 255);
        jx_free(arguments);
        // Firmware 48 and older keep no caller list to read.
        const char *gv = job_value(ctx->ps.step.job_nr, "gv");
        // A version of 48 takes the break and 49 the listing; when the job has no "gv" value the
        // listing is tried. waiting_break also keeps further arguments from starting a listing
        // meanwhile.
        if (gv && pbx_text_number(gv, 0, 255) <= 48) {
            framer_break(thread, &ctx->ps.framer);
            ctx->waiting_break = 1;
            return;
        }
        pbx_listing_start(thread, &ctx->listing, kListing);
        return;
    }
    if (event == PBX_EV_READ_OK)
        pbx_listing_answer(thread, &ctx->ps, &ctx->listing, kListing);
}

// A field ends at its first NUL or, when full, at its size; the search never leaves the field, so
// a full one needs no terminator.
std::string field_text(const std::uint8_t *bytes, std::size_t size)
{
    const void *end = std::memchr(bytes, 0, size);
    return {reinterpret_cast<const char *>(bytes),
            end ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(end) - bytes) : size};
}

} // namespace

// Returns 0 at the first record that does not fit, after take has had those before it; 1 when all
// count records were read.
int callerlist_records(const std::uint8_t *data, int size, int count,
                       const std::function<void(const callerlist_record &)> &take)
{
    int at = 0;
    for (int r = 0; r < count; ++r) {
        if (at >= size)
            return 0;
        const int length = data[at]; // the record occupies L + 1 bytes
        // A longer record is accepted and its extra bytes are skipped, because the step to the
        // next one uses the length byte and not kRecordBytes.
        if (length + 1 < kRecordBytes || at + length + 1 > size)
            return 0;
        const std::uint8_t *rec = data + at;
        const std::string number = field_text(rec + 1, 25);
        const std::string line = field_text(rec + 26, 27);
        const std::uint32_t seconds =
            static_cast<std::uint32_t>(rec[53]) | static_cast<std::uint32_t>(rec[54]) << 8 |
            static_cast<std::uint32_t>(rec[55]) << 16 | static_cast<std::uint32_t>(rec[56]) << 24;
        // The texts and the port map point into local strings and the frame, so take must copy
        // whatever it wants to keep after it returns.
        take({number.c_str(), line.c_str(), seconds, rec + 57});
        at += length + 1;
    }
    return 1;
}

// There is one hook: a later call replaces it, and null turns the notice off.
void job_callerlist_set_stored_hook(callerlist_stored_fn hook)
{
    g_stored_hook = hook;
}

int job_callerlist_init()
{
    return pbx_step_agent_declare(kAgentName, sizeof(callerlist_context), 1, 0, handle);
}

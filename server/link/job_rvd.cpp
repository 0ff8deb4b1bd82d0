/*
 * Carries out the version exchange that precedes an operation on the PBX. handle drives a state
 * machine kept in the step's context: the arguments select the operation, a version request goes
 * out, and answer_version judges the reply. A busy PBX is asked again after a timer alarm, an
 * error ends the step, and an accepted version is confirmed. If the PBX announced modules, their
 * list is fetched before the step succeeds. The two rvd_ decoding functions at the end work on
 * plain bytes and need no thread.
 */
#include "server/link/job_rvd.h"

#include "server/base/localizer.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smttime.h"
#include "server/link/joblib.h"
#include "server/link/jxframer.h"
#include "server/link/jxjob.h"
#include "server/link/link_agent.h"
#include "server/pbxdata/pbx_models.h"
#include "server/platform/jx_mem.h"
#include "server/settings/settings.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace
{

const char *const kAgentName = "job_rvd";

// Nothing here assigns await_arguments; it is the value 0, so a new context has to start zeroed.
// Keep it first.
enum rvd_state {
    await_arguments,
    await_response,
    wait_for_repeat,
    request_module_information,
    wait_for_module_request_ok,
    wait_for_conf_ok,
    wait_for_conf_denied_break_conf,
};

struct rvd_context {
    pbx_step ps; // first member
    int state;
    // Code sent in the version request, chosen by get_arguments from a word of the step's text.
    int operation;
    int reset;
    // Room for four characters and the terminator, in all three codes. A single "-" means that
    // none was given.
    char service_code[5];
    char pc[5];
    char ac[5];
    // Counts busy answers to choose the length of the pause; it sets no limit.
    int repeats;
};

rvd_context *ctx_of(smt_thread *thread)
{
    return static_cast<rvd_context *>(thread->context);
}

const char *text_of(const char *key)
{
    return localize(jxjob_language(), key);
}

// A four-character code that follows the marker anywhere in the text.
void code_after(const char *arguments, const char *marker, char *out)
{
    // With fewer than four characters after the marker, out keeps its former value, which is how
    // the "-" defaults survive. Longer texts are cut: "sc=12345" gives "1234".
    const char *at = std::strstr(arguments, marker);
    if (at && std::strlen(at + std::strlen(marker)) >= 4)
        std::snprintf(out, 5, "%.4s", at + std::strlen(marker));
}

// Searches the whole text for each word, so their order does not matter. "set_w reset sc=1234"
// gives operation 17, reset 1 and service code "1234"; without a known word the operation stays
// 16.
void get_arguments(rvd_context *ctx, const char *arguments)
{
    ctx->operation = 16;
    std::strcpy(ctx->service_code, "-");
    std::strcpy(ctx->pc, "-");
    std::strcpy(ctx->ac, "-");
    ctx->reset = std::strstr(arguments, "reset") != nullptr;
    static const struct {
        const char *word;
        int code;
    } kOperations[] = {{"set_r", 16},  {"set_w", 17},      {"bill_r", '2'}, {"traces_r", '0'},
                       {"log_r", '7'}, {"log_query", '5'}, {"action", 'G'}};
    // The loop does not stop at a match, so the last matching table entry wins.
    for (const auto &op : kOperations)
        if (std::strstr(arguments, op.word))
            ctx->operation = op.code;
    code_after(arguments, "sc=", ctx->service_code);
    // The spelling with a colon is tried only if the first one left no code.
    if (ctx->service_code[0] == '-')
        code_after(arguments, "sc:", ctx->service_code);
    code_after(arguments, "pc=", ctx->pc);
    code_after(arguments, "ac=", ctx->ac);
}

// Serves the first request and each repeat after a busy answer. The block numbers are reset each
// time because the exchange starts over.
void send_version_request(smt_thread *thread, rvd_context *ctx)
{
    pbx_step_reset_blocknums(thread, &ctx->ps);
    pbx_step_text(thread, &ctx->ps, text_of("text_version_req"));
    job_send_version_request(thread, &ctx->ps.framer, ctx->service_code, ctx->operation, ctx->pc, ctx->ac,
                             ctx->ac);
    ctx->state = await_response;
}

void set_value(smt_thread *thread, rvd_context *ctx, const char *key, const std::string &value)
{
    job_step_setvalue(thread, &ctx->ps.step, key, value.c_str());
}

// What the version data decided.
struct version_outcome {
    int error = 0; // the last error value raised by a test
    // Kept apart from error because a refused code alone takes another way out: the step then
    // waits for the break to be confirmed.
    bool code_refused = false;
    bool modules = false;
};

// An unknown model ends the test, as there is no firmware range to compare with. Otherwise major
// must lie within the oldest and newest supported version, both included: with a range of 3 to 5,
// 6 raises JOB_ERR_FIRMWARE.
void model_test(smt_thread *thread, rvd_context *ctx, const std::string &model_id, int major,
                version_outcome *out)
{
    char text[256];
    const int type = pbx_model_by_name(model_id.c_str());
    const char *display = type > 0 ? pbx_model_display_name(oem_variant, type) : nullptr;
    if (!display) {
        localize_snprintf(jxjob_language(), "text_version_req_fail", text, sizeof text, model_id.c_str());
        pbx_step_text(thread, &ctx->ps, text);
        out->error = JOB_ERR_MODEL;
        return;
    }
    localize_snprintf(jxjob_language(), "text_version_req_ok", text, sizeof text, display);
    pbx_step_text(thread, &ctx->ps, text);
    const int oldest = pbx_firmware_oldest_major(oem_variant, type);
    const int newest = pbx_firmware_latest_major(oem_variant, type, 1);
    if (major < oldest || major > newest) {
        localize_snprintf(jxjob_language(), "text_fw_unsupported", text, sizeof text, major);
        pbx_step_text(thread, &ctx->ps, text);
        out->error = JOB_ERR_FIRMWARE;
    }
}

// The code is compared only outside remote mode and while "variant:noui" starts with '0', its
// default.
bool access_code_checked()
{
    return !remote_pbx_mode && ini_get("variant:noui", "0")[0] == '0';
}

// Stores the reported values in the job and collects errors without stopping at the first, so a
// later test replaces the error of an earlier one. It sends nothing; answer_version acts on the
// outcome.
version_outcome parse_version_data(smt_thread *thread, rvd_context *ctx,
                                   const std::vector<std::uint8_t> &data)
{
    version_outcome out;
    bool log_buffer = false;
    if (data.size() <= 5)
        out.error = JOB_ERR_MALFORMED;
    else {
        const std::vector<std::string> fields =
            rvd_version_fields(data.data(), static_cast<int>(data.size()));
        if (!fields.empty())
            set_value(thread, ctx, "pbx", fields[0]);
        if (fields.size() >= 2)
            set_value(thread, ctx, "pv", fields[1]);
        // Without exactly "21" in the second field the remaining fields are not interpreted.
        if (fields.size() < 2 || fields[1] != "21")
            out.error = JOB_ERR_PROTOCOL;
        else {
            int major = 0;
            if (fields.size() >= 3) {
                set_value(thread, ctx, "gv", fields[2]);
                // Held within int: a huge number must not wrap into the model's range.
                major = pbx_text_number(fields[2].c_str(), INT_MIN, INT_MAX);
            }
            // The access codes are secrets: compared here, never stored in
            // the job where clients can read its values.
            if (fields.size() >= 4 && fields[3][0] != ' ' && access_code_checked()) {
                // Reached only if the PBX sent a code, since a field that starts with a blank is
                // passed over.
                char stored[64];
                admin_pbx_code(stored, sizeof stored);
                if (fields[3] != stored)
                    out.code_refused = true;
            }
            // These fields hold keywords separated by semicolons. "M=1;G=1" sets kw_M to "M=1" and
            // kw_G to "G=1"; a second keyword with the same first letter uses the same key again.
            for (std::size_t f = 5; f < fields.size(); ++f) {
                std::string_view group = fields[f];
                while (!group.empty()) {
                    const std::size_t semi = group.find(';');
                    const std::string keyword(group.substr(0, semi));
                    group = semi == std::string_view::npos ? std::string_view() : group.substr(semi + 1);
                    // Two semicolons in a row give an empty keyword, which has no first letter to
                    // build a key from.
                    if (keyword.empty())
                        continue;
                    const std::string key = std::string("kw_") + keyword[0];
                    set_value(thread, ctx, key.c_str(), keyword);
                    if (keyword == "M=1" && ctx->operation != '5')
                        out.modules = true;
                    // The PBX's C=1 rules out a write with reset unless "variant:forcereset"
                    // differs from "0".
                    if (keyword == "C=1" && ctx->reset &&
                        std::strcmp(ini_get("variant:forcereset", "0"), "0") == 0)
                        out.error = JOB_ERR_RESET_REFUSED;
                    if (keyword.find("G=1") != std::string::npos)
                        log_buffer = true;
                }
            }
            // Runs after the keywords, so a model or firmware error replaces a refused reset.
            model_test(thread, ctx, fields[0], major, &out);
        }
    }
    // Stands outside the branches above, so a log query without G=1 reports JOB_ERR_NO_LOG even if
    // another error was found before.
    if (ctx->operation == '5' && !log_buffer)
        out.error = JOB_ERR_NO_LOG;
    return out;
}

void answer_version(smt_thread *thread, rvd_context *ctx)
{
    int opcode = 0, value = 0;
    std::vector<std::uint8_t> data;
    if (!pbx_step_answer(thread, &opcode, &value, &data)) {
        framer_break(thread, &ctx->ps.framer);
        pbx_step_finish(thread, &ctx->ps, JOB_FLAG_ERROR, JOB_ERR_MALFORMED);
        return;
    }
    version_outcome out;
    switch (opcode) {
    case 22: {
        // Busy: ask again after a pause, as long as it takes (a cancel ends it).
        smt_thread *timer = smt_lookup_thread("smttime", "");
        static const char kTag[] = "TOKEN";
        // The first busy answer asks for a delay of 300, each later one for 1500. The tag is sent
        // without its terminator.
        if (timer)
            send_smttime_alarm(&timer->queue->qid, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                               ctx->repeats++ == 0 ? 300 : 1500, sizeof kTag - 1, kTag);
        ctx->state = wait_for_repeat;
        return;
    }
    case 23:
        out.error = JOB_ERR_REFUSED;
        break;
    case 24:
        out.error = JOB_ERR_REFUSED;
        // The reason is the second data byte, so a shorter answer ends the step without this text.
        if (data.size() >= 2) {
            // The reason only; the codes the PBX may send along stay out of the job's texts.
            char reason[256];
            pbx_step_text(
                thread, &ctx->ps,
                localize_value_hex8(jxjob_language(), "text_denied_val", data[1], reason, sizeof reason));
        }
        break;
    case 32:
        out = parse_version_data(thread, ctx, data);
        break;
    default:
        out.error = JOB_ERR_OPCODE;
        break;
    }
    // The connection is broken off before the step finishes. A refused code takes precedence over
    // any other error in what is reported.
    if (out.error) {
        framer_break(thread, &ctx->ps.framer);
        pbx_step_finish(thread, &ctx->ps, JOB_FLAG_ERROR, out.code_refused ? JOB_ERR_ACCESS_CODE : out.error);
    } else if (out.code_refused) {
        framer_break(thread, &ctx->ps.framer);
        // The step stays open here; handle finishes it when the break is confirmed.
        ctx->state = wait_for_conf_denied_break_conf;
    } else {
        job_send_confirmation(thread, &ctx->ps.framer, 1);
        // Both states wait for the answer to this confirmation. They differ in whether the module
        // request follows or the step ends.
        ctx->state = out.modules ? request_module_information : wait_for_conf_ok;
    }
}

// Numbers the modules from 0: a list of 4 and 7 gives mod_0 = 4, mod_1 = 7 and mod_num = 2. A
// malformed list ends the step before any of these values is set.
void answer_modules(smt_thread *thread, rvd_context *ctx)
{
    int opcode = 0, value = 0;
    std::vector<std::uint8_t> data;
    std::vector<int> modules;
    if (!pbx_step_answer(thread, &opcode, &value, &data) ||
        !rvd_module_list(data.data(), static_cast<int>(data.size()), &modules)) {
        pbx_step_finish(thread, &ctx->ps, JOB_FLAG_ERROR, JOB_ERR_MALFORMED);
        return;
    }
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const std::string key = "mod_" + std::to_string(i);
        set_value(thread, ctx, key.c_str(), std::to_string(modules[i]));
    }
    set_value(thread, ctx, "mod_num", std::to_string(modules.size()));
    pbx_step_finish(thread, &ctx->ps, JOB_FLAG_OK, 0);
}

void handle(smt_thread *thread, int event)
{
    rvd_context *ctx = ctx_of(thread);
    // Must come before pbx_step_common, which would otherwise get the break event first. This is
    // what lets the step end with the access code error.
    if (ctx->state == wait_for_conf_denied_break_conf && event == PBX_EV_BREAK_CONF) {
        pbx_step_finish(thread, &ctx->ps, JOB_FLAG_ERROR, JOB_ERR_ACCESS_CODE);
        return;
    }
    if (pbx_step_common(thread, &ctx->ps, event))
        return;
    switch (ctx->state) {
    case await_arguments:
        if (event == PBX_EV_ARGUMENTS) {
            char *arguments = nullptr;
            if (!pbx_step_arguments(thread, &ctx->ps, &arguments))
                return;
            ctx->ps.cancel_flag = JOB_FLAG_CANCEL;
            get_arguments(ctx, arguments);
            // The codes have been copied into the context by now, so the text is no longer needed.
            jx_free(arguments);
            send_version_request(thread, ctx);
        }
        return;
    case await_response:
        if (event == PBX_EV_READ_OK)
            answer_version(thread, ctx);
        return;
    case wait_for_repeat:
        if (event == PBX_EV_TIME_ALARM)
            send_version_request(thread, ctx);
        return;
    case request_module_information:
        // This answer belongs to the confirmation; only now may the module request go out.
        if (event == PBX_EV_READ_OK) {
            static const std::uint8_t zero = 0;
            framer_write(thread, &ctx->ps.framer, 66, 1, 1, &zero, 1);
            ctx->state = wait_for_module_request_ok;
        }
        return;
    case wait_for_module_request_ok:
        if (event == PBX_EV_READ_OK)
            answer_modules(thread, ctx);
        return;
    case wait_for_conf_ok:
        if (event == PBX_EV_READ_OK)
            pbx_step_finish(thread, &ctx->ps, JOB_FLAG_OK, 0);
        return;
    default:
        return;
    }
}

} // namespace

// Skips the first five bytes, stops at a zero byte and splits the rest at tabs. Empty pieces are
// dropped, so later fields move up: "A", two tabs and "B" give two fields. Callers can therefore
// read the first character of any field.
std::vector<std::string> rvd_version_fields(const std::uint8_t *data, int size)
{
    std::vector<std::string> fields;
    if (!data || size <= 5)
        return fields;
    std::string_view text(reinterpret_cast<const char *>(data) + 5, static_cast<std::size_t>(size - 5));
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos)
        text = text.substr(0, nul);
    std::size_t pos = 0;
    int tabs_seen = 0;
    while (pos < text.size()) {
        const std::size_t tab = text.find('\t', pos);
        if (tab != pos)
            fields.emplace_back(
                text.substr(pos, tab == std::string_view::npos ? std::string_view::npos : tab - pos));
        if (tab == std::string_view::npos)
            break;
        ++tabs_seen;
        pos = tab + 1;
    }
    // Two fields followed by a closing tab get a blank third one: "X", tab, "21", tab yields "X",
    // "21" and four blanks.
    if (fields.size() == 2 && !text.empty() && text.back() == '\t' && tabs_seen >= 2)
        fields.emplace_back("    ");
    return fields;
}

// Reads two layouts, told apart by two 255 bytes after the first byte. Returns 0 with an empty
// list if the length byte is out of range or the data is too short.
int rvd_module_list(const std::uint8_t *data, int size, std::vector<int> *modules)
{
    modules->clear();
    if (!data || size < 1)
        return 0;
    const int a = data[0];
    if (size >= 3 && data[1] == 255 && data[2] == 255) {
        if (a < 1 || a > 31)
            return 0;
        // The length covers the three leading bytes, and the rest are pairs, low byte first. The
        // bytes 7 255 255 1 0 2 1 give n = 2 and the modules 1 and 258.
        const int n = a < 3 ? 0 : (a - 3) / 2;
        // 4 + 2 * (n - 1) is the index of the last byte read; with n = 2 it is 6, so seven bytes
        // are needed.
        if (4 + 2 * (n - 1) >= size && n > 0)
            return 0;
        for (int i = 0; i < n; ++i)
            modules->push_back(data[3 + 2 * i] | data[4 + 2 * i] << 8);
        return 1;
    }
    // In the short layout the length counts itself, with one byte per module: 3 5 9 gives the
    // modules 5 and 9.
    if (a < 1 || a > 16 || a > size)
        return 0;
    for (int i = 0; i < a - 1; ++i)
        modules->push_back(data[1 + i]);
    return 1;
}

int job_rvd_init()
{
    // The pause after a busy answer depends on the timer thread, so the agent is not declared if
    // the timer fails to start.
    if (smttime_init() != 0)
        return -1;
    return pbx_step_agent_declare(kAgentName, sizeof(rvd_context), 1, 1, handle);
}

/*
 * Turns a step's text into one PBX request and waits for the answer. handle has job_gen_parse
 * check and decode the arguments, then sends the request through the step's framer. The next
 * PBX_EV_READ_OK ends the step successfully, whatever the answer contains.
 */
#include "server/link/job_gen.h"

#include "server/base/tools.h"
#include "server/link/joblib.h"
#include "server/link/jxframer.h"
#include "server/link/link_agent.h"
#include "server/platform/jx_mem.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace
{

const char *const kAgentName = "job_gen";

int hex_digit(int c)
{
    return std::isxdigit(c) != 0;
}

// One request to the PBX, its answer ends the step.
void handle(smt_thread *thread, int event)
{
    auto *ps = static_cast<pbx_step *>(thread->context);
    if (pbx_step_common(thread, ps, event))
        return;
    // An answer counts only once the arguments have been taken.
    if (event == PBX_EV_READ_OK && ps->has_arguments) {
        pbx_step_finish(thread, ps, JOB_FLAG_OK, 0);
        return;
    }
    if (event != PBX_EV_ARGUMENTS)
        return;
    char *arguments = nullptr;
    if (!pbx_step_take_arguments(thread, ps, &arguments))
        return;
    ps->cancel_flag = JOB_FLAG_CANCEL;
    job_gen_request request{};
    const int ok = job_gen_parse(arguments, &request);
    jx_free(arguments);
    if (!ok) {
        pbx_step_finish(thread, ps, JOB_FLAG_ERROR, JOB_ERR_GENERAL);
        return;
    }
    if (pbx_step_need_framer(thread, ps, JOB_ERR_NO_FRAMER))
        job_send_request(thread, &ps->framer, 1, request.opcode, request.length, request.data);
}

} // namespace

int job_gen_parse(const char *arguments, job_gen_request *request)
{
    *request = job_gen_request{};
    const char *p = arguments ? arguments : "";
    char *end = nullptr;
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return 0;
    long opcode = std::strtol(p, &end, 10);
    // A sign or leading blank has already failed the digit test, so only the upper limit is left
    // to check. "71x" is refused as well.
    if (opcode > 0xFF || (*end && *end != ' '))
        return 0;
    request->opcode = static_cast<int>(opcode);
    if (*end != ' ')
        return 1;
    p = end + 1;
    long length = std::strtol(p, &end, 10);
    // A missing or negative length counts as 0 and does not fail the step.
    if (end == p || length < 0)
        length = 0;
    // A larger length is cut to the maximum instead of being refused.
    request->length = length > JOB_REQUEST_MAX_DATA ? JOB_REQUEST_MAX_DATA : static_cast<int>(length);
    if (*end != ' ' || request->length == 0)
        return 1;
    // Two hex digits are needed per byte, so length 6 takes twelve characters.
    const char *text = end + 1;
    // Too short a data text leaves the data zero.
    if (std::strlen(text) < 2u * static_cast<unsigned>(request->length) || !hex_digit(*text))
        return 1;
    std::size_t count = 0;
    unsigned char *bytes = hex_decode(text, static_cast<std::size_t>(request->length), &count);
    std::memcpy(request->data, bytes, static_cast<std::size_t>(request->length));
    jx_free(bytes);
    return 1;
}

int job_gen_init()
{
    return pbx_step_agent_declare(kAgentName, sizeof(pbx_step), 1, 0, handle);
}

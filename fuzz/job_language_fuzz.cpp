// Lines of the job language sent to the real job manager on the kernel,
// one request per input line, with step agents that succeed, fail, store
// values or are unknown; after the lines the expiry clock runs once.
#include "fuzz/fuzz_util.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/tests/probe.h"
#include "server/link/job_func.h"
#include "server/link/joblib.h"
#include "server/link/jxjob.h"
#include "server/platform/jx_console.h"

#include <string>

namespace
{

std::time_t g_now = 1000000;
std::time_t fuzz_clock()
{
    return g_now;
}

int work_ok(smt_thread *, const job_step *, char *, int *)
{
    return 1;
}
int work_fail(smt_thread *, const job_step *, char *, int *error_value)
{
    *error_value = 7;
    return 0;
}
int work_values(smt_thread *thread, const job_step *step, char *arguments, int *)
{
    job_step_setvalue(thread, step, "key", arguments);
    job_step_progress(thread, step, 3, 10, 1, arguments);
    return 1;
}

void run()
{
    for (int i = 0; i < 100000 && (smt_step() == 1 || smt_step() == 1); ++i) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    jx_console_set_echo(false);
    g_now = 1000000;
    if (smt_init() != 0 || jxjob_init() != 0)
        return 0;
    jxjob_set_clock(fuzz_clock);
    probe_init({"RESULT_OK", "RESULT_ERROR"});
    smt_thread *probe = smt_lookup_thread("probe", "");
    job_local_agent_init("test_ok", work_ok);
    job_local_agent_init("test_fail", work_fail);
    job_local_agent_init("test_values", work_values);
    run();

    std::string rest = fuzz::text(data, size);
    for (int lines = 0; lines < 64 && !rest.empty(); ++lines) {
        std::string line;
        rest = fuzz::split(rest, '\n', &line);
        job_request(probe, line.c_str());
        run();
    }
    // Ended jobs expire a little later.
    g_now += 3600;
    if (smt_thread *manager = smt_lookup_thread("jxjob", "")) {
        smt_send_event(&manager->queue->qid, nullptr, "TIME_ALARM", nullptr, 0, nullptr, nullptr, nullptr, 0);
        run();
    }
    g_probe_events.clear();
    jxjob_set_clock(nullptr);
    job_agent_registry_clear();
    smt_term();
    return 0;
}

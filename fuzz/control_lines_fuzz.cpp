// Bytes of a control connection as the control server takes them: cut into
// lines by the connection's line collector, the first line read as the
// login line, every line looked at for administrator commands and for
// whether the job manager answers it.
#include "server/base/ringbuf.h"
#include "server/shell/jxctrl.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    control_lines lines;
    control_lines_init(&lines);
    std::size_t offset = 0;
    bool first = true;
    for (int rounds = 0; rounds < 10000; ++rounds) {
        // Bytes arrive in slices as large as the ring has room for.
        if (offset < size)
            offset += control_lines_take(&lines, data + offset, size - offset);
        const int r = control_lines_next(&lines);
        if (r == CTRL_LINE_NONE) {
            if (offset >= size)
                break;
            continue;
        }
        if (r != CTRL_LINE_READY)
            continue;
        if (std::strlen(lines.line) > static_cast<std::size_t>(CTRL_LINE_MAX))
            std::abort();
        if (first) {
            control_login login;
            control_login_parse(lines.line, &login);
            first = false;
        }
        control_admin_commands(lines.line);
        control_job_answers(lines.line);
    }
    control_lines_free(&lines);
    return 0;
}

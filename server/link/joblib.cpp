/*
 * Gives the job agents their common tools. A name must be in the registry with its answer bound
 * before job_agent_bound() knows it; a step then decodes its ARGUMENTS event into a job_step, and
 * the report helpers use the job number kept there. Agents whose work fits into one event share a
 * single small dialog, which finds the work function by agent name. The rest resolves file names
 * inside the configured directory and builds the byte blocks for frames that go out through the
 * framer.
 */
#include "server/link/joblib.h"

#include "server/link/jobmsg.h"
#include "server/link/jxframer.h"
#include "server/link/jxjob.h"
#include "server/platform/jx_mem.h"
#include "server/settings/settings.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include <sys/stat.h>

namespace
{

// The map is a local static, so it exists as soon as the first caller needs it, whatever the order
// in which other files' statics are set up.
std::map<std::string, int> &registry()
{
    static std::map<std::string, int> agents;
    return agents;
}

// The real path of an existing directory or file, or "" when it has none.
std::string real_path(const std::string &path)
{
    // With a null buffer realpath allocates the result itself, so it is released with free and not
    // with jx_free.
    char *resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string out = resolved;
    std::free(resolved);
    return out;
}

} // namespace

int job_agent_register(const char *name, int bound_seconds)
{
    if (!name || !*name || bound_seconds < 1)
        return 0;
    registry()[name] = bound_seconds;
    return 1;
}

int job_agent_bound(const char *name)
{
    if (!name)
        return -1;
    auto it = registry().find(name);
    return it == registry().end() ? -1 : it->second;
}

void job_agent_registry_clear()
{
    registry().clear();
}

int job_step_arguments(smt_thread *thread, job_step *step, char **arguments)
{
    *arguments = nullptr;
    const smt_event *e = thread->event;
    jobm_arguments_msg *msg = nullptr;
    if (!e || decode_jobm_arguments(e->body, e->body_size, &msg) != 0)
        return 0;
    // The sender of ARGUMENTS is kept as the reply queue. A missing argument text becomes an empty
    // string below, so an agent can parse the text without a null test.
    step->reply_to = e->sender;
    step->job_nr = static_cast<std::int32_t>(msg->job_nr);
    *arguments = jx_strdup(msg->arguments ? msg->arguments : "");
    free_jobm_arguments(&msg);
    return 1;
}

int job_step_progress(smt_thread *thread, const job_step *step, int progress, int maximum, int step_value,
                      const char *text)
{
    return subjob_progress(thread, step->job_nr, progress, maximum, step_value, text);
}

int job_step_setvalue(smt_thread *thread, const job_step *step, const char *key, const char *value)
{
    return subjob_setvalue(thread, step->job_nr, key, value);
}

int job_step_finished(smt_thread *thread, const job_step *step, int error_flag, int error_value)
{
    return subjob_finished(thread, step->job_nr, error_flag, error_value);
}

int job_file_name_valid(const char *name)
{
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return 0;
    // Read as unsigned so that bytes from 0x80 up, as in UTF-8 names, are not taken for negative
    // values and refused as control characters.
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; ++c)
        if (*c == '/' || *c == '"' || *c == '\\' || *c < 0x20 || *c == 0x7F)
            return 0;
    return 1;
}

int job_file_path(const char *name, char *buffer, std::size_t size)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = '\0';
    if (!job_file_name_valid(name)) {
        errno = EINVAL;
        return 0;
    }
    std::string root = real_path(ini_get("path:files", "files"));
    if (root.empty())
        return 0; // realpath's errno
    std::string path = root + "/" + name;
    struct stat st {
    };
    // lstat looks at the link itself, not at its target. A name that does not exist yet passes, so
    // the path can also be used for a file about to be written.
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // A link may be used only when it stays inside the directory.
        std::string target = real_path(path);
        // The slash belongs to the comparison: with the root /srv/files, a target /srv/files2/a
        // shares the bare prefix but does not start with /srv/files/ and is refused. An empty
        // target is a link that leads nowhere.
        if (target.empty() || target.compare(0, root.size() + 1, root + "/") != 0) {
            errno = EXDEV;
            return 0;
        }
    }
    if (path.size() + 1 > size) {
        errno = ENAMETOOLONG;
        return 0;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 1;
}

// ------------------------------------------------- agents without a PBX

namespace
{

enum { arguments_event, shutdown_event, local_event_count };
enum { st_await_arguments, st_defaults, local_state_count };
enum { m_do_step, m_terminate, local_module_count };

std::map<std::string, job_local_work> &local_agents()
{
    static std::map<std::string, job_local_work> agents;
    return agents;
}

void local_initialise(smt_thread *)
{
    dialog_next_event = SMT_NULL_EVENT;
}

// One dialog serves all local agents: the name of the thread's agent picks the work function. The
// work runs to its end inside this event and its result is reported at once, so a slow work
// function holds up the thread for that long.
void local_do_step(smt_thread *thread)
{
    job_step step{};
    char *arguments = nullptr;
    if (!job_step_arguments(thread, &step, &arguments))
        return; // nobody to answer
    auto it = local_agents().find(thread->queue->agent->name);
    // Preset so that an agent without an entry, or work that returns 0 without setting a value,
    // still reports a general error.
    int error_value = JOB_ERR_GENERAL;
    int ok = it != local_agents().end() && it->second(thread, &step, arguments, &error_value);
    jx_free(arguments);
    if (ok)
        job_step_finished(thread, &step, JOB_FLAG_OK, 0);
    else
        job_step_finished(thread, &step, JOB_FLAG_ERROR, error_value);
}

void local_terminate(smt_thread *)
{
    dialog_next_event = SMT_TERMINATE_EVENT;
}

// The order must match the enum of m_do_step and m_terminate, whose values are the indexes used in
// the dialog rows.
const smt_module_entry kLocalModules[] = {{local_do_step, "Do-Step"},
                                          {local_terminate, "Terminate-The-Thread"}};
const char *const kLocalStateNames[local_state_count] = {"Await-Arguments", "Defaults"};
const char *const kLocalEventNames[local_event_count] = {"Arguments", "Shutdown"};
const smt_method_entry kLocalMethods[] = {{"SHUTDOWN", shutdown_event, 255},
                                          {"ARGUMENTS", arguments_event, 100}};

} // namespace

int job_local_agent_init(const char *name, job_local_work work)
{
    if (!name || !work)
        return -1;
    // Stored before the test for an existing agent, so a second call with the same name replaces
    // the work function although the agent is not declared again.
    local_agents()[name] = work;
    job_agent_register(name, JOB_BOUND_LOCAL);
    if (smt_lookup_agent(name))
        return 0;
    // clang-format off
    const std::vector<smt_dialog_row> rows = {
        {st_await_arguments, {arguments_event}, SMT_SAME_STATE, {m_do_step, m_terminate}},
        {st_defaults,        {shutdown_event},  SMT_SAME_STATE, {m_terminate}},
    };
    // clang-format on
    smt_agent_def def{.name = name, .priority = 100, .context_size = 0};
    def.dialog = {local_initialise, kLocalModules, kLocalStateNames, kLocalEventNames, rows,
                  st_defaults,      st_defaults};
    def.methods = kLocalMethods;
    if (!smt_declare(def))
        return -1;
    return 0;
}

// ------------------------------------------- frame requests to the framer

int job_send_request(smt_thread *thread, const smt_qid *framer, int answer, int opcode, int n,
                     const std::uint8_t *data)
{
    if (n < 0 || n > JOB_REQUEST_MAX_DATA || opcode < 0 || opcode > 0xFF)
        return -1;
    // The zeroed array supplies the closing 0x00 and the zeros for missing data. Three data bytes
    // a, b, c give the block 3, a, b, c, 0, hence the length n + 2.
    std::uint8_t block[JOB_REQUEST_MAX_DATA + 2] = {};
    block[0] = static_cast<std::uint8_t>(n);
    if (data && n > 0)
        std::memcpy(block + 1, data, static_cast<std::size_t>(n));
    return framer_write(thread, framer, opcode, 1, n + 2, block, answer ? 1 : 0);
}

int speed_switch_code(int speed)
{
    switch (speed) {
    case 9600:
        return 1;
    case 19200:
        return 2;
    case 38400:
        return 3;
    case 57600:
        return 4;
    case 115200:
        return 5;
    default:
        return 1;
    }
}

int speed_switch_frame(smt_thread *thread, const smt_qid *framer, int *speed)
{
    // 38400 gives the data 0x01 0x03 0x00. Code 1 stands for 9600 and also for a speed outside the
    // list, so writing 9600 back is right in both cases.
    int code = speed_switch_code(*speed);
    if (code == 1)
        *speed = 9600;
    const std::uint8_t data[3] = {0x01, static_cast<std::uint8_t>(code), 0x00};
    return framer_write(thread, framer, 0x45, 1, 3, data, 0);
}

int framer_set_speed(smt_thread *thread, const smt_qid *framer, int speed)
{
    char text[24];
    std::snprintf(text, sizeof text, "P%i", speed);
    return framer_command(thread, framer, text);
}

namespace
{

// Four decimal digits packed as two BCD bytes; false when the text is not
// such a code.
bool pack_code(const char *code, std::uint8_t *out)
{
    if (!code || std::strlen(code) < 4)
        return false;
    for (int i = 0; i < 4; ++i)
        if (code[i] < '0' || code[i] > '9')
            return false;
    // "1234" becomes 0x12 0x34. Characters after the fourth are not looked at.
    out[0] = static_cast<std::uint8_t>((code[0] - '0') << 4 | (code[1] - '0'));
    out[1] = static_cast<std::uint8_t>((code[2] - '0') << 4 | (code[3] - '0'));
    return true;
}

} // namespace

int job_send_confirmation(smt_thread *thread, const smt_qid *framer, int answer)
{
    static const std::uint8_t zero = 0;
    return framer_write(thread, framer, 0x23, 1, 1, &zero, answer ? 1 : 0);
}

int job_version_request_block(std::uint8_t *out, const char *access_code, int kind, const char *code1,
                              const char *code2, const char *code3, std::time_t now)
{
    std::memset(out, 0, 18);
    std::uint8_t packed[3][2];
    const char *codes[3] = {code1, code2, code3};
    bool further = false;
    for (int i = 0; i < 3; ++i) {
        if (pack_code(codes[i], packed[i]))
            further = true;
        else
            packed[i][0] = packed[i][1] = 0xFF;
    }
    // The first byte counts the bytes after it: 11 for kind, access code, time and closing zero,
    // 17 when the three codes follow. If one code is given, the other two are sent as 0xFF 0xFF,
    // and the block is 18 bytes long.
    out[0] = further ? 17 : 11;
    out[1] = static_cast<std::uint8_t>(kind);
    // pack_code writes its output only on success, so without a usable access code bytes 3 and 4
    // keep the zeros of the memset.
    out[2] = pack_code(access_code, out + 3) ? 203 : 202;
    std::tm local{};
    localtime_r(&now, &local);
    out[5] = static_cast<std::uint8_t>(local.tm_year % 100);
    out[6] = static_cast<std::uint8_t>(local.tm_mon + 1);
    out[7] = static_cast<std::uint8_t>(local.tm_mday);
    out[8] = static_cast<std::uint8_t>(local.tm_hour);
    out[9] = static_cast<std::uint8_t>(local.tm_min);
    out[10] = static_cast<std::uint8_t>(local.tm_sec);
    out[11] = 0;
    if (further)
        for (int i = 0; i < 3; ++i) {
            out[12 + 2 * i] = packed[i][0];
            out[13 + 2 * i] = packed[i][1];
        }
    return out[0] + 1;
}

int job_send_version_request(smt_thread *thread, const smt_qid *framer, const char *access_code, int kind,
                             const char *code1, const char *code2, const char *code3)
{
    std::uint8_t block[18];
    int length = job_version_request_block(block, access_code, kind, code1, code2, code3, std::time(nullptr));
    return framer_write(thread, framer, 0x20, 1, length, block, 1);
}

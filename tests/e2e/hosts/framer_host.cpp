// Test host: runs the event kernel with the framer agent, opens the link
// "local" through the media process on BASE + 1, sends one frame once the
// link is ready and prints the result, then ends.
//   framer_host -b BASE -d DEVICE -o OPCODE [-v VALUE] [-x HEXDATA]
// Lines on standard output (besides the operator console):
//   "host: ready", "host: sent", then one of
//   "host: FRAMER_READ_OK op=XX val=XX data=HEX", "host: FRAMER_TIMEOUT",
//   "host: FRAMER_DEVICE_NOT_READY", ...
// Exit status 0 after FRAMER_READ_OK, 1 after any other result.
#include "server/kernel/smtlib.h"
#include "server/link/framermsg.h"
#include "server/link/jxframer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

enum { ev_any, ev_shutdown, event_count };

std::string g_device;
int g_opcode = 0;
int g_value = 1;
std::vector<std::uint8_t> g_data;
smt_qid g_framer{0, 0};
bool g_sent = false;
int g_status = 1;

void say(const std::string &line)
{
    std::printf("host: %s\n", line.c_str());
    std::fflush(stdout);
}

std::string hex(const std::uint8_t *bytes, int length)
{
    std::string s;
    char b[3];
    for (int i = 0; i < length; ++i) {
        std::snprintf(b, sizeof b, "%02x", bytes[i]);
        s += b;
    }
    return s;
}

void initialise(smt_thread *thread)
{
    if (!framer_create(thread, "local", g_device.c_str(), &g_framer)) {
        say("framer not created");
        smt_request_shutdown();
    }
    dialog_next_event = SMT_NULL_EVENT;
}

void handle(smt_thread *thread)
{
    const smt_event *e = thread->event;
    const std::string name = e->name;
    if (!g_sent) {
        // Before the frame is sent the link may fail and be retried.
        if (name != "FRAMER_DEVICE_OK")
            return;
        say("ready");
        framer_write(thread, &g_framer, g_opcode, g_value, static_cast<int>(g_data.size()), g_data.data(), 1);
        g_sent = true;
        say("sent");
        return;
    }
    if (name == "FRAMER_READ_OK") {
        framer_read_ok_msg *msg = nullptr;
        if (decode_framer_read_ok(e->body, e->body_size, &msg) == 0) {
            char head[64];
            std::snprintf(head, sizeof head, "FRAMER_READ_OK op=%02x val=%02x data=", msg->opcode,
                          msg->value);
            say(head + hex(msg->data, msg->size));
            free_framer_read_ok(&msg);
            g_status = 0;
        }
    } else
        say(name);
    smt_request_shutdown();
}

void take(smt_thread *thread, int event)
{
    if (event == ev_shutdown)
        dialog_next_event = SMT_TERMINATE_EVENT;
    else
        handle(thread);
}

int declare_host()
{
    std::vector<smt_method_entry> methods;
    for (const char *name : {"FRAMER_READ_OK", "FRAMER_TIMEOUT", "FRAMER_DEVICE_OK",
                             "FRAMER_DEVICE_NOT_READY", "FRAMER_DEVICE_FAILURE", "FRAMER_DEVICE_ERROR",
                             "FRAMER_CONNECT_STATE", "FRAMER_BREAK_CONF", "FRAMER_PROBE_PROT2"})
        methods.push_back({name, ev_any, 100});
    methods.push_back({"SHUTDOWN", ev_shutdown, 255});
    if (!smt_declare_handler("framer_host", 100, 0, event_count, methods, take, initialise))
        return -1;
    return smt_create_thread("framer_host", "") ? 0 : -1;
}

bool parse_hex(const char *text, std::vector<std::uint8_t> *out)
{
    const std::size_t n = std::strlen(text);
    if (n % 2)
        return false;
    for (std::size_t i = 0; i < n; i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char *end = nullptr;
        long v = std::strtol(pair, &end, 16);
        if (*end)
            return false;
        out->push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: framer_host -b BASE -d DEVICE -o OPCODE [-v VALUE] [-x HEXDATA]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    int base = 5000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            usage();
        const char *value = argv[++i];
        if (arg == "-b")
            base = std::atoi(value);
        else if (arg == "-d")
            g_device = value;
        else if (arg == "-o")
            g_opcode = static_cast<int>(std::strtol(value, nullptr, 0));
        else if (arg == "-v")
            g_value = static_cast<int>(std::strtol(value, nullptr, 0));
        else if (arg == "-x") {
            if (!parse_hex(value, &g_data))
                usage();
        } else
            usage();
    }
    if (g_device.empty())
        usage();
    // The link's notes on its frames and steps, as jxsock -S shows them.
    framer_set_notes(1);
    if (smt_init() != 0)
        return 2;
    if (jxframer_init(base + 1) != 0 || declare_host() != 0) {
        std::fprintf(stderr, "framer_host: cannot start the agents\n");
        smt_term();
        return 2;
    }
    smt_run();
    smt_term();
    return g_status;
}

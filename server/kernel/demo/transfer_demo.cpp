// Transfer kernel program: accepts one TCP connection on the port given on
// the command line, then runs a kernel in which a small driver agent asks
// the transfer agent to send a file to that client ("put") or to receive
// one from it ("get").  The transfer agent's reply is printed as one line
// ("TRAN_PUTF_OK 1048576", "TRAN_ERROR text"), the connection is closed and
// the program ends.
//
//   transfer_demo PORT put|get FILE [-t] [-a] [-s START] [-e END] [-m MAX] [-r RATE]
//     -t text mode, -a append, -s/-e range (END default: to the end),
//     -m maximum bytes to store, -r bandwidth pipe in bytes per second
#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smttran.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

struct options {
    int port = 0;
    bool put = true;
    std::string file;
    std::uint16_t text = 0;
    std::uint16_t append = 0;
    std::uint32_t start = 0;
    std::uint32_t end = SMTTRAN_TO_END;
    std::uint32_t max = SMTTRAN_NO_LIMIT;
    std::uint32_t rate = 0;
};

options g_opt;
int g_socket = -1;
smt_qid g_tran{0, 0};

// clang-format off
#define TRANSFER_DEMO_EVENTS(X)         \
    X(ok_event, "Ok-Event")             \
    X(reply_event, "Reply-Event")       \
    X(shutdown_event, "Shutdown-Event")

enum { TRANSFER_DEMO_EVENTS(SMT_ID) event_count };
// clang-format on
// clang-format off
#define TRANSFER_DEMO_STATES(X) \
    X(main_state, "Main")

enum { TRANSFER_DEMO_STATES(SMT_ID) state_count };
// clang-format on
// clang-format off
#define DRIVER_MODULES(X)                            \
    X(send_request, "Send-Request")                  \
    X(report_reply, "Report-Reply")                  \
    X(terminate_the_thread, "Terminate-The-Thread")

enum { DRIVER_MODULES(SMT_MODULE_ID) module_count };
// clang-format on

void initialise(smt_thread *)
{
    dialog_next_event = ok_event;
}

void send_request(smt_thread *thread)
{
    const smt_qid *me = &thread->queue->qid;
    const char *pipe = "";
    if (g_opt.rate) {
        pipe = "demo";
        send_smttran_pipe_create(&g_tran, me, nullptr, nullptr, nullptr, 0, pipe, g_opt.rate, g_opt.rate);
    }
    auto socket = static_cast<std::uint32_t>(g_socket);
    if (g_opt.put)
        send_smttran_put_file(&g_tran, me, nullptr, nullptr, nullptr, 0, socket, g_opt.file.c_str(),
                              g_opt.text, g_opt.start, g_opt.end, pipe);
    else
        send_smttran_get_file(&g_tran, me, nullptr, nullptr, nullptr, 0, socket, g_opt.file.c_str(),
                              g_opt.text, g_opt.start, g_opt.end, g_opt.append, g_opt.max, pipe);
}

void report_reply(smt_thread *thread)
{
    const smt_event *e = thread->event;
    std::string line = e->name;
    if (!std::strcmp(e->name, "TRAN_PUTF_OK") || !std::strcmp(e->name, "TRAN_GETF_OK")) {
        tran_putf_ok_msg *msg = nullptr;
        if (decode_tran_putf_ok(e->body, e->body_size, &msg) == 0)
            line += " " + std::to_string(msg->size);
        free_tran_putf_ok(&msg);
    } else if (!std::strcmp(e->name, "TRAN_ERROR")) {
        tran_error_msg *msg = nullptr;
        if (decode_tran_error(e->body, e->body_size, &msg) == 0)
            line += std::string(" ") + msg->message;
        free_tran_error(&msg);
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    close(g_socket);
    g_socket = -1;
    smt_request_shutdown();
}

void terminate_the_thread(smt_thread *)
{
    dialog_next_event = SMT_TERMINATE_EVENT;
}

const smt_module_entry kModules[] = {DRIVER_MODULES(SMT_MODULE)};
const char *const kStateNames[] = {TRANSFER_DEMO_STATES(SMT_NAME)};
const char *const kEventNames[] = {TRANSFER_DEMO_EVENTS(SMT_NAME)};

int driver_init()
{
    if (smttran_init() != 0)
        return -1;
    g_tran = smt_lookup_thread("smttran", "")->queue->qid;
    static constexpr smt_method_entry kMethods[] = {
        {"TRAN_PUTF_OK", reply_event, 100}, {"TRAN_GETF_OK", reply_event, 100},
        {"TRAN_CLOSED", reply_event, 100},  {"TRAN_ERROR", reply_event, 100},
        {"SHUTDOWN", shutdown_event, 255},
    };
    // clang-format off
    const std::vector<smt_dialog_row> rows = {
        {main_state, {ok_event},       SMT_SAME_STATE, {m_send_request}},
        {main_state, {reply_event},    SMT_SAME_STATE, {m_report_reply}},
        {main_state, {shutdown_event}, SMT_SAME_STATE, {m_terminate_the_thread}},
    };
    // clang-format on
    smt_agent_def def{.name = "driver"};
    def.dialog = {initialise, kModules, kStateNames, kEventNames, rows};
    def.methods = kMethods;
    if (!smt_declare(def))
        return -1;
    return smt_create_thread("driver", "") ? 0 : -1;
}

bool parse(int argc, char **argv)
{
    if (argc < 4)
        return false;
    g_opt.port = std::atoi(argv[1]);
    g_opt.put = std::strcmp(argv[2], "put") == 0;
    if (!g_opt.put && std::strcmp(argv[2], "get") != 0)
        return false;
    g_opt.file = argv[3];
    for (int i = 4; i < argc; ++i) {
        std::string flag = argv[i];
        auto number = [&]() { return i + 1 < argc ? std::strtoul(argv[++i], nullptr, 10) : 0ul; };
        if (flag == "-t")
            g_opt.text = 1;
        else if (flag == "-a")
            g_opt.append = 1;
        else if (flag == "-s")
            g_opt.start = static_cast<std::uint32_t>(number());
        else if (flag == "-e")
            g_opt.end = static_cast<std::uint32_t>(number());
        else if (flag == "-m")
            g_opt.max = static_cast<std::uint32_t>(number());
        else if (flag == "-r")
            g_opt.rate = static_cast<std::uint32_t>(number());
        else
            return false;
    }
    return g_opt.port > 0;
}

// The one client, before the kernel starts.
int accept_client(int port)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(l, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0 || listen(l, 1) != 0) {
        std::perror("transfer_demo: listen");
        return -1;
    }
    int s = accept(l, nullptr, nullptr);
    close(l);
    if (s >= 0)
        fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    if (!parse(argc, argv)) {
        std::fprintf(stderr, "usage: transfer_demo PORT put|get FILE [-t] [-a] [-s START] [-e END] [-m MAX] "
                             "[-r RATE]\n");
        return EXIT_FAILURE;
    }
    g_socket = accept_client(g_opt.port);
    if (g_socket < 0)
        return EXIT_FAILURE;
    if (smt_init() != 0 || driver_init() != 0)
        return EXIT_FAILURE;
    smt_run();
    smt_term();
    if (g_socket >= 0)
        close(g_socket);
    return EXIT_SUCCESS;
}

// pbxsim: plays the PBX's side of the frame protocol for tests and
// demonstrations, behind a simulated device server or on a pty.
//
//   pbxsim --tcp PORT [--udp PORT] [--addr ADDR]     device server
//   pbxsim --pty [--link PATH]                       pseudo terminal
//   common: [--log FILE] [--script RULES] [--block NN|own]
//           [--setup-size N] [--setup-kind NN] [--setup-silent]
//           [--link-layer] [--ack] [--corrupt N|all] [--withhold N|all]
//           [--wrong-block N|all] [--split N]
//   the PBX: [--model ID] [--fw MAJOR[.MINOR]] [--protocol N] [--no-extended]
//           [--code CODE] [--modules ID,ID,...] [--store FILE] [--generate N]
//           [--extensions N]
//           [--dump FILE] [--pace BAUD|auto]
//           [--callerlist FILE] [--callerlist-fault past|opcode]
//           [--bills FILE] [--bill-two-words]
//
// With --model the simulator is a PBX: it answers the version request, the
// switch to protocol 2, the module request, the configuration listing and
// configuration writes from its store (loaded with --store or made up with
// --generate; written to --dump after every write and on "dump").  --pace
// lets bytes pass at the line speed (10 bits a byte) in both directions:
// BAUD from the start, or "auto": 9600 until a speed switch frame names
// another speed.
//
// --link-layer gives the PBX's link-level answers (FCS error reports for frames
// with a wrong checksum, the last frame again on an FCS error report) and
// numbers the frames the PBX's own way; --ack answers every frame no rule
// answers.  The fault options apply to the first N frames or answers.
//
// Control lines on standard input: "send OP VALUE [DATA] [bNN]",
// "raw BYTES", "fault corrupt|withhold|block|split N|all", "close" (drop
// the data connection), "dump", "stats" (bytes received and sent),
// "pace BAUD|auto|0" (0: full speed), "quit"; CTI records: "cti S|X T1 T2 T3
// [; ...]" (one frame), "cti-flood N" (N incoming calls, five a frame),
// "cti-calls N RATE [EXT]" (N whole calls to EXT, 12 by default: incoming,
// alert, connect, disconnect, RATE records a second), "cti-fault KIND".
// As a PBX it answers the server's CTI dial commands with the records of
// the call it places (sim_pbx_cti_command).
#include "tools/pbxsim/sim_handler.h"
#include "tools/pbxsim/sim_pbx.h"
#include "tools/pbxsim/sim_transport.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

volatile sig_atomic_t stop_signal = 0;

void on_signal(int)
{
    stop_signal = 1;
}

const char kUsage[] =
    "usage: pbxsim (--tcp PORT [--udp PORT] [--addr ADDR] | --pty [--link PATH]) [options]\n"
    "  transport:\n"
    "    --tcp PORT          data port of a simulated device server\n"
    "    --udp PORT          its setup port (default 30718)\n"
    "    --addr ADDR         address to listen on (default 127.0.0.1)\n"
    "    --pty               a pseudo terminal instead; its name is printed\n"
    "    --link PATH         a symbolic link to the pseudo terminal\n"
    "  the PBX (without --model the simulator only answers by rules):\n"
    "    --model ID          be a PBX of this model id (e.g. KOLVAN_A)\n"
    "    --fw MAJOR[.MINOR]  its firmware version\n"
    "    --protocol N        protocol version of its version data (default 21)\n"
    "    --no-extended       offer no protocol 2\n"
    "    --code CODE         its access code\n"
    "    --modules ID,...    its module ids\n"
    "    --store FILE        configuration to start with (a dump file)\n"
    "    --generate N        make up a configuration of N elements\n"
    "    --extensions N      a numbering plan: N extensions from 11 on, a port each\n"
    "                        (without --modules, on modules 82 and 56: N up to 37)\n"
    "    --dump FILE         write the configuration here after every write\n"
    "    --pace BAUD|auto    let bytes pass at the line speed (auto: 9600 until switched)\n"
    "    --bills FILE        call records it holds, a line each:\n"
    "                        ID_WORD SECONDS USER LINE DURATION COSTS NUMBER [PROJECT]\n"
    "                        (SECONDS since 1996-01-01, COSTS in the smallest unit\n"
    "                        of the PBX's currency)\n"
    "    --bill-two-words    report the two-word cost variant of the call records\n"
    "    --callerlist FILE   caller-list records, a line each: SECONDS PORTS NUMBER [LINE]\n"
    "    --callerlist-fault past|opcode  a faulty caller-list frame\n"
    "  frames and faults:\n"
    "    --log FILE          log of every frame (default standard output)\n"
    "    --script RULES      rule file: on OP [VALUE [DATA]] reply OP VALUE [DATA] | raw BYTES\n"
    "    --block NN|own      block number of the frames sent (hex), or the PBX's own count\n"
    "    --setup-size N      size of the setup answer\n"
    "    --setup-kind NN     kind byte of the setup answer (hex)\n"
    "    --setup-silent      answer no setup request\n"
    "    --link-layer        link-level answers (FCS error reports and repeats)\n"
    "    --ack               answer every frame no rule answers\n"
    "    --corrupt N|all     send the first N frames with a wrong checksum\n"
    "    --withhold N|all    send no answer to the first N frames\n"
    "    --wrong-block N|all answer the first N frames with a wrong block number\n"
    "    --split N           send frames in pieces of N bytes\n"
    "    --help              this text\n"
    "  standard input takes: send OP VALUE [DATA] [bNN], raw BYTES,\n"
    "    fault corrupt|withhold|block|split N|all, pace BAUD|auto|0, close, dump, stats, quit\n"
    "  and CTI records for the server's CTI agent:\n"
    "    cti S|X TEXT1 TEXT2 TEXT3 [; ...]  one frame of records (\"-\" is an empty text),\n"
    "    cti-flood N                        N incoming calls, five a frame,\n"
    "    cti-calls N RATE [EXT]             N whole calls to EXT (12), RATE records a second,\n"
    "    cti-fault past|noci|kind|text|fewer|nul  a faulty frame\n"
    "  as a PBX (--model), it answers the server's CTI dial commands with the records of\n"
    "  the call: an outside number (\"1\" or \"9\" before it) rings and answers after 3 s,\n"
    "  an extension of --extensions rings until it answers or either side hangs up, any\n"
    "  other internal number is not reachable.\n";

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr, "pbxsim: %s\n%s", why, kUsage);
    std::exit(2);
}

int number_arg(const char *text, int low, int high, int base = 10)
{
    char *end = nullptr;
    const long v = std::strtol(text, &end, base);
    if (!*text || *end || v < low || v > high)
        usage((std::string("bad number ") + text).c_str());
    return static_cast<int>(v);
}

void write_all(int fd, const uint8_t *bytes, int length)
{
    int done = 0;
    while (fd >= 0 && done < length) {
        const ssize_t n = write(fd, bytes + done, static_cast<size_t>(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<int>(n);
    }
}

// The running simulator as the steps of its event loop share it: the
// transport, the handler, the PBX, the line's pacing and byte counters,
// and standard input.
struct sim_run {
    sim_transport &t;
    sim_handler &h;
    sim_pbx &pbx;
    bool pty;
    bool &pace_auto;
    int &pace_baud;
    long long &bytes_in;
    long long &bytes_out;
    std::string command = {}; // standard input after its last line end
    bool stdin_open = true;
    bool quit = false;

    // The line speed that paces the bytes, or 0.
    int line_baud() const { return pace_auto && pbx.baud > 0 ? pbx.baud : pace_baud; }
    void pace(int length) const
    {
        if (const int baud = line_baud(); baud > 0)
            usleep(static_cast<useconds_t>(length * 10.0 * 1e6 / baud));
    }
};

void setup_input(sim_run &r)
{
    std::vector<std::string> lines;
    sim_transport_setup_input(&r.t, &lines);
    for (const auto &l : lines)
        sim_log(&r.h, "%s", l.c_str());
}

void accept_data_connection(sim_run &r)
{
    const int s = accept4(r.t.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0)
        return;
    if (r.t.data >= 0) {
        // One data connection at a time, as a device server has.
        sim_log(&r.h, "tcp refused");
        close(s);
    } else {
        r.t.data = s;
        r.h.input.clear();
        sim_log(&r.h, "tcp connected");
    }
}

void read_data(sim_run &r)
{
    uint8_t buf[1024];
    const ssize_t n = read(r.t.data, buf, sizeof buf);
    if (n > 0) {
        r.bytes_in += n;
        r.pace(static_cast<int>(n)); // the bytes are that long on the line
        sim_handler_receive(&r.h, buf, static_cast<int>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        if (r.pty) {
            usleep(100000); // nobody on the slave side
        } else {
            sim_log(&r.h, "tcp closed");
            close(r.t.data);
            r.t.data = -1;
        }
    }
}

// "pace BAUD|auto|0": the new line speed, logged.
void set_pace(sim_run &r, const std::string &v)
{
    char *end = nullptr;
    const long baud = std::strtol(v.c_str(), &end, 10);
    if (v == "auto") {
        r.pace_auto = true;
        r.pace_baud = 9600;
    } else if (!v.empty() && !*end && (baud == 0 || (baud >= 300 && baud <= 10000000))) {
        r.pace_auto = false;
        r.pace_baud = static_cast<int>(baud);
    } else {
        sim_log(&r.h, "error expected: pace BAUD|auto|0");
        return;
    }
    sim_log(&r.h, "pace %d", r.line_baud());
}

// One line from standard input.
void run_command(sim_run &r, const std::string &line)
{
    if (line == "quit") {
        r.quit = true;
    } else if (line == "close") {
        if (!r.pty && r.t.data >= 0) {
            sim_log(&r.h, "tcp closed by command");
            close(r.t.data);
            r.t.data = -1;
        }
    } else if (line == "dump") {
        if (r.pbx.dump_path.empty() || !sim_pbx_dump(&r.pbx, r.pbx.dump_path.c_str()))
            sim_log(&r.h, "error dump not written");
        else
            sim_log(&r.h, "dumped %zu elements", r.pbx.store.size());
    } else if (line.rfind("pace ", 0) == 0) {
        set_pace(r, line.substr(5));
    } else if (line == "stats") {
        sim_log(&r.h, "stats rx %lld tx %lld baud %d", r.bytes_in, r.bytes_out, r.line_baud());
    } else if (!sim_handler_command(&r.h, line) && !line.empty()) {
        sim_log(&r.h, "error unknown command %s", line.c_str());
    }
}

void read_commands(sim_run &r)
{
    char buf[512];
    const ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) {
        r.stdin_open = false;
        return;
    }
    r.command.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = r.command.find('\n')) != std::string::npos) {
        const std::string line = r.command.substr(0, nl);
        r.command.erase(0, nl + 1);
        run_command(r, line);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const char *address = "127.0.0.1";
    const char *log_path = nullptr;
    const char *script = nullptr;
    const char *link = nullptr;
    int tcp_port = 0, udp_port = 30718, block = SIM_BLOCK_ECHO;
    bool pty = false, link_layer = false, ack = false;
    sim_faults faults;
    sim_transport t;
    sim_pbx pbx;
    bool pbx_on = false, pace_auto = false;
    int pace_baud = 0;
    int extensions = 0;
    long long bytes_in = 0, bytes_out = 0;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char * {
            if (i + 1 >= argc)
                usage(("missing value of " + a).c_str());
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--tcp")
            tcp_port = number_arg(value(), 1, 65535);
        else if (a == "--udp")
            udp_port = number_arg(value(), 1, 65535);
        else if (a == "--addr")
            address = value();
        else if (a == "--pty")
            pty = true;
        else if (a == "--link")
            link = value();
        else if (a == "--log")
            log_path = value();
        else if (a == "--script")
            script = value();
        else if (a == "--block") {
            const char *v = value();
            block = std::strcmp(v, "own") == 0 ? SIM_BLOCK_OWN : number_arg(v, 0, 255, 16);
        } else if (a == "--link-layer") {
            link_layer = true;
            if (block == SIM_BLOCK_ECHO)
                block = SIM_BLOCK_OWN;
        } else if (a == "--ack")
            ack = true;
        else if (a == "--corrupt" || a == "--withhold" || a == "--wrong-block" || a == "--split") {
            const std::string name = a == "--corrupt"       ? "corrupt"
                                     : a == "--withhold"    ? "withhold"
                                     : a == "--wrong-block" ? "block"
                                                            : "split";
            if (!sim_fault_set(&faults, name, value()))
                usage(("bad count for " + a).c_str());
        } else if (a == "--setup-size")
            t.setup_reply_size = number_arg(value(), 1, 256);
        else if (a == "--setup-kind")
            t.setup_reply_kind = number_arg(value(), 0, 255, 16);
        else if (a == "--setup-silent")
            t.setup_silent = true;
        else if (a == "--model") {
            pbx.model = value();
            pbx_on = true;
        } else if (a == "--fw") {
            const std::string v = value();
            const auto dot = v.find('.');
            pbx.fw_major = number_arg(v.substr(0, dot).c_str(), 0, 255);
            pbx.fw_minor = dot == std::string::npos ? 0 : number_arg(v.substr(dot + 1).c_str(), 0, 255);
        } else if (a == "--protocol")
            pbx.protocol = number_arg(value(), 0, 255);
        else if (a == "--no-extended")
            pbx.extended = false;
        else if (a == "--code")
            pbx.code = value();
        else if (a == "--modules") {
            std::istringstream in(value());
            std::string id;
            while (std::getline(in, id, ','))
                pbx.modules.push_back(number_arg(id.c_str(), 0, 65535));
        } else if (a == "--store") {
            std::string error;
            if (!sim_pbx_load(&pbx, value(), &error))
                usage(error.c_str());
        } else if (a == "--generate")
            sim_pbx_generate(&pbx, number_arg(value(), 0, 65535));
        else if (a == "--extensions")
            extensions = number_arg(value(), 0, 100);
        else if (a == "--callerlist") {
            std::string error;
            if (!sim_pbx_load_callerlist(&pbx, value(), &error))
                usage(error.c_str());
        } else if (a == "--bills") {
            std::string error;
            if (!sim_pbx_load_bills(&pbx, value(), &error))
                usage(error.c_str());
        } else if (a == "--bill-two-words")
            pbx.bill_two_words = true;
        else if (a == "--callerlist-fault")
            pbx.callerlist_fault = value();
        else if (a == "--dump")
            pbx.dump_path = value();
        else if (a == "--pace") {
            const char *v = value();
            pace_auto = std::strcmp(v, "auto") == 0;
            pace_baud = pace_auto ? 9600 : number_arg(v, 300, 10000000);
        } else
            usage(("unknown option " + a).c_str());
    }
    if (pty == (tcp_port != 0))
        usage("give either --tcp or --pty");
    // After every option: the plan follows the firmware, wherever --fw stood.
    if (extensions > 37 && pbx.modules.empty())
        usage("--extensions: more than 37 need --modules");
    if (extensions > 0)
        sim_pbx_extensions(&pbx, extensions);

    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    sim_handler h;
    h.log = log_path ? std::fopen(log_path, "w") : stdout;
    if (!h.log)
        usage("cannot open the log file");
    h.block = block;
    h.link = link_layer;
    h.ack = ack;
    h.faults = faults;
    std::string error;
    if (script && !sim_rules_load(script, &h.rules, &error))
        usage(error.c_str());
    if (pbx_on) {
        h.pbx = &pbx;
        if (h.block == SIM_BLOCK_ECHO)
            h.block = SIM_BLOCK_OWN; // a PBX numbers its frames itself
    }
    sim_run run{.t = t,
                .h = h,
                .pbx = pbx,
                .pty = pty,
                .pace_auto = pace_auto,
                .pace_baud = pace_baud,
                .bytes_in = bytes_in,
                .bytes_out = bytes_out};
    h.send = [&](const uint8_t *bytes, int length) {
        write_all(t.data, bytes, length);
        bytes_out += length;
        run.pace(length);
    };

    if (pty ? !sim_transport_open_pty(&t, link, &error)
            : !sim_transport_open_server(&t, address, tcp_port, udp_port, &error)) {
        std::fprintf(stderr, "pbxsim: %s\n", error.c_str());
        return 1;
    }
    if (pty) {
        std::printf("pty %s\n", t.pty_name.c_str());
        std::fflush(stdout);
    }
    sim_log(&h, "ready");

    while (!run.quit && !stop_signal) {
        std::vector<struct pollfd> fds;
        auto add = [&](int fd) {
            if (fd >= 0)
                fds.push_back({fd, POLLIN, 0});
            return fd >= 0 ? static_cast<int>(fds.size()) - 1 : -1;
        };
        const int i_stdin = run.stdin_open ? add(0) : -1;
        const int i_udp = add(t.udp);
        const int i_listen = add(t.listener);
        const int i_data = add(t.data);
        const int due = sim_handler_cti_due(&h, sim_now_ms());
        if (poll(fds.data(), fds.size(), due >= 0 && due < 500 ? due : 500) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        auto ready = [&](int idx) { return idx >= 0 && (fds[idx].revents & (POLLIN | POLLHUP | POLLERR)); };
        if (ready(i_udp))
            setup_input(run);
        if (ready(i_listen))
            accept_data_connection(run);
        if (ready(i_data))
            read_data(run);
        if (ready(i_stdin))
            read_commands(run);
    }
    sim_log(&h, "end");
    sim_transport_close(&t);
    if (h.log != stdout)
        std::fclose(h.log);
    return 0;
}

// The media program: serves the server's media link with one command loop
// per connection and ends when the keepalive link says "shutdown".
#include "media/lib/comm_master.h"
#include "media/lib/drivermod.h"
#include "media/lib/logging.h"
#include "media/lib/media_socket.h"
#include "server/thread/sthread.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

// Both ports have no access check of their own, so they are reachable from
// this host only.
constexpr const char *listen_address = "127.0.0.1";
constexpr int media_service = 1;
constexpr int keepalive_service = 10;
constexpr const char shutdown_word[] = "shutdown";

volatile sig_atomic_t stop_signal = 0;

void on_signal(int)
{
    stop_signal = 1;
}

struct connection_thread {
    sthread thread;
    int socket;
    int done; // set by the thread as it ends
};

void *serve(void *arg)
{
    auto *ct = static_cast<connection_thread *>(arg);
    comm_master(ct->socket);
    __atomic_store_n(&ct->done, 1, __ATOMIC_SEQ_CST);
    return nullptr;
}

void reap(std::vector<connection_thread *> &threads, bool all)
{
    for (auto it = threads.begin(); it != threads.end();) {
        connection_thread *ct = *it;
        if (all || __atomic_load_n(&ct->done, __ATOMIC_SEQ_CST)) {
            sthread_join(ct->thread);
            delete ct;
            it = threads.erase(it);
        } else {
            ++it;
        }
    }
}

struct keepalive_link {
    int socket;
    std::string received; // the last bytes, enough to spot the word
};

[[noreturn]] void usage(int status)
{
    std::fprintf(
        status ? stderr : stdout,
        "usage: jxmedia [-p PORTBASE] [-d] [-S]\n"
        "  -p PORTBASE  media link on 127.0.0.1:PORTBASE+1, keepalive on PORTBASE+10 (default 5000)\n"
        "  -d           dump every byte read from and written to the devices\n"
        "  -S           debug lines: every command of the media link and every connection step\n");
    std::exit(status);
}

// The port base; dumps is set by -d.
int parse_command_line(int argc, char **argv, bool *dumps)
{
    int base = 5000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-d") == 0) {
            *dumps = true;
            continue;
        }
        if (std::strcmp(argv[i], "-S") == 0) {
            log_set_debug(1);
            continue;
        }
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
            usage(0);
        if (std::strncmp(argv[i], "-p", 2) != 0) {
            std::fprintf(stderr, "jxmedia: unknown argument %s\n", argv[i]);
            usage(2);
        }
        const char *value = argv[i][2] ? argv[i] + 2 : (i + 1 < argc ? argv[++i] : nullptr);
        if (!value)
            continue;
        char *end = nullptr;
        const long v = std::strtol(value, &end, 10);
        if (end == value || *end || v < 0 || v > 65535 - keepalive_service) {
            std::fprintf(stderr, "jxmedia: invalid port base %s\n", value);
            std::exit(2);
        }
        base = static_cast<int>(v);
    }
    return base;
}

// Started by the server, the media program ends with it however the server
// ends (a crash or kill -9 included): left behind, it would hold the media
// ports and the next start of the server could not use them.  The kernel
// signals the parent's death; the loop also checks the parent, since the
// signal belongs to the thread that started us.  Started by anything else
// (a shell, a test), it runs on its own.  Returns the parent to watch, 0
// for none, -1 when it is gone already.
pid_t server_parent()
{
    const pid_t parent = getppid();
    std::ifstream comm("/proc/" + std::to_string(parent) + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name != "jxsock")
        return 0;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    return getppid() == parent ? parent : -1;
}

} // namespace

int main(int argc, char **argv)
{
    bool dumps = false;
    const int base = parse_command_line(argc, argv, &dumps);
    // The dumps are for tracing the line; a console would drown in them.
    data_dump_enable(dumps);

    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    const pid_t parent = server_parent();
    if (parent < 0)
        return 1;

    logger = logging_new(LOG_STDOUT, nullptr);
    driver_module_init();
    for (const char *name : {"serial", "ethbridge"})
        if (!driver_module_load(name))
            log_printf(logger, 1, "jxmedia: could not load driver module %s\n", name);

    const int media = passive_TCP(listen_address, base + media_service, 16);
    const int keepalive = passive_TCP(listen_address, base + keepalive_service, 4);
    if (media < 0 || keepalive < 0) {
        log_printf(logger, 1, "jxmedia: cannot listen on %s ports %i and %i\n", listen_address,
                   base + media_service, base + keepalive_service);
        return 1;
    }
    log_printf(logger, 1, "jxmedia: listening on %s:%i, keepalive %s:%i\n", listen_address,
               base + media_service, listen_address, base + keepalive_service);

    std::vector<connection_thread *> threads;
    std::vector<keepalive_link> links;
    while (!query_shutdown()) {
        if (stop_signal) {
            log_printf(logger, 1, "jxmedia: signal, shutting down\n");
            signal_shutdown();
            break;
        }
        if (parent > 0 && getppid() != parent) {
            log_printf(logger, 1, "jxmedia: the server has ended, shutting down\n");
            signal_shutdown();
            break;
        }
        std::vector<struct pollfd> fds = {{media, POLLIN, 0}, {keepalive, POLLIN, 0}};
        for (const auto &l : links)
            fds.push_back({l.socket, POLLIN, 0});
        const int rc = poll(fds.data(), fds.size(), 1000);
        reap(threads, false);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            log_printf(logger, 1, "jxmedia: poll failed, errno %i\n", errno);
            signal_shutdown();
            break;
        }
        if (fds[0].revents & POLLIN) {
            const int s = accept4(media, nullptr, nullptr, SOCK_CLOEXEC);
            if (s >= 0) {
                // Frames and replies are small and answered at once; Nagle
                // would hold one behind the peer's delayed ACK.
                socket_nodelay(s);
                auto *ct = new connection_thread{{}, s, 0};
                if (sthread_create(&ct->thread, serve, ct) == 0) {
                    threads.push_back(ct);
                } else {
                    close_socket(s);
                    delete ct;
                }
            }
        }
        if (fds[1].revents & POLLIN) {
            const int s = accept4(keepalive, nullptr, nullptr, SOCK_CLOEXEC);
            if (s >= 0) {
                socket_nodelay(s);
                links.push_back({s, {}});
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            keepalive_link &l = links[i - 2];
            char buf[64];
            const ssize_t n = recv(l.socket, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                l.received.append(buf, static_cast<size_t>(n));
                if (l.received.find(shutdown_word) != std::string::npos) {
                    log_printf(logger, 1, "jxmedia: shutdown requested\n");
                    signal_shutdown();
                }
                // Keep only a tail long enough to hold a word split across reads.
                if (l.received.size() > sizeof shutdown_word)
                    l.received.erase(0, l.received.size() - sizeof shutdown_word);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // The server reconnects by itself; a lost link does not end us.
                close_socket(l.socket);
                l.socket = -1;
            }
        }
        std::erase_if(links, [](const keepalive_link &l) { return l.socket < 0; });
    }

    close_socket(media);
    close_socket(keepalive);
    // Every command loop notices the flag within a second and releases its
    // device.
    reap(threads, true);
    for (const auto &l : links)
        close_socket(l.socket);
    driver_module_unload_all();
    log_printf(logger, 1, "jxmedia: ended\n");
    logging_delete(logger);
    logger = nullptr;
    return 0;
}

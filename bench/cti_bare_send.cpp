// The bare sending limit of the CTI fan-out: the least any server spends to
// hand each record's lines to its clients.  It takes the clients' logins on
// a loopback port the way the control port does (any first line is a login,
// answered "ok"; "diff" puts the client in difference mode), and after "go"
// on its standard input it only sends: for each record, each client gets
// that record's text of its mode with one plain non-blocking send() from
// this one thread, in the order the clients logged in.  The texts come from
// a file of records, each a line "FULL DIFF" (the two lengths) followed by
// the bytes of both modes.  What a socket does not take at once waits in
// the client's own buffer and goes out when poll says it may; a client that
// has more than kPendingMax bytes waiting is closed, so that one that never
// reads costs nothing more.
//
//     cti_bare_send PORT TEXTS [MEDIA-PORT DEVICE]
//
// A record is named by its number on a line of standard input, or, with
// MEDIA-PORT, comes the way jxsock gets it: the media process on that port
// opens DEVICE (as jxsock's link does) and relays the PBX's frames, and an
// incoming-call record whose first text is "1030" and the record's number
// in seven digits is that record ("open" on standard output says that the
// device is open).  It ends at the end of its input and
// writes what it did to stderr.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "server/codec/media_message.h"

namespace
{

constexpr std::size_t kPendingMax = 4 << 20;
// The poll set: standard input, the listener, the media link, the clients.
constexpr std::size_t kFirstClient = 3;

struct client {
    int fd;
    bool diff;
    std::string input;   // until "go": the lines of the login
    std::string pending; // what the socket did not take
};

struct record_text {
    std::string full, diff;
};

std::vector<record_text> load_texts(const char *path)
{
    std::vector<record_text> out;
    FILE *f = std::fopen(path, "rb");
    if (!f) {
        std::perror(path);
        std::exit(1);
    }
    std::size_t full = 0, diff = 0;
    while (std::fscanf(f, "%zu %zu", &full, &diff) == 2 && std::fgetc(f) == '\n') {
        record_text r;
        r.full.resize(full);
        r.diff.resize(diff);
        if (std::fread(r.full.data(), 1, full, f) != full || std::fread(r.diff.data(), 1, diff, f) != diff) {
            std::fprintf(stderr, "%s: record %zu cut short\n", path, out.size());
            std::exit(1);
        }
        out.push_back(std::move(r));
    }
    std::fclose(f);
    return out;
}

// Sends one command on the media link; its text ends with a zero byte, as
// jxsock's link sends it.
void media_send(int fd, char letter, const std::string &text)
{
    std::vector<std::uint8_t> message(text.size() + 4);
    const int length = media_message_encode(message.data(), static_cast<int>(message.size()), letter,
                                            reinterpret_cast<const std::uint8_t *>(text.c_str()),
                                            static_cast<int>(text.size() + 1));
    send(fd, message.data(), static_cast<std::size_t>(length), MSG_NOSIGNAL);
}

// Takes the device bytes out of the media link's messages in bytes; adds
// the record numbers found in them to out (a record split over two messages
// is found once the second comes: the last bytes of the device stream stay
// for the next call).
void media_records(media_reader &reader, const char *bytes, int length, std::string &device,
                   std::vector<long> &out)
{
    while (length > 0) {
        int used = 0;
        const media_read_result result =
            media_reader_feed(&reader, reinterpret_cast<const std::uint8_t *>(bytes), length, &used);
        bytes += used;
        length -= used;
        if (result == MEDIA_READ_INVALID) {
            std::fprintf(stderr, "cti_bare_send: a media message of a wrong length\n");
            continue;
        }
        if (result != MEDIA_READ_COMPLETE)
            break;
        if (reader.payload[0] == media_reply_data) {
            device.append(reinterpret_cast<const char *>(reader.payload) + 1,
                          static_cast<std::size_t>(reader.length - 1));
        } else if (reader.payload[0] == media_reply_ok) {
            // The device is open: say so to whoever waits for it.
            std::fputs("open\n", stdout);
            std::fflush(stdout);
        }
    }
    static const std::string mark("\x0b"
                                  "1030");
    std::size_t at = 0, found;
    while ((found = device.find(mark, at)) != std::string::npos && found + mark.size() + 7 <= device.size()) {
        out.push_back(std::strtol(device.substr(found + mark.size(), 7).c_str(), nullptr, 10));
        at = found + mark.size() + 7;
    }
    const std::size_t keep = mark.size() + 7;
    device.erase(0, std::max(at, device.size() > keep ? device.size() - keep : 0));
}

void set_nonblocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Sends what the socket takes now; the rest stays in pending.
void push(client &c, const char *data, std::size_t length, long *partial)
{
    if (c.pending.empty()) {
        ssize_t rc = send(c.fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (rc < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return; // gone
        std::size_t sent = rc > 0 ? static_cast<std::size_t>(rc) : 0;
        if (sent == length)
            return;
        ++*partial;
        data += sent;
        length -= sent;
    }
    c.pending.append(data, length);
}

void flush(client &c)
{
    ssize_t rc = send(c.fd, c.pending.data(), c.pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (rc > 0)
        c.pending.erase(0, static_cast<std::size_t>(rc));
    else if (rc < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        c.pending.clear();
}

// The login conversation of a client before "go".
bool converse(client &c)
{
    char buffer[4096];
    ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        return false;
    if (n > 0)
        c.input.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = c.input.find('\n')) != std::string::npos) {
        const std::string line = c.input.substr(0, end);
        c.input.erase(0, end + 1);
        if (line == "diff")
            c.diff = true;
        const char *reply = line.find(':') != std::string::npos ? "ok id=\"bare\"\n" : "ok\n";
        send(c.fd, reply, std::strlen(reply), MSG_NOSIGNAL);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: %s PORT TEXTS [MEDIA-PORT DEVICE]\n", argv[0]);
        return 2;
    }
    const std::vector<record_text> texts = load_texts(argv[2]);
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0 || listen(listener, 1024) != 0) {
        std::perror("listen");
        return 1;
    }
    set_nonblocking(listener);
    int media = -1;
    if (argc == 5) {
        media = socket(AF_INET, SOCK_STREAM, 0);
        sin.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[3])));
        if (connect(media, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0) {
            std::perror("media link");
            return 1;
        }
        setsockopt(media, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        media_send(media, 'I', std::string(argv[4]) + ":");
    }
    media_reader reader;
    media_reader_init(&reader, MEDIA_READER_SIZE);
    std::string device;
    std::vector<long> due;
    std::vector<client> clients;
    std::vector<pollfd> polled;
    std::string input;
    bool going = false, done = false;
    long records = 0, partial = 0, dropped = 0, bad = 0;
    while (!done) {
        // Before "go" every client is read; after it only the input and
        // the clients with bytes waiting are watched.
        polled.clear();
        polled.push_back({STDIN_FILENO, POLLIN, 0});
        polled.push_back({going ? -1 : listener, POLLIN, 0});
        polled.push_back({media, POLLIN, 0});
        for (const client &c : clients)
            polled.push_back({c.fd < 0 ? -1 : c.fd,
                              static_cast<short>((going ? 0 : POLLIN) | (c.pending.empty() ? 0 : POLLOUT)),
                              0});
        if (going) {
            // Nothing but the input: the common case skips the clients.
            bool waiting = false;
            for (std::size_t i = kFirstClient; i < polled.size(); ++i)
                waiting = waiting || polled[i].events;
            if (!waiting)
                polled.resize(kFirstClient);
        }
        if (poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("poll");
            return 1;
        }
        if (polled[1].revents & POLLIN) {
            int fd;
            while ((fd = accept(listener, nullptr, nullptr)) >= 0) {
                set_nonblocking(fd);
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                clients.push_back({fd, false, {}, {}});
            }
        }
        for (std::size_t i = kFirstClient; i < polled.size(); ++i) {
            client &c = clients[i - kFirstClient];
            if (!polled[i].revents || c.fd < 0)
                continue;
            if (!going && (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) && !converse(c)) {
                close(c.fd);
                c.fd = -1;
                continue;
            }
            if (polled[i].revents & POLLOUT)
                flush(c);
        }
        due.clear();
        char buffer[4096];
        if (polled[2].revents & (POLLIN | POLLHUP)) {
            ssize_t n = recv(media, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) {
                std::fprintf(stderr, "cti_bare_send: the media link ended\n");
                return 1;
            }
            if (n > 0) {
                media_records(reader, buffer, static_cast<int>(n), device, due);
            }
        }
        if (polled[0].revents & (POLLIN | POLLHUP)) {
            ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0)
                done = n == 0 || errno != EINTR;
            else
                input.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = input.find('\n')) != std::string::npos) {
                const std::string line = input.substr(0, end);
                input.erase(0, end + 1);
                if (line == "go")
                    going = true;
                else
                    due.push_back(std::strtol(line.c_str(), nullptr, 10));
            }
        }
        for (const long seq : due) {
            if (!going || seq < 0 || static_cast<std::size_t>(seq) >= texts.size()) {
                ++bad;
                continue;
            }
            const record_text &text = texts[static_cast<std::size_t>(seq)];
            for (client &c : clients) {
                if (c.fd < 0)
                    continue;
                const std::string &mine = c.diff ? text.diff : text.full;
                push(c, mine.data(), mine.size(), &partial);
                if (c.pending.size() > kPendingMax) {
                    close(c.fd);
                    c.fd = -1;
                    ++dropped;
                }
            }
            ++records;
        }
    }
    std::fprintf(stderr,
                 "cti_bare_send: %zu clients, %ld records, %ld partial sends, %ld dropped, %ld bad lines\n",
                 clients.size(), records, partial, dropped, bad);
    for (client &c : clients)
        if (c.fd >= 0)
            close(c.fd);
    return 0;
}

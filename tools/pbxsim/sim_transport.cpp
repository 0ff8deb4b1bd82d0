/*
 * Opens the simulator's line side and answers setup datagrams. One opener binds a UDP setup socket
 * and a listening TCP socket; the other creates a raw pseudo terminal whose master becomes the
 * data descriptor. Both fill the same sim_transport and can fail with descriptors already stored
 * in it, which the close function releases. Setup requests read or replace the record held there,
 * so a written record is what later reads return.
 */
#include "tools/pbxsim/sim_transport.h"

#include "tools/pbxsim/sim_handler.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace
{

// Returns the bound descriptor, or -1 with error filled in; the message is built before close,
// which may change errno.
int bound_socket(const char *address, int port, int type, std::string *error)
{
    const int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *error = std::strerror(errno);
        return -1;
    }
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address, &sa.sin_addr) != 1) {
        *error = std::string("bad address ") + address;
        close(s);
        return -1;
    }
    if (bind(s, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 ||
        (type == SOCK_STREAM && listen(s, 4) != 0)) {
        *error = std::string("port ") + std::to_string(port) + ": " + std::strerror(errno);
        close(s);
        return -1;
    }
    return s;
}

} // namespace

bool sim_transport_open_server(sim_transport *t, const char *address, int tcp_port, int udp_port,
                               std::string *error)
{
    // A plausible record: serial speed code 2 (9600) under a set high nibble.
    std::memset(t->setup, 0, sizeof t->setup);
    // Fills each byte from 4 on with its own index, so byte 21 has to be set after this loop.
    for (int i = 4; i < SETUP_RECORD_SIZE; ++i)
        t->setup[i] = static_cast<uint8_t>(i);
    t->setup[3] = 0xF9;
    t->setup[21] = 0x42;
    t->udp = bound_socket(address, udp_port, SOCK_DGRAM, error);
    if (t->udp < 0)
        return false;
    t->listener = bound_socket(address, tcp_port, SOCK_STREAM, error);
    return t->listener >= 0;
}

bool sim_transport_open_pty(sim_transport *t, const char *link, std::string *error)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        *error = std::string("pty: ") + std::strerror(errno);
        if (master >= 0)
            close(master);
        return false;
    }
    const char *name = ptsname(master);
    if (!name) {
        *error = "pty: no name";
        close(master);
        return false;
    }
    t->pty_name = name;
    t->pty_slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (t->pty_slave >= 0) {
        struct termios tio;
        if (tcgetattr(t->pty_slave, &tio) == 0) {
            // Raw mode stops the terminal echoing or translating the bytes that pass through it.
            cfmakeraw(&tio);
            tcsetattr(t->pty_slave, TCSANOW, &tio);
        }
    }
    // Stored before the link is made, so that sim_transport_close can still release the master if
    // symlink fails.
    t->data = master;
    if (link && *link) {
        unlink(link);
        if (symlink(name, link) != 0) {
            *error = std::string("link ") + link + ": " + std::strerror(errno);
            return false;
        }
        t->pty_link = link;
    }
    return true;
}

void sim_transport_close(sim_transport *t)
{
    for (int *fd : {&t->udp, &t->listener, &t->data, &t->pty_slave}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    // The path is recorded only after symlink succeeded, so a failed link leaves nothing to remove
    // here.
    if (!t->pty_link.empty())
        unlink(t->pty_link.c_str());
}

void sim_transport_setup_input(sim_transport *t, std::vector<std::string> *lines)
{
    // Larger than a record, so an overlong datagram shows a length other than 124 and gets no
    // answer.
    uint8_t buf[512];
    struct sockaddr_in from;
    socklen_t fromlen = sizeof from;
    const ssize_t n =
        recvfrom(t->udp, buf, sizeof buf, 0, reinterpret_cast<struct sockaddr *>(&from), &fromlen);
    if (n <= 0)
        return;
    lines->push_back("udp-rx " + sim_hex(buf, static_cast<int>(n)));
    std::vector<uint8_t> reply;
    if (n == 4 && buf[0] == 0 && buf[1] == 0 && buf[2] == 0 && buf[3] == 0xF8) {
        reply.assign(t->setup, t->setup + SETUP_RECORD_SIZE);
        // Kind and size are changed in the copy alone; a size below 124 cuts the reply, a larger
        // one pads it with zeros.
        reply[3] = static_cast<uint8_t>(t->setup_reply_kind);
        reply.resize(static_cast<size_t>(t->setup_reply_size), 0);
    } else if (n == SETUP_RECORD_SIZE && buf[3] == 0xFA) {
        std::memcpy(t->setup, buf, SETUP_RECORD_SIZE);
        // The write arrives as kind 0xFA but is kept as 0xF9, which the confirmation then carries.
        // A byte 21 of 0x42 logs speed code 2, high 4.
        t->setup[3] = 0xF9;
        lines->push_back("setup speed code " + std::to_string(buf[21] & 0x0F) + " high " +
                         std::to_string(buf[21] >> 4));
        reply.assign(t->setup, t->setup + SETUP_RECORD_SIZE); // the confirmation
    } else {
        return;
    }
    // Checked after the record is stored, so a silent server still takes a write.
    if (t->setup_silent)
        return;
    lines->push_back("udp-tx " + sim_hex(reply.data(), static_cast<int>(reply.size())));
    sendto(t->udp, reply.data(), reply.size(), 0, reinterpret_cast<struct sockaddr *>(&from), fromlen);
}

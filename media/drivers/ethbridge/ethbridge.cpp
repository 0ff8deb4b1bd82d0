// Driver module "ethbridge": a serial-to-Ethernet device server, set up
// with a 124-byte record over UDP and carrying the serial data over TCP.
#include "media/lib/comm_master.h"
#include "media/lib/device_link.h"
#include "media/lib/drivermod.h"
#include "media/lib/logging.h"
#include "media/lib/media_socket.h"
#include "server/thread/sthread.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <poll.h>
#include <string_view>
#include <thread>

namespace
{

// Drives the device server over two sockets: UDP carries the setup record, TCP the serial data.
// Opening the device and changing its parameter both end in set_speed, which drops the TCP
// connection, fetches the record, puts the new speed code in, sends it back, waits for the restart
// and connects TCP again. The UDP socket must therefore be open before set_speed runs, and it
// stays open when set_speed fails. The connect, disconnect, init and uninit entries hand eth_open
// or eth_close to the shared device link, which also holds the TCP socket as its handle.
enum {
    SETUP_SIZE = 124,
    SETUP_KIND = 3,
    SETUP_SPEED = 21,
    SETUP_REQUEST = 0xF8,
    SETUP_RECORD = 0xF9,
    SETUP_UPDATE = 0xFA,
    SPEED_9600 = 2,
};

// The TCP data connection is the link's handle.
struct ethbridge_device {
    device_link link;
    int udp; // -1 when closed
    char host[256];
    char port[64];
    char setup_port[64]; // UDP port of the setup record
};

ethbridge_device *data_of(cdev *device)
{
    return static_cast<ethbridge_device *>(device->driver_data);
}

// Codes fit the low four bits of the record's speed byte. Text that is no number or names another
// speed gives the 9600 code, so a bad parameter is not reported.
int speed_code(const char *text)
{
    switch (std::atoi(text)) {
    case 38400:
        return 0;
    case 19200:
        return 1;
    case 115200:
        return 8;
    case 57600:
        return 9;
    default:
        return SPEED_9600;
    }
}

// The text is a view without a terminating zero, so it is copied by length, cut to size - 1 bytes
// and terminated here. The size must be at least 1.
void copy_text(char *field, size_t size, std::string_view text)
{
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// host[/tcp-port[/setup-port]]; the ports default to 10001 and 30718.
void split_parameter(ethbridge_device *ed, const char *parameter)
{
    // For example "box/4001" gives host "box", TCP port "4001" and setup port "30718". A default
    // is replaced as soon as its slash is there, so "box/" gives an empty TCP port.
    std::string_view p(parameter);
    std::string_view host = p, port = "10001", setup = "30718";
    const size_t slash = p.find('/');
    if (slash != std::string_view::npos) {
        host = p.substr(0, slash);
        port = p.substr(slash + 1);
        const size_t slash2 = port.find('/');
        if (slash2 != std::string_view::npos) {
            setup = port.substr(slash2 + 1);
            port = port.substr(0, slash2);
        }
    }
    copy_text(ed->host, sizeof ed->host, host);
    copy_text(ed->port, sizeof ed->port, port);
    copy_text(ed->setup_port, sizeof ed->setup_port, setup);
}

// Waits up to 5 s for the UDP socket; 1 readable, 0 time-out, -1 error.
int wait_udp(ethbridge_device *ed)
{
    int readable = 0, exception = 0;
    int rc;
    // An interrupted wait starts again with the full 5 s.
    do {
        rc = sock_select(ed->udp, 5000, &readable, &exception);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0 || exception)
        return -1;
    return rc == 0 ? 0 : 1;
}

// Returns 1 only once the link runs on a new TCP connection. After the first step the old
// connection is gone, so every failure leaves the device without a data connection.
int set_speed(cdev *device, int code)
{
    ethbridge_device *ed = data_of(device);
    log_debug_printf(logger, 1, "ethbridge: change speed to %x\n", code);
    if (ed->link.handle >= 0) {
        // The link is stopped while its socket is still open, and the handle is set to -1 so that
        // no later call closes the same descriptor again.
        device_link_stop(&ed->link);
        log_debug_printf(logger, 1, "ethbridge: closing tcp connection\n");
        close_socket(ed->link.handle);
        ed->link.handle = -1;
    }
    const uint8_t request[4] = {0x00, 0x00, 0x00, SETUP_REQUEST};
    if (write_UDP(ed->udp, request, sizeof request) != static_cast<int>(sizeof request)) {
        log_printf(logger, 1, "ethbridge: error sending setup record request\n");
        return 0;
    }
    log_debug_printf(logger, 1, "ethbridge: waiting for setup record\n");
    int w = wait_udp(ed);
    if (w <= 0) {
        log_printf(logger, 1,
                   w < 0 ? "ethbridge: setup record error in select\n" : "ethbridge: setup record timeout\n");
        return 0;
    }
    // The buffer is larger than a setup record, so a longer datagram shows up as a wrong size
    // instead of being cut to a matching one.
    uint8_t record[256];
    const int got = read_UDP(ed->udp, record, sizeof record);
    if (got != SETUP_SIZE) {
        log_printf(logger, 1, "ethbridge: setup record size mismatch %i should be %i\n", got, SETUP_SIZE);
        return 0;
    }
    if (record[SETUP_KIND] != SETUP_RECORD) {
        log_printf(logger, 1, "ethbridge: invalid setup record\n");
        return 0;
    }
    log_debug_printf(logger, 1, "ethbridge: got setup record\n");
    // The record just received becomes the update, so every setting other than the speed goes back
    // as it was read.
    record[0] = record[1] = record[2] = 0x00;
    record[SETUP_KIND] = SETUP_UPDATE;
    // The upper four bits of the speed byte are kept: 0x4C with code 8 becomes 0x48.
    record[SETUP_SPEED] = static_cast<uint8_t>((record[SETUP_SPEED] & 0xF0) | (code & 0x0F));
    log_debug_printf(logger, 1, "ethbridge: sending modified setup record\n");
    if (write_UDP(ed->udp, record, SETUP_SIZE) != SETUP_SIZE) {
        log_printf(logger, 1, "ethbridge: error sending setup record\n");
        return 0;
    }
    log_debug_printf(logger, 1, "ethbridge: waiting for setup record confirmation\n");
    w = wait_udp(ed);
    if (w <= 0) {
        log_printf(logger, 1,
                   w < 0 ? "ethbridge: setup record confirmation error in select\n"
                         : "ethbridge: setup record confirmation timeout\n");
        return 0;
    }
    // Reading takes the confirmation off the socket; left there, the next speed change would read
    // it as its setup record.
    read_UDP(ed->udp, record, sizeof record); // not examined
    log_debug_printf(logger, 1, "ethbridge: waiting for reboot...\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(device_wait_ms("JXMEDIA_REBOOT_WAIT_MS", 3000)));
    log_debug_printf(logger, 1, "ethbridge: speed set\n");

    int sock = -1;
    // Up to four rounds of three connects each, with a pause before every round but the first.
    for (int attempt = 0; attempt < 4 && sock < 0; ++attempt) {
        if (attempt > 0)
            sthread_sleep(1); // the device server may still be restarting
        log_debug_printf(logger, 1, "ethbridge: try connecting to %s/%s\n", ed->host, ed->port);
        for (int t = 0; t < 3 && sock < 0; ++t)
            sock = connect_TCP(ed->host, ed->port);
    }
    if (sock < 0) {
        log_printf(logger, 1, "ethbridge: error tcp connecting to %s\n", ed->host);
        return 0;
    }
    socket_nodelay(sock);
    log_debug_printf(logger, 1, "ethbridge: connected\n");
    if (!device_link_start(&ed->link, sock)) {
        // The link did not start, so the new socket is still closed here.
        close_socket(sock);
        return 0;
    }
    return 1;
}

// Refuses a device whose data connection is already up. A new connection always starts at 9600.
int eth_open(cdev *device, const char *parameter)
{
    ethbridge_device *ed = data_of(device);
    if (ed->link.handle >= 0)
        return 0;
    split_parameter(ed, parameter);
    if (ed->udp < 0) {
        log_debug_printf(logger, 1, "ethbridge: udp connecting to %s/%s\n", ed->host, ed->setup_port);
        ed->udp = connect_UDP(ed->host, ed->setup_port);
        if (ed->udp < 0) {
            log_printf(logger, 1, "ethbridge: error udp connecting to %s\n", ed->host);
            return 0;
        }
    }
    return set_speed(device, SPEED_9600);
}

// Both descriptors end at -1, so a second call, as from eth_destroy after a disconnect, closes
// nothing twice.
int eth_close(cdev *device)
{
    ethbridge_device *ed = data_of(device);
    device_link_stop(&ed->link);
    if (ed->link.handle >= 0)
        close_socket(ed->link.handle);
    if (ed->udp >= 0)
        close_socket(ed->udp);
    ed->link.handle = -1;
    ed->udp = -1;
    return 1;
}

int eth_init(cdev *device, const char *parameter)
{
    return device_link_init_device(&data_of(device)->link, parameter, eth_open);
}

int eth_uninit(cdev *device)
{
    return device_link_uninit_device(&data_of(device)->link, eth_close);
}

int eth_connect(cdev *device, const char *)
{
    return device_link_connect(&data_of(device)->link, eth_open);
}

int eth_disconnect(cdev *device)
{
    return device_link_disconnect(&data_of(device)->link, eth_close);
}

int eth_write(cdev *device, int length, const uint8_t *bytes)
{
    ethbridge_device *ed = data_of(device);
    const int sock = ed->link.handle;
    if (sock < 0)
        return 0;
    device_link_dump(&ed->link, 'x', bytes, length);
    // TCP may take only part of the bytes, so the rest is sent in further rounds. On an error 0 is
    // returned even if some bytes have already gone out.
    int done = 0;
    while (done < length) {
        const int n = write_TCP(sock, bytes + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            log_printf(logger, 1, "ethbridge: error on write %i\n", errno);
            return 0;
        }
        done += n;
    }
    return 1;
}

// Works without a data connection too, as long as the UDP socket is open, so it can bring the
// device back after a failed speed change.
int eth_set_parameter(cdev *device, const char *text)
{
    ethbridge_device *ed = data_of(device);
    if (ed->udp < 0)
        return 0; // no device server to set up yet
    return set_speed(device, speed_code(text));
}

void eth_destroy(cdev *device)
{
    ethbridge_device *ed = data_of(device);
    if (!ed)
        return;
    // Sockets are closed before the link is freed, because eth_close still uses the link.
    eth_close(device);
    device_link_free(&ed->link);
    delete ed;
    device->driver_data = nullptr;
}

} // namespace

extern "C" {

int listen_func(cdev *device)
{
    return device_link_listen(&data_of(device)->link);
}

const char *comm_driver_enter()
{
    log_printf(logger, 1, "ethbridge: module entered\n");
    return "ethbridge";
}

int comm_driver_leave()
{
    log_printf(logger, 1, "ethbridge: module left\n");
    return 1;
}

cdev *comm_driver_new(int socket, const char *, int passive, const char *options)
{
    cdev *device = cdev_new(socket, eth_destroy, eth_init, eth_uninit, eth_connect, eth_disconnect, eth_write,
                            passive, options);
    if (!device)
        return nullptr;
    auto *ed = new (std::nothrow) ethbridge_device{};
    if (!ed) {
        cdev_delete(device);
        return nullptr;
    }
    device_link_init(&ed->link, device, "ethbridge", read_TCP, "device server closed the connection");
    // Value-initialising leaves 0 here, which is a valid descriptor, so the closed state has to be
    // set before eth_open or eth_close looks at it.
    ed->udp = -1;
    device->driver_data = ed;
    device->set_parameter = eth_set_parameter;
    return device;
}
}

// Driver module "serial": a local serial port.
#include "media/lib/comm_master.h"
#include "media/lib/device_link.h"
#include "media/lib/drivermod.h"
#include "media/lib/logging.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace
{

// The serial port is the link's handle.
struct serial_device {
    // The handle is -1 while the port is closed; open, write and the speed change test it before
    // they act.
    device_link link;
};

serial_device *data_of(cdev *device)
{
    return static_cast<serial_device *>(device->driver_data);
}

// Passes read's result and errno on unchanged, because the listen loop takes 0 as a lost port and
// EAGAIN as nothing to read yet.
int read_port(int fd, void *buffer, int size)
{
    return static_cast<int>(read(fd, buffer, static_cast<size_t>(size)));
}

// Only the leading number counts, so "19200,n" gives B19200; an unlisted rate or text without a
// number gives B9600.
speed_t speed_of(const char *text)
{
    switch (std::atoi(text)) {
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B9600;
    }
}

int set_speed(int fd, speed_t speed)
{
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return 0;
    // Raw mode comes first because it rewrites whole groups of flags, including 8 data bits
    // without parity; the changes below adjust its result.
    cfmakeraw(&tio);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tio.c_iflag &= ~(INPCK | IUCLC | IXOFF | IMAXBEL);
    tio.c_iflag |= IGNPAR | IXANY;
    tio.c_cflag &= ~(CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem control lines, so a cable without carrier still works; HUPCL drops
    // those lines on the last close.
    tio.c_cflag |= CREAD | HUPCL | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 1;
    return tcsetattr(fd, TCSANOW, &tio) == 0 ? 1 : 0;
}

int serial_open(cdev *device, const char *path)
{
    serial_device *sd = data_of(device);
    // A second open is refused, since it would overwrite the handle that the running listen thread
    // still uses.
    if (sd->link.handle >= 0)
        return 0;
    // O_NONBLOCK keeps open from waiting for a carrier and makes a full output buffer show up as
    // EAGAIN in serial_write.
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // The line is configured before the listen thread starts, so no byte is read at an old speed.
    // A failed start resets the link's handle to -1, so closing fd here leaves no stale handle
    // behind.
    if (!set_speed(fd, B9600) || !device_link_start(&sd->link, fd)) {
        close(fd);
        return 0;
    }
    return 1;
}

int serial_close(cdev *device)
{
    serial_device *sd = data_of(device);
    // The listen thread must have ended before the close, or it could read from a descriptor
    // number already reused elsewhere.
    device_link_stop(&sd->link);
    if (sd->link.handle >= 0)
        close(sd->link.handle);
    sd->link.handle = -1;
    return 1;
}

int serial_init(cdev *device, const char *parameter)
{
    return device_link_init_device(&data_of(device)->link, parameter, serial_open);
}

int serial_uninit(cdev *device)
{
    return device_link_uninit_device(&data_of(device)->link, serial_close);
}

// The connect text is ignored: a passive device opens the path kept by serial_init, another one is
// open already.
int serial_connect(cdev *device, const char *)
{
    return device_link_connect(&data_of(device)->link, serial_open);
}

int serial_disconnect(cdev *device)
{
    return device_link_disconnect(&data_of(device)->link, serial_close);
}

int serial_write(cdev *device, int length, const uint8_t *bytes)
{
    serial_device *sd = data_of(device);
    const int fd = sd->link.handle;
    if (fd < 0)
        return 0;
    device_link_dump(&sd->link, 'x', bytes, length);
    int done = 0;
    while (done < length) {
        const ssize_t n = write(fd, bytes + done, static_cast<size_t>(length - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // The port's output buffer is full: give it a second to drain.
            struct pollfd pfd = {fd, POLLOUT, 0};
            // The second limits each wait, not the whole write: progress after a wait earns a new
            // one, while a timeout ends in the error below.
            if (poll(&pfd, 1, 1000) > 0 && (pfd.revents & POLLOUT))
                continue;
        }
        log_printf(logger, 1, "serial: error on write %i\n", errno);
        return 0;
    }
    return 1;
}

// Fails while the port is closed, which for a passive device includes the time before connect.
int serial_set_parameter(cdev *device, const char *text)
{
    const int fd = data_of(device)->link.handle;
    if (fd < 0)
        return 0;
    return set_speed(fd, speed_of(text));
}

void serial_destroy(cdev *device)
{
    serial_device *sd = data_of(device);
    if (!sd)
        return;
    // Closing again after uninit does no harm, as the handle is then -1. It has to precede
    // device_link_free, which destroys the mutex and condition the listen thread uses.
    serial_close(device);
    device_link_free(&sd->link);
    delete sd;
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
    log_printf(logger, 1, "serial: module entered\n");
    return "serial";
}

int comm_driver_leave()
{
    log_printf(logger, 1, "serial: module left\n");
    return 1;
}

cdev *comm_driver_new(int socket, const char *, int passive, const char *options)
{
    cdev *device = cdev_new(socket, serial_destroy, serial_init, serial_uninit, serial_connect,
                            serial_disconnect, serial_write, passive, options);
    if (!device)
        return nullptr;
    auto *sd = new (std::nothrow) serial_device{};
    if (!sd) {
        // The driver data is still null here, and serial_destroy returns early on that.
        cdev_delete(device);
        return nullptr;
    }
    // This sets the handle to -1; the zero left by the initialiser would look like an open port to
    // serial_open.
    device_link_init(&sd->link, device, "serial", read_port, "port lost");
    device->driver_data = sd;
    device->set_parameter = serial_set_parameter;
    return device;
}
}

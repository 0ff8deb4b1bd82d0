// Driver module "serial": a local serial port.
#include "media/lib/comm_master.h"
#include "media/lib/drivermod.h"
#include "media/lib/logging.h"
#include "media/lib/media_socket.h"
#include "server/base/sthread.h"
#include "server/link/media_message.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace
{

struct serial_device {
    int fd;      // -1 when closed
    int stop;    // asks the listen thread to end
    int running; // the listen thread runs
    sthread_event handshake;
    char *parameter; // device path of a passive device
    sthread thread;
    int thread_started;
};

serial_device *data_of(cdev *device)
{
    return static_cast<serial_device *>(device->driver_data);
}

int get_flag(serial_device *sd, int *flag)
{
    pthread_mutex_lock(&sd->handshake.mutex);
    const int v = *flag;
    pthread_mutex_unlock(&sd->handshake.mutex);
    return v;
}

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
    cfmakeraw(&tio);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tio.c_iflag &= ~(INPCK | IUCLC | IXOFF | IMAXBEL);
    tio.c_iflag |= IGNPAR | IXANY;
    tio.c_cflag &= ~(CSTOPB | CRTSCTS);
    tio.c_cflag |= CREAD | HUPCL | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 1;
    return tcsetattr(fd, TCSANOW, &tio) == 0 ? 1 : 0;
}

void *listen_thread(void *arg)
{
    listen_func(static_cast<cdev *>(arg));
    return nullptr;
}

int serial_open(cdev *device, const char *path)
{
    serial_device *sd = data_of(device);
    if (sd->fd >= 0)
        return 0;
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    if (!set_speed(fd, B9600)) {
        close(fd);
        return 0;
    }
    sd->fd = fd;
    pthread_mutex_lock(&sd->handshake.mutex);
    sd->stop = 0;
    sd->running = 1;
    pthread_mutex_unlock(&sd->handshake.mutex);
    if (sthread_create(&sd->thread, listen_thread, device) != 0) {
        sd->running = 0;
        close(fd);
        sd->fd = -1;
        return 0;
    }
    sd->thread_started = 1;
    return 1;
}

int serial_close(cdev *device)
{
    serial_device *sd = data_of(device);
    pthread_mutex_lock(&sd->handshake.mutex);
    sd->stop = 1;
    // Waits only while the flag is set: a signal before the wait is not lost.
    while (sd->running)
        pthread_cond_wait(&sd->handshake.cond, &sd->handshake.mutex);
    pthread_mutex_unlock(&sd->handshake.mutex);
    if (sd->thread_started) {
        sthread_join(sd->thread);
        sd->thread_started = 0;
    }
    if (sd->fd >= 0)
        close(sd->fd);
    sd->fd = -1;
    return 1;
}

int serial_init(cdev *device, const char *parameter)
{
    serial_device *sd = data_of(device);
    if (device->passive) {
        std::free(sd->parameter);
        sd->parameter = strdup(parameter);
        return sd->parameter ? 1 : 0;
    }
    return serial_open(device, parameter);
}

int serial_uninit(cdev *device)
{
    serial_device *sd = data_of(device);
    std::free(sd->parameter);
    sd->parameter = nullptr;
    return serial_close(device);
}

int serial_connect(cdev *device, const char *)
{
    if (!device->passive)
        return 1;
    serial_device *sd = data_of(device);
    return sd->parameter ? serial_open(device, sd->parameter) : 0;
}

int serial_disconnect(cdev *device)
{
    return device->passive ? serial_close(device) : 1;
}

int serial_write(cdev *device, int length, const uint8_t *bytes)
{
    serial_device *sd = data_of(device);
    if (sd->fd < 0)
        return 0;
    log_printf(logger, 1, "serial %i [x] %3i: ", sd->fd, length);
    data_dump(bytes, length);
    log_printf(logger, 0, "\n");
    int done = 0;
    while (done < length) {
        const ssize_t n = write(sd->fd, bytes + done, static_cast<size_t>(length - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // The port's output buffer is full: give it a second to drain.
            struct pollfd pfd = {sd->fd, POLLOUT, 0};
            if (poll(&pfd, 1, 1000) > 0 && (pfd.revents & POLLOUT))
                continue;
        }
        log_printf(logger, 1, "serial: error on write %i\n", errno);
        return 0;
    }
    return 1;
}

int serial_set_parameter(cdev *device, const char *text)
{
    serial_device *sd = data_of(device);
    if (sd->fd < 0)
        return 0;
    return set_speed(sd->fd, speed_of(text));
}

void serial_destroy(cdev *device)
{
    serial_device *sd = data_of(device);
    if (!sd)
        return;
    serial_close(device);
    std::free(sd->parameter);
    sthread_event_free(&sd->handshake);
    delete sd;
    device->driver_data = nullptr;
}

} // namespace

extern "C" {

int listen_func(cdev *device)
{
    serial_device *sd = data_of(device);
    uint8_t buffer[256];
    while (!get_flag(sd, &sd->stop)) {
        int readable = 0, exception = 0;
        const int rc = sock_select(sd->fd, 1000, &readable, &exception);
        if (get_flag(sd, &sd->stop))
            break;
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            break;
        if (exception) {
            // A hung-up handle stays in error: report the link as lost.
            log_printf(logger, 1, "serial: link error\n");
            cdev_set_fatal(device);
            break;
        }
        if (!readable)
            continue;
        const ssize_t n = read(sd->fd, buffer, sizeof buffer);
        if (n > 0) {
            log_printf(logger, 1, "serial %i [r] %3i: ", sd->fd, static_cast<int>(n));
            data_dump(buffer, static_cast<int>(n));
            log_printf(logger, 0, "\n");
            report_data(device->socket, media_reply_data, static_cast<int>(n), buffer);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // The port hung up (a vanished USB adapter, a closed pty): it
            // stays readable forever, so report the link as lost.
            log_printf(logger, 1, "serial: port lost, errno %i\n", n == 0 ? 0 : errno);
            cdev_set_fatal(device);
            break;
        }
        if (!socket_is_alive(device->socket)) {
            log_printf(logger, 1, "Socket closed\n");
            pthread_mutex_lock(&sd->handshake.mutex);
            sd->stop = 1;
            pthread_mutex_unlock(&sd->handshake.mutex);
        }
    }
    pthread_mutex_lock(&sd->handshake.mutex);
    sd->running = 0;
    pthread_cond_broadcast(&sd->handshake.cond);
    pthread_mutex_unlock(&sd->handshake.mutex);
    log_printf(logger, 1, "serial listen_thread: terminated\n");
    return 0;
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
        cdev_delete(device);
        return nullptr;
    }
    sd->fd = -1;
    sthread_event_init(&sd->handshake);
    device->driver_data = sd;
    device->set_parameter = serial_set_parameter;
    return device;
}
}

#include "media/lib/device_link.h"

#include "media/lib/logging.h"
#include "media/lib/media_socket.h"
#include "server/codec/media_message.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{

int get_flag(device_link *link, const int *flag)
{
    pthread_mutex_lock(&link->handshake.mutex);
    const int v = *flag;
    pthread_mutex_unlock(&link->handshake.mutex);
    return v;
}

void set_stop(device_link *link)
{
    pthread_mutex_lock(&link->handshake.mutex);
    link->stop = 1;
    pthread_mutex_unlock(&link->handshake.mutex);
}

// Listen threads still inside a module's code (its read function): the
// modules are not unloaded while one is.
std::atomic<int> listening{0};

void *listen_thread(void *arg)
{
    device_link_listen(static_cast<device_link *>(arg));
    listening.fetch_sub(1);
    return nullptr;
}

} // namespace

void device_link_init(device_link *link, cdev *device, const char *name, device_read_fn read,
                      const char *lost_text)
{
    *link = device_link{};
    link->name = name;
    link->read = read;
    link->lost_text = lost_text;
    link->device = device;
    link->handle = -1;
    sthread_event_init(&link->handshake);
}

void device_link_free(device_link *link)
{
    std::free(link->parameter);
    link->parameter = nullptr;
    sthread_event_free(&link->handshake);
}

int device_link_start(device_link *link, int handle)
{
    link->handle = handle;
    pthread_mutex_lock(&link->handshake.mutex);
    link->stop = 0;
    link->running = 1;
    pthread_mutex_unlock(&link->handshake.mutex);
    listening.fetch_add(1);
    if (sthread_create(&link->thread, listen_thread, link) != 0) {
        listening.fetch_sub(1);
        link->running = 0;
        link->handle = -1;
        return 0;
    }
    link->thread_started = 1;
    return 1;
}

void device_link_stop(device_link *link)
{
    pthread_mutex_lock(&link->handshake.mutex);
    link->stop = 1;
    // Waits only while the flag is set: a signal before the wait is not lost.
    while (link->running)
        pthread_cond_wait(&link->handshake.cond, &link->handshake.mutex);
    pthread_mutex_unlock(&link->handshake.mutex);
    if (link->thread_started) {
        sthread_join(link->thread);
        link->thread_started = 0;
    }
}

int device_link_wait_all_ended(int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (listening.load() > 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 1;
}

int device_wait_ms(const char *variable, int ms)
{
#ifndef JX_MEDIA_TEST_WAITS
    (void)variable;
    return ms;
#else
    const char *value = std::getenv(variable);
    if (!value || !*value)
        return ms;
    char *end = nullptr;
    const long wanted = std::strtol(value, &end, 10);
    return (*end == '\0' && wanted >= 0 && wanted <= ms) ? static_cast<int>(wanted) : ms;
#endif
}

int device_link_listen(device_link *link)
{
    cdev *device = link->device;
    // Messages to the server carry at most 256 bytes, but a read takes what
    // the device has (a whole frame, as a rule) and forwards it in one send:
    // a frame cut over two sends would wait for the first one's ACK.
    constexpr int piece = 256;
    uint8_t buffer[4 * piece];
    while (!get_flag(link, &link->stop)) {
        int readable = 0, exception = 0;
        const int rc = sock_select(link->handle, 1000, &readable, &exception);
        if (get_flag(link, &link->stop))
            break;
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            break;
        if (exception) {
            // A hung-up handle stays in error: report the link as lost.
            log_printf(logger, 1, "%s: link error\n", link->name);
            cdev_set_fatal(device);
            break;
        }
        if (!readable)
            continue;
        const int n = link->read(link->handle, buffer, sizeof buffer);
        if (n > 0) {
            device_link_dump(link, 'r', buffer, n);
            report_data_pieces(device->socket, media_reply_data, n, buffer, piece);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // The far end went away (a closed connection, a vanished USB
            // adapter): the handle stays readable forever, so report the
            // link as lost instead of spinning on it.
            log_printf(logger, 1, "%s: %s, errno %i\n", link->name, link->lost_text, n == 0 ? 0 : errno);
            cdev_set_fatal(device);
            break;
        }
        if (!socket_is_alive(device->socket)) {
            log_printf(logger, 1, "Socket closed\n");
            set_stop(link);
        }
    }
    pthread_mutex_lock(&link->handshake.mutex);
    link->running = 0;
    pthread_cond_broadcast(&link->handshake.cond);
    pthread_mutex_unlock(&link->handshake.mutex);
    log_debug_printf(logger, 1, "%s listen_thread: terminated\n", link->name);
    return 0;
}

void device_link_dump(const device_link *link, char direction, const uint8_t *bytes, int length)
{
    if (!data_dump_enabled())
        return;
    log_printf(logger, 1, "%s %i [%c] %3i: ", link->name, link->handle, direction, length);
    data_dump(bytes, length);
    log_printf(logger, 0, "\n");
}

int device_link_init_device(device_link *link, const char *parameter, device_open_fn open)
{
    if (!link->device->passive)
        return open(link->device, parameter);
    std::free(link->parameter);
    link->parameter = strdup(parameter);
    return link->parameter ? 1 : 0;
}

int device_link_uninit_device(device_link *link, device_close_fn close)
{
    std::free(link->parameter);
    link->parameter = nullptr;
    return close(link->device);
}

int device_link_connect(device_link *link, device_open_fn open)
{
    if (!link->device->passive)
        return 1;
    return link->parameter ? open(link->device, link->parameter) : 0;
}

int device_link_disconnect(device_link *link, device_close_fn close)
{
    return link->device->passive ? close(link->device) : 1;
}

/*
 * Serves one media link connection: comm_master waits on the socket, read_message collects bytes
 * until a message is complete, and execute turns it into a call on the connection's device. The
 * init command finds a driver module and lets it build the device, which then belongs to the
 * connection until uninit or the end of the loop. Bytes from the line travel the other way, from
 * the device's listen thread through report_data_pieces to the same socket, which is why sends
 * share a lock. Teardown runs in a fixed order: uninit, delete, then close the socket.
 */
#include "media/lib/comm_master.h"

#include "media/lib/drivermod.h"
#include "media/lib/logging.h"
#include "media/lib/media_socket.h"
#include "server/codec/media_message.h"
#include "server/thread/sthread.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>

namespace
{

// Set from outside the connection threads and read by each loop, hence the atomic access; nothing
// here clears it again.
int shutdown_app = 0;
int device_counter = 0;

// Replies of a connection's thread and data messages of its device's
// listen thread share the socket; each message is written whole under the
// socket's lock.
constexpr int write_lock_count = 64;
pthread_mutex_t write_locks[write_lock_count] = {};
pthread_once_t write_locks_once = PTHREAD_ONCE_INIT;

void init_write_locks()
{
    for (auto &m : write_locks)
        pthread_mutex_init(&m, nullptr);
}

// Maps a socket to one of the fixed locks: 6 and 70 both give index 6. Sharing costs some waiting
// but never correctness, as one socket always gets the same lock. pthread_once has the locks ready
// before the first caller uses one, whichever thread that is.
pthread_mutex_t *write_lock_of(int socket)
{
    pthread_once(&write_locks_once, init_write_locks);
    return &write_locks[(socket < 0 ? -socket : socket) % write_lock_count];
}

// Writes all bytes; 0 when a write fails.
int write_whole(int socket, const uint8_t *bytes, int length)
{
    pthread_mutex_t *lock = write_lock_of(socket);
    pthread_mutex_lock(lock);
    int done = 0;
    while (done < length) {
        const int n = write_TCP(socket, bytes + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure too, so a socket that takes nothing cannot keep the loop
        // spinning with the lock held.
        if (n <= 0)
            break;
        done += n;
    }
    pthread_mutex_unlock(lock);
    return done == length ? 1 : 0;
}

} // namespace

cdev *cdev_new(int socket, cdev_destroy_fn destroy, cdev_init_fn init, cdev_op_fn uninit,
               cdev_connect_fn connect, cdev_op_fn disconnect, cdev_write_fn write, int passive,
               const char *options)
{
    // Zeroed memory leaves set_parameter, poll, driver_data, state and fatal empty, so a driver
    // sets only what it supports, and its destroy function can tell a half-built device by the
    // null driver_data.
    auto *device = static_cast<cdev *>(std::calloc(1, sizeof(cdev)));
    if (!device)
        return nullptr;
    // The device owns this copy, so the caller's option text may go away; cdev_delete frees it.
    device->options = strdup(options ? options : "");
    if (!device->options) {
        std::free(device);
        return nullptr;
    }
    device->init = init;
    device->uninit = uninit;
    device->connect = connect;
    device->disconnect = disconnect;
    device->write = write;
    device->passive = passive;
    device->destroy = destroy;
    device->socket = socket;
    // Yields the value before the addition, so the first device is number 0. It is atomic because
    // connection threads create devices at the same time.
    device->number = __atomic_fetch_add(&device_counter, 1, __ATOMIC_SEQ_CST);
    return device;
}

// The driver's destroy function runs first, while the record and its options are still valid; it
// releases driver_data but not the record itself. uninit is not called here, so a caller that
// needs it must do so before. Null is accepted.
void cdev_delete(cdev *device)
{
    if (!device)
        return;
    if (device->destroy)
        device->destroy(device);
    std::free(device->options);
    std::free(device);
}

void cdev_set_fatal(cdev *device)
{
    __atomic_store_n(&device->fatal, 1, __ATOMIC_SEQ_CST);
}

int cdev_is_fatal(const cdev *device)
{
    return __atomic_load_n(&device->fatal, __ATOMIC_SEQ_CST);
}

void signal_shutdown()
{
    __atomic_store_n(&shutdown_app, 1, __ATOMIC_SEQ_CST);
}

int query_shutdown()
{
    return __atomic_load_n(&shutdown_app, __ATOMIC_SEQ_CST) == 1 ? 1 : 0;
}

// The text goes only to the debug log; the peer receives just the letter, b and c. A failed send
// is logged and not returned, so callers carry on.
void report_result(int socket, char letter, const char *text, int b, int c)
{
    log_debug_printf(logger, 1, "comm_master: %i [%c] %i;%i [%s]\n", socket, letter, b, c, text ? text : "");
    uint8_t reply[MEDIA_REPLY_SIZE];
    media_reply_encode(reply, letter, b, c);
    if (!write_whole(socket, reply, sizeof reply))
        log_printf(logger, 1, "report_result: write_TCP failed\n");
}

void report_data(int socket, char letter, int length, const uint8_t *bytes)
{
    if (length < 0 || length > MEDIA_REPLY_DATA_MAX) {
        log_printf(logger, 1, "report_data: invalid length %i\n", length);
        return;
    }
    // Two length bytes, the letter and the largest permitted data, so an accepted length always
    // fits.
    uint8_t message[2 + 1 + MEDIA_REPLY_DATA_MAX];
    const int n = media_message_encode(message, sizeof message, letter, bytes, length);
    if (!write_whole(socket, message, n))
        log_printf(logger, 1, "report_data: write_TCP failed\n");
}

void report_data_pieces(int socket, char letter, int length, const uint8_t *bytes, int piece)
{
    constexpr int most = 4096;
    if (length < 0 || length > most || piece <= 0 || piece > MEDIA_REPLY_DATA_MAX) {
        log_printf(logger, 1, "report_data: invalid length %i\n", length);
        return;
    }
    // Each piece adds a length and a letter.
    uint8_t message[most + 3 * most];
    // With 600 bytes and a piece of 256, the messages carry 256, 256 and 88 bytes, and n ends at
    // 609 because of the 3 extra bytes for each. The worst case, 4096 pieces of one byte, fills
    // the buffer exactly. A length of 0 sends nothing, whereas report_data still sends the letter.
    int n = 0;
    for (int at = 0; at < length; at += piece) {
        const int count = length - at < piece ? length - at : piece;
        n += media_message_encode(message + n, static_cast<int>(sizeof message) - n, letter, bytes + at,
                                  count);
    }
    if (n > 0 && !write_whole(socket, message, n))
        log_printf(logger, 1, "report_data: write_TCP failed\n");
}

namespace
{
int dumps_on = 1;
}

void data_dump_enable(int on)
{
    __atomic_store_n(&dumps_on, on ? 1 : 0, __ATOMIC_SEQ_CST);
}

int data_dump_enabled()
{
    return __atomic_load_n(&dumps_on, __ATOMIC_SEQ_CST);
}

void data_dump(const uint8_t *bytes, int length)
{
    std::string text;
    // Each byte takes three characters in the hex line and one in the text line, plus two line
    // ends: 10 bytes need 42.
    text.reserve(static_cast<size_t>(length) * 4 + 2);
    char hex[4];
    for (int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02x ", bytes[i]);
        text += hex;
    }
    text += '\n';
    for (int i = 0; i < length; ++i)
        text += bytes[i] < 32 || bytes[i] >= 127 ? '.' : static_cast<char>(bytes[i]);
    text += '\n';
    // Both lines are built first and handed over in one call, instead of reaching the log byte by
    // byte.
    log_write(logger, text.data(), text.size());
}

namespace
{

// The state of one command loop, touched only by that connection's thread. device and initialised
// change together: both are set once init has succeeded and cleared after a successful uninit.
struct connection {
    int socket;
    cdev *device = nullptr;
    int initialised = 0;
    media_reader reader;
};

// The error code travels in b; c is the device state where the failed command has one to report,
// otherwise 0.
void reply_error(connection &conn, int code, int c = 0)
{
    report_result(conn.socket, media_reply_error, media_error_text(code), code, c);
}

int device_number(const connection &conn)
{
    return conn.device ? conn.device->number : -1;
}

void execute_init(connection &conn, const char *text)
{
    log_debug_printf(logger, 1, "comm_master: [-1] %i I %s\n", conn.socket, text);
    // A connection holds at most one device; another init is accepted only after uninit.
    if (conn.device) {
        reply_error(conn, media_error_device_is_open);
        return;
    }
    device_spec spec;
    if (!device_spec_parse(text, &spec)) {
        reply_error(conn, media_error_invalid_init_arguments);
        return;
    }
    log_debug_printf(logger, 1, "driver: %s\n", spec.driver);
    log_debug_printf(logger, 1, "type: %s\n", spec.type);
    log_debug_printf(logger, 1, "parameter: %s\n", spec.parameter);
    log_debug_printf(logger, 1, "passive: %s\n", spec.mode);
    log_debug_printf(logger, 1, "options: %s\n", spec.options);
    const driver_module *module = driver_module_find(spec.driver);
    if (!module) {
        reply_error(conn, media_error_invalid_device);
        return;
    }
    log_debug_printf(logger, 1, "new before\n");
    cdev *device = module->comm_driver_new(conn.socket, spec.type, spec.passive, spec.options);
    log_debug_printf(logger, 1, "new after\n");
    if (!device) {
        reply_error(conn, media_error_could_not_open_device);
        return;
    }
    // The connection has not taken the device yet, so a failed init deletes it here without
    // calling uninit. conn.device stays null, and the peer may try init again on the same
    // connection.
    if (!device->init(device, spec.parameter)) {
        log_printf(logger, 1, "init fail\n");
        cdev_delete(device);
        reply_error(conn, media_error_initializing);
        return;
    }
    conn.device = device;
    log_debug_printf(logger, 1, "comm_master: [%i] init ok\n", device->number);
    conn.initialised = 1;
    report_result(conn.socket, media_reply_ok, nullptr, 0, 0);
}

void execute(connection &conn)
{
    // The first payload byte selects the command. The rest is its argument: a C string for the
    // text commands, length - 1 raw bytes for a write.
    const auto *payload = conn.reader.payload;
    const int length = conn.reader.length;
    const char *text = reinterpret_cast<const char *>(payload + 1);
    cdev *device = conn.device;

    switch (payload[0]) {
    case media_cmd_init:
        execute_init(conn, text);
        return;
    // A driver without a set_parameter function gets an ok reply, as the parameter simply does not
    // apply to it.
    case media_cmd_set_parameter:
        log_debug_printf(logger, 1, "comm_master: [%i] %i P %s\n", device_number(conn), conn.socket, text);
        if (!device) {
            reply_error(conn, media_error_no_device_initialized);
        } else if (device->set_parameter && !device->set_parameter(device, text)) {
            reply_error(conn, media_error_setting_parameter);
        } else {
            report_result(conn.socket, media_reply_ok, nullptr, 0, 0);
        }
        return;
    case media_cmd_connect:
        log_debug_printf(logger, 1, "comm_master: [%i] C options: %s\n", device_number(conn), text);
        if (!device) {
            reply_error(conn, media_error_no_device_initialized);
        } else if (!device->connect(device, *text ? text : nullptr)) {
            reply_error(conn, media_error_connecting, device->state);
        } else {
            report_result(conn.socket, media_reply_connected, nullptr, 0, device->state);
        }
        return;
    case media_cmd_disconnect:
        log_debug_printf(logger, 1, "comm_master: [%i] D\n", device_number(conn));
        if (!device) {
            reply_error(conn, media_error_no_device_initialized);
        } else if (!device->disconnect(device)) {
            reply_error(conn, media_error_disconnecting, device->state);
        } else {
            // The state goes into b here, while the connected reply carries it in c; the peer has
            // to read the byte that fits the letter.
            report_result(conn.socket, media_reply_disconnected, nullptr, device->state, 0);
        }
        return;
    case media_cmd_uninit:
        log_debug_printf(logger, 1, "comm_master: [%i] U\n", device_number(conn));
        if (!device) {
            reply_error(conn, media_error_no_device_initialized);
            return;
        }
        // After a failed uninit the connection keeps the device, so the peer can repeat the
        // command, and the teardown in comm_master tries once more.
        if (!device->uninit(device)) {
            reply_error(conn, media_error_uninitializing);
            return;
        }
        log_debug_printf(logger, 1, "after_uninit: %i\n", conn.socket);
        cdev_delete(device);
        // Clearing the pointer permits a new init and keeps the teardown from deleting the device
        // a second time.
        conn.device = nullptr;
        conn.initialised = 0;
        report_result(conn.socket, media_reply_ok, nullptr, 0, 0);
        return;
    // A successful write gets no reply; only a failure is answered. A payload of 5 bytes passes 4
    // to the device.
    case media_cmd_write: {
        log_debug_printf(logger, 1, "comm_master: [%i] W length %i\n", device_number(conn), length - 1);
        if (!device) {
            reply_error(conn, media_error_no_device_initialized);
            return;
        }
        const long t = get_time_stamp();
        const int ok = device->write(device, length - 1, payload + 1);
        print_time_stamp("write_data", t);
        if (!ok)
            reply_error(conn, media_error_writing, device->state);
        return;
    }
    default:
        return; // unknown commands get no reply
    }
}

// Reads what is available. 1: a message is complete; 0: wait for more;
// -1: the service ends.
int read_message(connection &conn)
{
    errno = 0;
    uint8_t buffer[MEDIA_READER_SIZE];
    for (;;) {
        // Takes no more than the reader asks for, since bytes beyond that would be lost: used is
        // not looked at after the feed, and buffer does not outlive the call.
        const int wanted = media_reader_wanted(&conn.reader);
        const ssize_t n = recv(conn.socket, buffer, static_cast<size_t>(wanted), MSG_DONTWAIT);
        // A partly received message stays in conn.reader, and the next call continues it. An
        // interrupted read is handled alike, because the next select reports the waiting bytes
        // again.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return 0;
        if (n == 0) {
            // The server closed its end: at its stop, or when it lets a
            // device go.  No error to report.
            log_debug_printf(logger, 1, "comm_master: [%i] connection closed\n", device_number(conn));
            return -1;
        }
        if (n < 0) {
            log_printf(logger, 1, "comm_master: [%i] error on read! errno %i\n", device_number(conn), errno);
            return -1;
        }
        int used = 0;
        switch (media_reader_feed(&conn.reader, buffer, static_cast<int>(n), &used)) {
        case MEDIA_READ_COMPLETE:
            // Hands over one message at a time; later ones wait in the socket, which makes the
            // next select return at once.
            return 1;
        case MEDIA_READ_INVALID:
            log_printf(logger, 1, "comm_master: datasize invalid! %i\n", conn.reader.length);
            // With a wrong length there is no telling where the next message starts, so the
            // connection ends after the error reply.
            reply_error(conn, media_error_datasize_invalid);
            return -1;
        case MEDIA_READ_MORE:
            break;
        }
    }
}

} // namespace

int comm_master(int socket)
{
    connection conn;
    conn.socket = socket;
    media_reader_init(&conn.reader, MEDIA_MESSAGE_MAX);
    log_debug_printf(logger, 1, "comm_master: workin on socket %i\n", socket);

    for (unsigned pass = 0; !query_shutdown(); ++pass) {
        if (!socket_is_alive(socket)) {
            log_debug_printf(logger, 1, "comm_master: socket closed\n");
            break;
        }
        int readable = 0, exception = 0;
        // The wait is limited to a second so that a silent link still notices the shutdown flag
        // and a fatal device.
        const int rc = sock_select(socket, 1000, &readable, &exception);
        if (rc < 0) {
            log_printf(logger, 1, "comm_master: socket error %i detected\n", errno);
            if (errno == EINTR)
                continue;
            break;
        }
        // Checked before reading, so commands still waiting in the socket are not run on a device
        // whose link is gone.
        if (conn.device && cdev_is_fatal(conn.device)) {
            // The server notices the closed media connection and opens the
            // link again by itself (the device server may still be restarting).
            log_printf(logger, 1,
                       "comm_master: [%i] PBX link lost: the device's connection ended; the server opens "
                       "the link again, retrying every 10 s\n",
                       conn.device->number);
            break;
        }
        // Counts turns of the loop, not time: about every ten seconds on an idle link, sooner
        // under traffic, since each arriving message also ends a wait.
        if (pass % 10 == 0 && conn.device && conn.device->poll)
            conn.device->poll(conn.device);
        if (exception) {
            log_printf(logger, 1, "comm_master: [%i] socket error flag set\n", device_number(conn));
            break;
        }
        if (readable) {
            const int got = read_message(conn);
            if (got < 0)
                break;
            if (got > 0)
                execute(conn);
        }
    }

    // A failure is only reported; the device is deleted regardless, as no later command could
    // retry it.
    if (conn.initialised && conn.device && !conn.device->uninit(conn.device))
        reply_error(conn, media_error_uninitializing);
    // Kept aside for the last log line, which is written after the device has been freed.
    int number = -1;
    if (conn.device) {
        number = conn.device->number;
        log_debug_printf(logger, 1, "comm_master: [%i] deleting device\n", number);
        cdev_delete(conn.device);
        conn.device = nullptr;
    }
    // Closed only after the device is gone: its listen thread may send on this socket until then,
    // and a number freed earlier could already belong to another connection.
    close_socket(socket);
    log_debug_printf(logger, 1, "comm_master: [%i] thread terminated\n", number);
    return 0;
}

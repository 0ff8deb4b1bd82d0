// The command loop of one media link connection and its device record.
#pragma once

#include <cstdint>

struct cdev;

typedef int (*cdev_init_fn)(cdev *device, const char *parameter);
typedef int (*cdev_op_fn)(cdev *device);
typedef int (*cdev_connect_fn)(cdev *device, const char *text);
typedef int (*cdev_write_fn)(cdev *device, int length, const uint8_t *bytes);
typedef int (*cdev_set_parameter_fn)(cdev *device, const char *text);
typedef void (*cdev_poll_fn)(cdev *device);
typedef void (*cdev_destroy_fn)(cdev *device);

// One open device, filled by a driver module with its operations.
struct cdev {
    cdev_init_fn init;
    cdev_op_fn uninit;
    cdev_connect_fn connect; // text is none when the connect text is empty
    cdev_op_fn disconnect;
    cdev_write_fn write;
    cdev_set_parameter_fn set_parameter; // optional
    cdev_poll_fn poll;                   // optional
    int passive;
    char *options;
    cdev_destroy_fn destroy;
    int socket;        // the media link of the connection
    int state;         // low byte goes into replies
    void *driver_data; // the module's own record
    int number;        // [n] in log lines
    int fatal;         // set by a driver to end the connection's service
};

cdev *cdev_new(int socket, cdev_destroy_fn destroy, cdev_init_fn init, cdev_op_fn uninit,
               cdev_connect_fn connect, cdev_op_fn disconnect, cdev_write_fn write, int passive,
               const char *options);
void cdev_delete(cdev *device);

// The fatal flag is set by a listen thread and read by the connection's
// thread.
void cdev_set_fatal(cdev *device);
int cdev_is_fatal(const cdev *device);

// Serves one connection until it ends; closes the socket. Returns 0.
int comm_master(int socket);

void signal_shutdown();
int query_shutdown();

// A 3-byte reply: letter, b, c.
void report_result(int socket, char letter, const char *text, int b, int c);
// One data message: letter and length bytes (length below 1014).
void report_data(int socket, char letter, int length, const uint8_t *bytes);
// Data messages of at most piece bytes each, written together in one send so
// that what one read gave reaches the server at once (length up to 4096).
void report_data_pieces(int socket, char letter, int length, const uint8_t *bytes, int piece);
// Hex and character dump of bytes to the log, without stamp; bytes that
// are no printable ASCII show as '.', so that no byte from the line reaches
// a terminal as a control sequence.
void data_dump(const uint8_t *bytes, int length);
// Whether the drivers dump the bytes they read and write (on at start; the
// media program turns it off unless asked for it).
void data_dump_enable(int on);
int data_dump_enabled();

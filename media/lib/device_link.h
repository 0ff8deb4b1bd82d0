// What every driver module keeps for its device: the open handle that a
// listen thread reads and passes on to the server, the stop handshake with
// that thread, and the parameter a passive device keeps until it connects.
#pragma once

#include "media/lib/comm_master.h"
#include "server/thread/sthread.h"

typedef int (*device_read_fn)(int handle, void *buffer, int size); // bytes, 0 at end, -1 on error
typedef int (*device_open_fn)(cdev *device, const char *parameter);
typedef int (*device_close_fn)(cdev *device);

struct device_link {
    const char *name; // driver name in log lines
    device_read_fn read;
    const char *lost_text; // logged when the far end went away
    cdev *device;
    int handle;  // -1 when closed
    int stop;    // asks the listen thread to end
    int running; // the listen thread runs
    sthread_event handshake;
    char *parameter; // what a passive device opens with on connect
    sthread thread;
    int thread_started;
};

void device_link_init(device_link *link, cdev *device, const char *name, device_read_fn read,
                      const char *lost_text);
// Frees the parameter and the handshake; the driver closes the handle first.
void device_link_free(device_link *link);

// Takes the open handle and starts the listen thread: 1, or 0 when the
// thread cannot start (the handle is then the caller's to close).
int device_link_start(device_link *link, int handle);
// Ends the listen thread, if one runs; the handle stays open.
void device_link_stop(device_link *link);
// The listen thread's loop: passes what the handle gives to the server until
// stopped, the media link closes or the far end goes away (the device is
// then marked fatal).  The module's listen_func calls it.
int device_link_listen(device_link *link);
// Waits until every listen thread of the process has left the modules'
// code, at most the seconds: 1 when they all have, 0 at the bound.
int device_link_wait_all_ended(int seconds);

// A wait of ms that real hardware needs, or, in a build for the tests, the
// shorter one (0 to ms) the environment variable names: a test machine's
// device stand-ins restart at once.  Never lengthens the wait; a build
// without the tests always waits ms.
int device_wait_ms(const char *variable, int ms);

// Logs bytes read ('r') or written ('x') with the handle.
void device_link_dump(const device_link *link, char direction, const uint8_t *bytes, int length);

// A passive device keeps its parameter at init and opens on connect; an
// active one opens at init.
int device_link_init_device(device_link *link, const char *parameter, device_open_fn open);
int device_link_uninit_device(device_link *link, device_close_fn close);
int device_link_connect(device_link *link, device_open_fn open);
int device_link_disconnect(device_link *link, device_close_fn close);

// A driver module for the tests, steered by its parameter: "fail-init",
// "fail-connect", "fail-disconnect", "fail-uninit", "fail-write"; any
// other parameter works. Written bytes come back as data messages. The
// type "noset" gives a device without set_parameter.
#include "media/lib/comm_master.h"
#include "media/lib/drivermod.h"
#include "server/codec/media_message.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int *testdrv_counts_storage();

namespace
{

struct test_device {
    std::string parameter;
    std::string connect_text;
};

test_device *data_of(cdev *d)
{
    return static_cast<test_device *>(d->driver_data);
}

bool is(cdev *d, const char *what)
{
    return data_of(d)->parameter == what;
}

int t_init(cdev *d, const char *parameter)
{
    data_of(d)->parameter = parameter;
    return is(d, "fail-init") ? 0 : 1;
}

int t_uninit(cdev *d)
{
    __atomic_fetch_add(&testdrv_counts_storage()[0], 1, __ATOMIC_SEQ_CST);
    return is(d, "fail-uninit") ? 0 : 1;
}

int t_connect(cdev *d, const char *text)
{
    data_of(d)->connect_text = text ? text : "(none)";
    if (is(d, "fail-connect")) {
        d->state = 0x17;
        return 0;
    }
    // The connect text comes back as data so the test can see it.
    const std::string &t = data_of(d)->connect_text;
    report_data(d->socket, media_reply_data, (int)t.size(), reinterpret_cast<const uint8_t *>(t.data()));
    return 1;
}

int t_disconnect(cdev *d)
{
    if (is(d, "fail-disconnect")) {
        d->state = 0x18;
        return 0;
    }
    return 1;
}

int t_write(cdev *d, int length, const uint8_t *bytes)
{
    if (is(d, "fail-write")) {
        d->state = 0x42;
        return 0;
    }
    report_data(d->socket, media_reply_data, length, bytes);
    return 1;
}

int t_set_parameter(cdev *, const char *text)
{
    return std::strcmp(text, "bad") == 0 ? 0 : 1;
}

void t_destroy(cdev *d)
{
    __atomic_fetch_add(&testdrv_counts_storage()[1], 1, __ATOMIC_SEQ_CST);
    delete data_of(d);
}

} // namespace

extern "C" {

// [0] uninit calls, [1] destroyed devices, [2] leave calls.
int *testdrv_counts_storage()
{
    static int counts[3];
    return counts;
}

const char *comm_driver_enter()
{
    return "testdrv";
}

int comm_driver_leave()
{
    testdrv_counts_storage()[2]++;
    return 1;
}

int listen_func(cdev *)
{
    return 0;
}

cdev *comm_driver_new(int socket, const char *type, int passive, const char *options)
{
    cdev *d =
        cdev_new(socket, t_destroy, t_init, t_uninit, t_connect, t_disconnect, t_write, passive, options);
    if (!d)
        return nullptr;
    d->driver_data = new test_device;
    if (std::strcmp(type, "noset") != 0)
        d->set_parameter = t_set_parameter;
    return d;
}
}

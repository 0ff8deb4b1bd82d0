// A module that lacks comm_driver_leave: the loader must refuse it.
#include "media/lib/comm_master.h"

extern "C" {

int nosymdrv_entered = 0;

const char *comm_driver_enter()
{
    nosymdrv_entered = 1;
    return "nosymdrv";
}

cdev *comm_driver_new(int, const char *, int, const char *)
{
    return nullptr;
}
}

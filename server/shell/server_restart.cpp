#include "server/shell/server_restart.h"

#include "server/kernel/smtlib.h"

namespace
{

bool restart_requested = false;
bool failure_requested = false;

} // namespace

void server_request_restart()
{
    restart_requested = true;
    smt_request_shutdown();
}

void server_set_restart_flag()
{
    restart_requested = true;
}

int server_restart_flag()
{
    return restart_requested ? 1 : 0;
}

void server_request_failure_stop()
{
    failure_requested = true;
    smt_request_shutdown();
}

int server_failure_flag()
{
    return failure_requested ? 1 : 0;
}

void server_clear_restart_flag()
{
    restart_requested = false;
    failure_requested = false;
}

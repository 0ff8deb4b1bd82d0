#include "server/shell/server_restart.h"

#include "server/kernel/smtlib.h"

namespace
{

bool restart_requested = false;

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

void server_clear_restart_flag()
{
    restart_requested = false;
}

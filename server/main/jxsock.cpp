#include "server/main/jxsock_init.h"
#include "server/shell/main_daemon.h"

int main(int argc, char **argv)
{
    static const daemon_run run{media_set_managed, web_aliases_set, server_startup, server_shutdown,
                                media_set_debug};
    return server_main(argc, argv, run);
}

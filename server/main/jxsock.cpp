/*
 * Hands the command line to server_main, whose result becomes the exit status.
 */
#include "server/main/main_daemon.h"

int main(int argc, char **argv)
{
    return server_main(argc, argv);
}

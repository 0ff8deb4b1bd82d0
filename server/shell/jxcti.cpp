// Interim CTI delivery: no desktop client is registered with this server
// yet, so every line reaches none (see jxcti.h).
#include "server/shell/jxcti.h"

int cti_dispatch(const char *sender, const char *line)
{
    (void)sender;
    (void)line;
    return 0;
}

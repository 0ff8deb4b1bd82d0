/*
 * Holds one process-wide flag, stored as exactly 0 or 1.
 */
#include "server/webfw/db_query.h"

namespace
{
int g_sql_debug = 0;
}

void db_query_sql_debug(int on)
{
    g_sql_debug = on ? 1 : 0;
}

int db_query_sql_debug_enabled()
{
    return g_sql_debug;
}

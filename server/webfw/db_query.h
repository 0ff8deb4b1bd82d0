#pragma once

// The database layer's switch for writing every SQL statement to the
// console before it runs (-Q on the command line, "qprints" on the control
// port).
void db_query_sql_debug(int on);
int db_query_sql_debug_enabled();

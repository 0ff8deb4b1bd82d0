/*
 * Generates the DNS message definitions by expanding the shared message table.
 */
#include "server/kernel/dnsmsg.h"

#include "server/kernel/msgdef.h"

DNSMSG_TABLE(MSGT_DEFINE, MSGT_DEFINE_RECORD, MSGT_DEFINE_EMPTY)

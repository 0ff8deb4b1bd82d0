/*
 * Expands the header's message table into the definitions of its families.
 */
#include "server/kernel/ftpmsg.h"

#include "server/kernel/msgdef.h"

FTPMSG_TABLE(MSGT_DEFINE, MSGT_DEFINE_RECORD, MSGT_DEFINE_EMPTY)

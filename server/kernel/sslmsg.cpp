/*
 * Expands the header's SSL message table again, here into definitions matching its declarations.
 */
#include "server/kernel/sslmsg.h"

#include "server/kernel/msgdef.h"

SSLMSG_TABLE(MSGT_DEFINE, MSGT_DEFINE_RECORD, MSGT_DEFINE_EMPTY)

/*
 * Expands the job message table into the definitions of its messages.
 */
#include "server/link/jobmsg.h"

#include "server/kernel/msgdef.h"

JOBMSG_TABLE(MSGT_DEFINE, MSGT_DEFINE_RECORD, MSGT_DEFINE_EMPTY)

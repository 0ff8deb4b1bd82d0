// Messages of the job system: the job language sent to the job manager, the
// events between the manager and the threads of its job agents, and the
// manager's replies.  Each family follows the message layer's conventions
// (server/kernel/smtmsg.h): encode_, decode_, free_ and one send_ per event,
// generated from the table below.
#pragma once

#include "server/kernel/msgtable.h"
#include "server/kernel/smtmsg.h"

#include <cstddef>
#include <cstdint>

// clang-format off
#define JOBMSG_TABLE(MSG, RECORD, EMPTY)                                                                     \
    /* One line of the job language. */                                                                      \
    MSG(jobm_request, ((jobm_request, "REQUEST")),                                                           \
        (s, line))                                                                                           \
    /* The step's argument text and the job number. */                                                       \
    MSG(jobm_arguments, ((jobm_arguments, "ARGUMENTS")),                                                     \
        (s, arguments), (q, job_nr))                                                                         \
    /* -1 keeps progress, maximum or step. */                                                                \
    MSG(jobm_progress, ((jobm_progress, "SUBJOB_PROGRESS")),                                                 \
        (q, job_nr), (q, progress), (q, maximum), (q, step), (s, text))                                      \
    MSG(jobm_setvalue, ((jobm_setvalue, "SUBJOB_SETVALUE")),                                                 \
        (q, job_nr), (s, key), (s, value))                                                                   \
    /* Error flag 0 is success. */                                                                           \
    MSG(jobm_finished, ((jobm_finished, "SUBJOB_FINISHED")),                                                 \
        (q, job_nr), (q, error_flag), (q, error_value))                                                      \
    /* SUBJOB_ERROR drops the job's first step (the value is the job number); RESULT_ERROR carries an */    \
    /* error code of the job language. */                                                                    \
    MSG(jobm_number, ((jobm_subjob_error, "SUBJOB_ERROR"), (jobm_result_error, "RESULT_ERROR")),             \
        (q, value))                                                                                          \
    /* The reply text without a terminating zero. */                                                         \
    MSG(jobm_result_ok, ((jobm_result_ok, "RESULT_OK")),                                                     \
        (m, size), (M, text))
// clang-format on

JOBMSG_TABLE(MSGT_DECLARE, MSGT_DECLARE_RECORD, MSGT_DECLARE_EMPTY)

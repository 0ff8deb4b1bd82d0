#include "server/link/jobmsg.h"

#include "server/kernel/msgdef.h"

// clang-format off
MSG_DEF(jobm_request, "s", &M::line)
MSG_DEF(jobm_arguments, "sq", &M::arguments, &M::job_nr)
MSG_DEF(jobm_progress, "qqqqs", &M::job_nr, &M::progress, &M::maximum, &M::step, &M::text)
MSG_DEF(jobm_setvalue, "qss", &M::job_nr, &M::key, &M::value)
MSG_DEF(jobm_finished, "qqq", &M::job_nr, &M::error_flag, &M::error_value)
MSG_DEF(jobm_number, "q", &M::value)
MSG_DEF(jobm_result_ok, "mM", &M::size, &M::text)
// clang-format on

std::size_t encode_jobm_request(unsigned char **buffer, const char *line)
{
    return msgdef::encode<jobm_request_msg>(buffer, line);
}
int send_jobm_request(SMTMSG_SEND_ARGS, const char *line)
{
    return msgdef::send<jobm_request_msg>(to, from, "REQUEST", accept_event, reject_event, expire_event,
                                          timeout, line);
}

std::size_t encode_jobm_arguments(unsigned char **buffer, const char *arguments, std::uint32_t job_nr)
{
    return msgdef::encode<jobm_arguments_msg>(buffer, arguments, job_nr);
}
int send_jobm_arguments(SMTMSG_SEND_ARGS, const char *arguments, std::uint32_t job_nr)
{
    return msgdef::send<jobm_arguments_msg>(to, from, "ARGUMENTS", accept_event, reject_event, expire_event,
                                            timeout, arguments, job_nr);
}

std::size_t encode_jobm_progress(unsigned char **buffer, std::uint32_t job_nr, std::uint32_t progress,
                                 std::uint32_t maximum, std::uint32_t step, const char *text)
{
    return msgdef::encode<jobm_progress_msg>(buffer, job_nr, progress, maximum, step, text);
}
int send_jobm_progress(SMTMSG_SEND_ARGS, std::uint32_t job_nr, std::uint32_t progress, std::uint32_t maximum,
                       std::uint32_t step, const char *text)
{
    return msgdef::send<jobm_progress_msg>(to, from, "SUBJOB_PROGRESS", accept_event, reject_event,
                                           expire_event, timeout, job_nr, progress, maximum, step, text);
}

std::size_t encode_jobm_setvalue(unsigned char **buffer, std::uint32_t job_nr, const char *key,
                                 const char *value)
{
    return msgdef::encode<jobm_setvalue_msg>(buffer, job_nr, key, value);
}
int send_jobm_setvalue(SMTMSG_SEND_ARGS, std::uint32_t job_nr, const char *key, const char *value)
{
    return msgdef::send<jobm_setvalue_msg>(to, from, "SUBJOB_SETVALUE", accept_event, reject_event,
                                           expire_event, timeout, job_nr, key, value);
}

std::size_t encode_jobm_finished(unsigned char **buffer, std::uint32_t job_nr, std::uint32_t error_flag,
                                 std::uint32_t error_value)
{
    return msgdef::encode<jobm_finished_msg>(buffer, job_nr, error_flag, error_value);
}
int send_jobm_finished(SMTMSG_SEND_ARGS, std::uint32_t job_nr, std::uint32_t error_flag,
                       std::uint32_t error_value)
{
    return msgdef::send<jobm_finished_msg>(to, from, "SUBJOB_FINISHED", accept_event, reject_event,
                                           expire_event, timeout, job_nr, error_flag, error_value);
}

std::size_t encode_jobm_number(unsigned char **buffer, std::uint32_t value)
{
    return msgdef::encode<jobm_number_msg>(buffer, value);
}
int send_jobm_subjob_error(SMTMSG_SEND_ARGS, std::uint32_t job_nr)
{
    return msgdef::send<jobm_number_msg>(to, from, "SUBJOB_ERROR", accept_event, reject_event, expire_event,
                                         timeout, job_nr);
}
int send_jobm_result_error(SMTMSG_SEND_ARGS, std::uint32_t code)
{
    return msgdef::send<jobm_number_msg>(to, from, "RESULT_ERROR", accept_event, reject_event, expire_event,
                                         timeout, code);
}

std::size_t encode_jobm_result_ok(unsigned char **buffer, std::uint16_t size, const void *text)
{
    return msgdef::encode<jobm_result_ok_msg>(buffer, size, text);
}
int send_jobm_result_ok(SMTMSG_SEND_ARGS, std::uint16_t size, const void *text)
{
    return msgdef::send<jobm_result_ok_msg>(to, from, "RESULT_OK", accept_event, reject_event, expire_event,
                                            timeout, size, text);
}

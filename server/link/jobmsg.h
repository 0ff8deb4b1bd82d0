// Messages of the job system: the job language sent to the job manager, the
// events between the manager and the threads of its job agents, and the
// manager's replies.  Each family follows the message layer's conventions
// (server/kernel/smtmsg.h): encode_, decode_, free_ and one send_ per event.
#pragma once

#include "server/kernel/smtmsg.h"

#include <cstddef>
#include <cstdint>

// REQUEST "s": one line of the job language.
struct jobm_request_msg {
    char *line;
};
std::size_t encode_jobm_request(unsigned char **buffer, const char *line);
int decode_jobm_request(const void *body, std::size_t size, jobm_request_msg **message);
void free_jobm_request(jobm_request_msg **message);
int send_jobm_request(SMTMSG_SEND_ARGS, const char *line);

// ARGUMENTS "sq": the step's argument text and the job number.
struct jobm_arguments_msg {
    char *arguments;
    std::uint32_t job_nr;
};
std::size_t encode_jobm_arguments(unsigned char **buffer, const char *arguments, std::uint32_t job_nr);
int decode_jobm_arguments(const void *body, std::size_t size, jobm_arguments_msg **message);
void free_jobm_arguments(jobm_arguments_msg **message);
int send_jobm_arguments(SMTMSG_SEND_ARGS, const char *arguments, std::uint32_t job_nr);

// SUBJOB_PROGRESS "qqqqs": -1 keeps progress, maximum or step.
struct jobm_progress_msg {
    std::uint32_t job_nr;
    std::uint32_t progress;
    std::uint32_t maximum;
    std::uint32_t step;
    char *text;
};
std::size_t encode_jobm_progress(unsigned char **buffer, std::uint32_t job_nr, std::uint32_t progress,
                                 std::uint32_t maximum, std::uint32_t step, const char *text);
int decode_jobm_progress(const void *body, std::size_t size, jobm_progress_msg **message);
void free_jobm_progress(jobm_progress_msg **message);
int send_jobm_progress(SMTMSG_SEND_ARGS, std::uint32_t job_nr, std::uint32_t progress, std::uint32_t maximum,
                       std::uint32_t step, const char *text);

// SUBJOB_SETVALUE "qss".
struct jobm_setvalue_msg {
    std::uint32_t job_nr;
    char *key;
    char *value;
};
std::size_t encode_jobm_setvalue(unsigned char **buffer, std::uint32_t job_nr, const char *key,
                                 const char *value);
int decode_jobm_setvalue(const void *body, std::size_t size, jobm_setvalue_msg **message);
void free_jobm_setvalue(jobm_setvalue_msg **message);
int send_jobm_setvalue(SMTMSG_SEND_ARGS, std::uint32_t job_nr, const char *key, const char *value);

// SUBJOB_FINISHED "qqq": error flag 0 is success.
struct jobm_finished_msg {
    std::uint32_t job_nr;
    std::uint32_t error_flag;
    std::uint32_t error_value;
};
std::size_t encode_jobm_finished(unsigned char **buffer, std::uint32_t job_nr, std::uint32_t error_flag,
                                 std::uint32_t error_value);
int decode_jobm_finished(const void *body, std::size_t size, jobm_finished_msg **message);
void free_jobm_finished(jobm_finished_msg **message);
int send_jobm_finished(SMTMSG_SEND_ARGS, std::uint32_t job_nr, std::uint32_t error_flag,
                       std::uint32_t error_value);

// SUBJOB_ERROR "q" (drops the job's first step) and RESULT_ERROR "q" (an
// error code of the job language).
struct jobm_number_msg {
    std::uint32_t value;
};
std::size_t encode_jobm_number(unsigned char **buffer, std::uint32_t value);
int decode_jobm_number(const void *body, std::size_t size, jobm_number_msg **message);
void free_jobm_number(jobm_number_msg **message);
int send_jobm_subjob_error(SMTMSG_SEND_ARGS, std::uint32_t job_nr);
int send_jobm_result_error(SMTMSG_SEND_ARGS, std::uint32_t code);

// RESULT_OK "mM": the reply text without a terminating zero.
struct jobm_result_ok_msg {
    std::uint16_t size;
    unsigned char *text;
};
std::size_t encode_jobm_result_ok(unsigned char **buffer, std::uint16_t size, const void *text);
int decode_jobm_result_ok(const void *body, std::size_t size, jobm_result_ok_msg **message);
void free_jobm_result_ok(jobm_result_ok_msg **message);
int send_jobm_result_ok(SMTMSG_SEND_ARGS, std::uint16_t size, const void *text);

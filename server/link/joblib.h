// What every job agent shares: the registry of job agents (only registered
// agents may be named by a step), the step thread's context and its
// reports to the job manager, the error values shown to users, and the
// resolution of file names given in job lines.
#pragma once

#include "server/kernel/smtlib.h"

#include <cstddef>
#include <cstdint>
#include <ctime>

// Error flags of SUBJOB_FINISHED.
enum {
    JOB_FLAG_OK = 0,
    JOB_FLAG_TIMEOUT = -1,
    JOB_FLAG_CANCEL = -2,
    JOB_FLAG_ERROR = -3,
};

// Error values, one numbering for all job agents.
enum {
    JOB_ERR_GENERAL = 1,
    JOB_ERR_TIMEOUT = 2,
    JOB_ERR_REFUSED = 3,
    JOB_ERR_OPCODE = 4,
    JOB_ERR_CANCELLED = 5,
    JOB_ERR_MALFORMED = 6,
    JOB_ERR_LINK_LOST = 7,
    JOB_ERR_NO_FRAMER = 8,   // there is no framer "local" to talk over
    JOB_ERR_NOT_CREATED = 9, // a framer was not created, or failed on quit
    JOB_ERR_DEVICE = 10,
    JOB_ERR_NOT_READY = 11,
    JOB_ERR_MODEL = 12,
    JOB_ERR_ACCESS_CODE = 13,
    JOB_ERR_FIRMWARE = 14,
    JOB_ERR_FILE_OPEN = 15,
    JOB_ERR_EXTRA_FORMAT = 16,
    JOB_ERR_FILE_WRITE = 17,
    JOB_ERR_PROTOCOL = 18,
    JOB_ERR_MODEL_MISMATCH = 19,
    JOB_ERR_POOL_FILE = 20,
    JOB_ERR_CONVERT = 21,
    JOB_ERR_RESET_REFUSED = 22,
    JOB_ERR_NO_LOG = 23,
    JOB_ERR_CALLER_LIST = 24,
    JOB_ERR_ELEMENT_SIZE = 25,
    JOB_ERR_POOL_FILE_NEWER = 26,
};

// ------------------------------------------------------ agent registry

// Answer bounds of the two kinds of steps, in seconds: a step that works
// within its ARGUMENTS event, and a step that holds a PBX conversation.
constexpr int JOB_BOUND_LOCAL = 60;
constexpr int JOB_BOUND_PBX = 180;

// Registers a job agent by name (each agent's init function calls it) with
// the time within which one of its steps must answer: the job manager fails
// a step that has not reported for that long.  1, or 0 for no name or a
// bound below 1.  Registering a name again replaces its bound.
int job_agent_register(const char *name, int bound_seconds);
// The bound of a registered agent, or -1 when the name is not registered.
int job_agent_bound(const char *name);
// Forgets every registration (shutdown).
void job_agent_registry_clear();

// ---------------------------------------------------------- step thread

// What a step thread keeps of its ARGUMENTS event.
struct job_step {
    smt_qid reply_to; // the job manager's queue
    std::int32_t job_nr;
};

// Decodes the thread's current ARGUMENTS event: 1 with the step filled in
// and a new copy of the argument text (free with jx_free), 0 when the body
// is malformed.
int job_step_arguments(smt_thread *thread, job_step *step, char **arguments);
// Reports to the job manager on behalf of the step thread; the results of
// the kernel's send.
int job_step_progress(smt_thread *thread, const job_step *step, int progress, int maximum, int step_value,
                      const char *text);
int job_step_setvalue(smt_thread *thread, const job_step *step, const char *key, const char *value);
int job_step_finished(smt_thread *thread, const job_step *step, int error_flag, int error_value);

// ---------------------------------------------------------------- files

// Resolves a file name of a job line inside the configured file directory
// ("path:files", default "files").  Only plain names are taken: not empty,
// no "/", not "." or "..", no double quote, backslash or control character.
// A name that exists as a symbolic link must lead to a file inside the
// directory.  1 with the path in the buffer, 0 when the name is refused or
// the path does not fit, with errno: EINVAL for a name that is not plain,
// EXDEV for a link that leads out (or nowhere), ENAMETOOLONG when the path
// does not fit, else why the directory itself cannot be resolved (ENOENT
// when there is none).
int job_file_path(const char *name, char *buffer, std::size_t size);
// 1 when the text is a plain name that job_file_path would take.
int job_file_name_valid(const char *name);

// ------------------------------------------------- agents without a PBX

// The work of a step that is done within its ARGUMENTS event: 1 for
// success, or 0 with *error_value set.  The arguments may be cut in place.
typedef int (*job_local_work)(smt_thread *thread, const job_step *step, char *arguments, int *error_value);

// Declares a job agent whose steps run wholly within their ARGUMENTS event
// (methods SHUTDOWN and ARGUMENTS), registers it with JOB_BOUND_LOCAL, and
// reports each step's result: (0, 0), or (-3, error value).  0, or -1 when
// the kernel refuses; declaring an existing agent again returns 0.
int job_local_agent_init(const char *name, job_local_work work);

// ------------------------------------------- frame requests to the framer
// Each sends one event to the framer queue from the thread's queue; the
// framer answers that queue.  The results of the kernel's send, -1 when
// there is no framer queue or the arguments are out of range.

// Largest data count of job_send_request.
constexpr int JOB_REQUEST_MAX_DATA = 64;

// WRITE (answer 1) or WRITE_NO_RESPONSE with value 1 and the data block
// n, the n data bytes (zeros when data is none), 0x00.  n is 0 to 64.
int job_send_request(smt_thread *thread, const smt_qid *framer, int answer, int opcode, int n,
                     const std::uint8_t *data);
// The PBX's line speed switch (WRITE_NO_RESPONSE, opcode 0x45, data 0x01,
// speed code, 0x00).  A speed the PBX does not know is sent as code 1 and
// *speed becomes 9600.
int speed_switch_frame(smt_thread *thread, const smt_qid *framer, int *speed);
// The speed code of speed_switch_frame (1 for an unknown speed).
int speed_switch_code(int speed);
// COMMAND "P<speed>": the media process sets the device's line speed.
int framer_set_speed(smt_thread *thread, const smt_qid *framer, int speed);
// Confirmation (opcode 0x23, one zero byte), with or without answer.
int job_send_confirmation(smt_thread *thread, const smt_qid *framer, int answer);
// Version request (opcode 0x20, WRITE).  Codes are four decimal digits;
// none, or a text that is not four digits, means not given.
int job_send_version_request(smt_thread *thread, const smt_qid *framer, const char *access_code, int kind,
                             const char *code1, const char *code2, const char *code3);
// The data block of a version request at the given local time; its length
// (12 or 18).  The buffer holds at least 18 bytes.
int job_version_request_block(std::uint8_t *out, const char *access_code, int kind, const char *code1,
                              const char *code2, const char *code3, std::time_t now);

// Message layer: typed encoders, decoders and senders for the EXDR bodies
// that agents exchange.  Decoders take the body size and refuse a body that
// is shorter than its format.
#pragma once

#include "server/kernel/smtlib.h"

#include <cstddef>
#include <cstdint>

// SET_LOG "ss": the log thread (agent, thread) that receives the operator's
// texts as PUT events.
struct smtoper_set_log_msg {
    char *agent_name;
    char *thread_name;
};

std::size_t encode_smtoper_set_log(unsigned char **buffer, const char *agent_name, const char *thread_name);
// 0 and a new record, or -1 (malformed body) and none.
int decode_smtoper_set_log(const void *body, std::size_t size, smtoper_set_log_msg **message);
void free_smtoper_set_log(smtoper_set_log_msg **message);
int send_smtoper_set_log(const smt_qid *to, const smt_qid *from, const char *accept_event,
                         const char *reject_event, const char *expire_event, std::uint16_t timeout,
                         const char *agent_name, const char *thread_name);

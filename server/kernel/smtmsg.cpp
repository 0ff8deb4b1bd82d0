#include "server/kernel/smtmsg.h"

#include "server/kernel/exdr.h"
#include "server/platform/jx_mem.h"

namespace
{
constexpr const char *kSetLogFormat = "ss";
}

std::size_t encode_smtoper_set_log(unsigned char **buffer, const char *agent_name, const char *thread_name)
{
    std::size_t size = exdr_write(nullptr, kSetLogFormat, agent_name, thread_name);
    *buffer = static_cast<unsigned char *>(jx_alloc(size));
    exdr_write(*buffer, kSetLogFormat, agent_name, thread_name);
    return size;
}

int decode_smtoper_set_log(const void *body, std::size_t size, smtoper_set_log_msg **message)
{
    auto *msg = jx_new(smtoper_set_log_msg);
    msg->agent_name = nullptr;
    msg->thread_name = nullptr;
    if (!body || exdr_read(body, size, kSetLogFormat, &msg->agent_name, &msg->thread_name) != 0) {
        jx_free(msg);
        *message = nullptr;
        return -1;
    }
    *message = msg;
    return 0;
}

void free_smtoper_set_log(smtoper_set_log_msg **message)
{
    if (!message || !*message)
        return;
    jx_free((*message)->agent_name);
    jx_free((*message)->thread_name);
    jx_free(*message);
    *message = nullptr;
}

int send_smtoper_set_log(const smt_qid *to, const smt_qid *from, const char *accept_event,
                         const char *reject_event, const char *expire_event, std::uint16_t timeout,
                         const char *agent_name, const char *thread_name)
{
    unsigned char *body = nullptr;
    std::size_t size = encode_smtoper_set_log(&body, agent_name, thread_name);
    int rc = smt_send_event(to, from, "SET_LOG", body, static_cast<std::uint32_t>(size), accept_event,
                            reject_event, expire_event, timeout);
    jx_free(body);
    return rc;
}

/*
 * Expands the message table into the functions of the families and adds views that read a body
 * into the caller's record. WRITEP's encoder and sender are written out because its address passes
 * through g_writep, which trades a pointer for a 32-bit handle. That table lives in this process,
 * so sender and receiver must share it.
 */
#include "server/kernel/smtmsg.h"

#include "server/kernel/msgdef.h"

SMTMSG_TABLE(MSGT_DEFINE, MSGT_DEFINE_RECORD, MSGT_DEFINE_EMPTY)

#define SMTMSG_VIEW(family)                                                                                  \
    int view_##family(const void *body, std::size_t size, family##_msg *message)                             \
    {                                                                                                        \
        return msgdef::decode_view(body, size, message);                                                     \
    }
SMTMSG_VIEW(smtsock_read)
SMTMSG_VIEW(smtsock_readh)
SMTMSG_VIEW(smtsock_writep)
SMTMSG_VIEW(smtsock_input)
SMTMSG_VIEW(smtsock_output)
SMTMSG_VIEW(smtsock_flush)
SMTMSG_VIEW(sock_done_reply)
SMTMSG_VIEW(smttran_put_file)
#undef SMTMSG_VIEW

namespace
{
// WRITEP addresses in the sender's memory.
msgdef::pointer_handles g_writep;
} // namespace

std::size_t encode_smtsock_writep(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                  std::uint32_t size, const void *address, std::uint32_t tag)
{
    return msgdef::encode<smtsock_writep_msg>(buffer, timeout, socket, size, g_writep.put(address), tag);
}
// The kernel's send gets timeout, while sock_timeout travels in the body. After a failed send
// nobody will redeem the handle, so it is taken back here.
int send_smtsock_writep(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket,
                        std::uint32_t size, const void *address, std::uint32_t tag)
{
    std::uint32_t handle = g_writep.put(address);
    static const smt_event_name name = smt_event_name_of("WRITEP");
    int rc = msgdef::send<smtsock_writep_msg>(to, from, name, accept_event, reject_event, expire_event,
                                              timeout, sock_timeout, socket, size, handle, tag);
    if (rc != 0)
        g_writep.take(handle);
    return rc;
}
const void *smtsock_writep_take(std::uint32_t address)
{
    return g_writep.take(address);
}

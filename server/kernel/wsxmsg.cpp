#include "server/kernel/wsxmsg.h"

#include "server/kernel/msgdef.h"

#include <cstring>

WSXMSG_TABLE(MSGT_DEFINE, MSGT_DEFINE_RECORD, MSGT_DEFINE_EMPTY)

namespace
{
// WSX_BIN_POINTER page buffers.
msgdef::pointer_handles g_pages;
} // namespace

const char *wsx_reqbin_body_file(const wsx_reqbin_msg *message)
{
    if (!message || !message->body_in_file || !message->body || message->body_size < 2)
        return nullptr;
    const char *name = reinterpret_cast<const char *>(message->body);
    // Exactly one text: its NUL is the block's last byte.
    if (name[message->body_size - 1] != 0 || std::strlen(name) != message->body_size - 1)
        return nullptr;
    return name;
}

std::size_t encode_wsx_bin_pointer(unsigned char **buffer, std::uint32_t size, void *address,
                                   std::uint16_t keep)
{
    return msgdef::encode<wsx_bin_pointer_msg>(buffer, size, g_pages.put(address), keep);
}
int send_wsx_bin_pointer(SMTMSG_SEND_ARGS, std::uint32_t size, void *address, std::uint16_t keep)
{
    std::uint32_t handle = g_pages.put(address);
    int rc = msgdef::send<wsx_bin_pointer_msg>(to, from, "WSX_BIN_POINTER", accept_event, reject_event,
                                               expire_event, timeout, size, handle, keep);
    if (rc != 0)
        g_pages.take(handle);
    return rc;
}
void *wsx_bin_pointer_take(std::uint32_t address)
{
    return g_pages.take(address);
}

#include "server/kernel/wsxmsg.h"

#include "server/kernel/msgdef.h"

#include <cstring>
#include <unordered_set>

WSXMSG_TABLE(MSGT_DEFINE, MSGT_DEFINE_RECORD, MSGT_DEFINE_EMPTY)

namespace
{
// WSX_BIN_POINTER page buffers, and the handles of those the sender keeps.
msgdef::pointer_handles g_pages;
std::unordered_set<std::uint32_t> g_kept;

// The buffer of a handle not redeemed, freed unless its sender keeps it.
void drop(std::uint32_t handle, void *page)
{
    if (g_kept.erase(handle) == 0)
        jx_free(page);
}

// A reply whose receiver ended before redeeming it (a connection closed, or
// the kernel shut down, while its page was being made) frees its buffer
// when the kernel ends.
void drop_all()
{
    g_pages.take_all(drop);
    g_kept.clear();
}

std::uint32_t put(void *address, std::uint16_t keep)
{
    const std::uint32_t handle = g_pages.put(address);
    if (handle && keep)
        g_kept.insert(handle);
    smt_register_term_hook(drop_all);
    return handle;
}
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

void wsx_reqbin_hand_off(wsx_reqbin_msg *message, bool away)
{
    msgdef::hand_off(message, away);
}

std::size_t encode_wsx_bin_pointer(unsigned char **buffer, std::uint32_t size, void *address,
                                   std::uint16_t keep)
{
    return msgdef::encode<wsx_bin_pointer_msg>(buffer, size, put(address, keep), keep);
}
int send_wsx_bin_pointer(SMTMSG_SEND_ARGS, std::uint32_t size, void *address, std::uint16_t keep)
{
    std::uint32_t handle = put(address, keep);
    int rc = msgdef::send<wsx_bin_pointer_msg>(to, from, "WSX_BIN_POINTER", accept_event, reject_event,
                                               expire_event, timeout, size, handle, keep);
    // Not sent (the receiver's queue is gone): nobody will redeem it.
    if (rc != 0)
        if (void *page = g_pages.take(handle))
            drop(handle, page);
    return rc;
}
void *wsx_bin_pointer_take(std::uint32_t address)
{
    g_kept.erase(address);
    return g_pages.take(address);
}
void wsx_bin_pointer_drop(const smt_event *event)
{
    wsx_bin_pointer_msg *message = nullptr;
    if (!event || std::strcmp(event->name, "WSX_BIN_POINTER") != 0 ||
        decode_wsx_bin_pointer(event->body, event->body_size, &message) != 0)
        return;
    if (void *page = g_pages.take(message->address))
        drop(message->address, page);
    free_wsx_bin_pointer(&message);
}

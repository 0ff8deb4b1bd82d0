// Web-extension messages between the HTTP agent and the web application
// agents: alias registration, the decoded request (WSX_REQBIN) and the
// replies.  Each family follows the message layer's conventions (smtmsg.h):
// encode_, decode_, free_ and one send_ per event, generated from the table
// below.
//
// A symbol block (environment, configuration) is a run of name=value texts,
// each with its NUL, closed by one more NUL; its size counts every byte.
#pragma once

#include "server/kernel/msgtable.h"
#include "server/kernel/smtmsg.h"

#include <cstddef>
#include <cstdint>

// clang-format off
#define WSXMSG_TABLE(MSG, RECORD, EMPTY)                                                                     \
    /* The alias path of a virtual host (none or empty = every host) belongs to the agent. */               \
    MSG(wsx_install, ((wsx_install, "WSX_INSTALL")),                                                         \
        (s, virtual_host), (s, path), (s, agent_name))                                                       \
    /* The alias is removed. */                                                                              \
    MSG(wsx_cancel, ((wsx_cancel, "WSX_CANCEL")),                                                            \
        (s, virtual_host), (s, path))                                                                        \
    /* Five texts and two symbol blocks. */                                                                  \
    MSG(wsx_request, ((wsx_request, "WSX_REQUEST")),                                                         \
        (s, url), (s, arguments), (s, virtual_host), (s, file_name), (s, post_data),                         \
        (m, symbols_size), (M, symbols), (m, config_size), (M, config))                                      \
    /* The decoded request: url is the path, decoded and cleaned; arguments the text after "?", not */      \
    /* decoded (empty without one); virtual host empty for the default host; file name, for an alias */     \
    /* request, the URL path again.  The body is the bytes as received, or, with body_in_file set, the */   \
    /* name of the temporary file that holds them (with its NUL counted in body_size); the receiver */      \
    /* reads that file and deletes it.  Only the flag says so: a posted body that begins with "@" is */     \
    /* a body like any other.  env is the symbol block of the CGI-style environment, config that of */      \
    /* the host's section:key settings. */                                                                   \
    MSG(wsx_reqbin, ((wsx_reqbin, "WSX_REQBIN")),                                                            \
        (s, url), (s, arguments), (s, virtual_host), (s, file_name), (h, body_size), (H, body),              \
        (m, env_size), (M, env), (m, config_size), (M, config), (B, body_in_file))                           \
    /* The answer by address: the body carries the handle of the registered page buffer. */                 \
    RECORD(wsx_bin_pointer,                                                                                  \
        (h, size), (q, address), (B, keep))                                                                  \
    /* The answer's bytes. */                                                                                \
    MSG(wsx_bin, ((wsx_bin, "WSX_BIN")),                                                                     \
        (h, size), (M, data))                                                                                \
    MSG(wsx_mbin, ((wsx_mbin, "WSX_MBIN")),                                                                  \
        (h, size), (M, data))                                                                                \
    /* Index into the HTTP agent's status table. */                                                          \
    MSG(wsx_error, ((wsx_error, "WSX_ERROR")),                                                               \
        (d, status))                                                                                         \
    /* One-text replies: WSX_OK (the answer, or "@" and a file the HTTP agent sends), WSX_REDIRECT */       \
    /* (URL of a 302 answer), WSX_MULTIPART, WSX_RESTART, WSX_KILL. */                                       \
    MSG(wsx_ok, ((wsx_ok, "WSX_OK")),                                                                        \
        (s, text))                                                                                           \
    MSG(wsx_redirect, ((wsx_redirect, "WSX_REDIRECT")),                                                      \
        (s, url))                                                                                            \
    MSG(wsx_multipart, ((wsx_multipart, "WSX_MULTIPART")),                                                   \
        (s, text))                                                                                           \
    MSG(wsx_restart, ((wsx_restart, "WSX_RESTART")),                                                         \
        (s, text))                                                                                           \
    MSG(wsx_kill, ((wsx_kill, "WSX_KILL")),                                                                  \
        (s, text))
// clang-format on

WSXMSG_TABLE(MSGT_DECLARE, MSGT_DECLARE_RECORD, MSGT_DECLARE_EMPTY)

// The name of the file that holds the request body: none unless the body is
// flagged as held in a file and is one NUL-terminated, non-empty name.
const char *wsx_reqbin_body_file(const wsx_reqbin_msg *message);
// A request handed to a worker's job that a stop may leave running (away),
// or taken back from it on the event thread: its blocks leave the tracked
// allocator's list while the job owns them (jx_mem_untrack).
void wsx_reqbin_hand_off(wsx_reqbin_msg *message, bool away);

// WSX_BIN_POINTER "hqB": a 32-bit field cannot hold an address, so the
// encoder registers the page buffer and the body carries a handle; the
// receiver redeems it once with wsx_bin_pointer_take.  With keep clear the
// buffer passes to the receiver, which frees it after use.
std::size_t encode_wsx_bin_pointer(unsigned char **buffer, std::uint32_t size, void *address,
                                   std::uint16_t keep);
int send_wsx_bin_pointer(SMTMSG_SEND_ARGS, std::uint32_t size, void *address, std::uint16_t keep);
// The buffer behind a handle, once; none for an unknown or redeemed handle.
void *wsx_bin_pointer_take(std::uint32_t address);
// A WSX_BIN_POINTER event its receiver will not redeem (it ends): the
// buffer is freed unless the sender keeps it.  Nothing for other events or
// a redeemed handle.  A reply that cannot be sent is freed by the sender's
// call, and what is still not redeemed when the kernel ends, then.
void wsx_bin_pointer_drop(const smt_event *event);

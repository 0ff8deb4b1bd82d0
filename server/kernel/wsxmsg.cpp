#include "server/kernel/wsxmsg.h"

#include "server/kernel/msgdef.h"

#include <cstring>

// clang-format off
MSG_DEF(wsx_install, "sss", &M::virtual_host, &M::path, &M::agent_name)
MSG_DEF(wsx_cancel, "ss", &M::virtual_host, &M::path)
MSG_DEF(wsx_request, "sssssmMmM", &M::url, &M::arguments, &M::virtual_host, &M::file_name, &M::post_data,
        &M::symbols_size, &M::symbols, &M::config_size, &M::config)
MSG_DEF(wsx_reqbin, "sssshHmMmMB", &M::url, &M::arguments, &M::virtual_host, &M::file_name, &M::body_size,
        &M::body, &M::env_size, &M::env, &M::config_size, &M::config, &M::body_in_file)
MSG_DEF(wsx_bin_pointer, "hqB", &M::size, &M::address, &M::keep)
MSG_DEF(wsx_bin, "hM", &M::size, &M::data)
MSG_DEF(wsx_mbin, "hM", &M::size, &M::data)
MSG_DEF(wsx_error, "d", &M::status)
MSG_DEF(wsx_ok, "s", &M::text)
MSG_DEF(wsx_redirect, "s", &M::url)
MSG_DEF(wsx_multipart, "s", &M::text)
MSG_DEF(wsx_restart, "s", &M::text)
MSG_DEF(wsx_kill, "s", &M::text)
// clang-format on

namespace
{
// WSX_BIN_POINTER page buffers.
msgdef::pointer_handles g_pages;
} // namespace

std::size_t encode_wsx_install(unsigned char **buffer, const char *virtual_host, const char *path,
                               const char *agent_name)
{
    return msgdef::encode<wsx_install_msg>(buffer, virtual_host, path, agent_name);
}
int send_wsx_install(SMTMSG_SEND_ARGS, const char *virtual_host, const char *path, const char *agent_name)
{
    return msgdef::send<wsx_install_msg>(to, from, "WSX_INSTALL", accept_event, reject_event, expire_event,
                                         timeout, virtual_host, path, agent_name);
}

std::size_t encode_wsx_cancel(unsigned char **buffer, const char *virtual_host, const char *path)
{
    return msgdef::encode<wsx_cancel_msg>(buffer, virtual_host, path);
}
int send_wsx_cancel(SMTMSG_SEND_ARGS, const char *virtual_host, const char *path)
{
    return msgdef::send<wsx_cancel_msg>(to, from, "WSX_CANCEL", accept_event, reject_event, expire_event,
                                        timeout, virtual_host, path);
}

std::size_t encode_wsx_request(unsigned char **buffer, const char *url, const char *arguments,
                               const char *virtual_host, const char *file_name, const char *post_data,
                               std::uint16_t symbols_size, const void *symbols, std::uint16_t config_size,
                               const void *config)
{
    return msgdef::encode<wsx_request_msg>(buffer, url, arguments, virtual_host, file_name, post_data,
                                           symbols_size, symbols, config_size, config);
}
int send_wsx_request(SMTMSG_SEND_ARGS, const char *url, const char *arguments, const char *virtual_host,
                     const char *file_name, const char *post_data, std::uint16_t symbols_size,
                     const void *symbols, std::uint16_t config_size, const void *config)
{
    return msgdef::send<wsx_request_msg>(to, from, "WSX_REQUEST", accept_event, reject_event, expire_event,
                                         timeout, url, arguments, virtual_host, file_name, post_data,
                                         symbols_size, symbols, config_size, config);
}

std::size_t encode_wsx_reqbin(unsigned char **buffer, const char *url, const char *arguments,
                              const char *virtual_host, const char *file_name, std::uint32_t body_size,
                              const void *body, std::uint16_t env_size, const void *env,
                              std::uint16_t config_size, const void *config, std::uint16_t body_in_file)
{
    return msgdef::encode<wsx_reqbin_msg>(buffer, url, arguments, virtual_host, file_name, body_size, body,
                                          env_size, env, config_size, config, body_in_file);
}
int send_wsx_reqbin(SMTMSG_SEND_ARGS, const char *url, const char *arguments, const char *virtual_host,
                    const char *file_name, std::uint32_t body_size, const void *body, std::uint16_t env_size,
                    const void *env, std::uint16_t config_size, const void *config,
                    std::uint16_t body_in_file)
{
    return msgdef::send<wsx_reqbin_msg>(to, from, "WSX_REQBIN", accept_event, reject_event, expire_event,
                                        timeout, url, arguments, virtual_host, file_name, body_size, body,
                                        env_size, env, config_size, config, body_in_file);
}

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

std::size_t encode_wsx_bin(unsigned char **buffer, std::uint32_t size, const void *data)
{
    return msgdef::encode<wsx_bin_msg>(buffer, size, data);
}
int send_wsx_bin(SMTMSG_SEND_ARGS, std::uint32_t size, const void *data)
{
    return msgdef::send<wsx_bin_msg>(to, from, "WSX_BIN", accept_event, reject_event, expire_event, timeout,
                                     size, data);
}

std::size_t encode_wsx_mbin(unsigned char **buffer, std::uint32_t size, const void *data)
{
    return msgdef::encode<wsx_mbin_msg>(buffer, size, data);
}
int send_wsx_mbin(SMTMSG_SEND_ARGS, std::uint32_t size, const void *data)
{
    return msgdef::send<wsx_mbin_msg>(to, from, "WSX_MBIN", accept_event, reject_event, expire_event, timeout,
                                      size, data);
}

std::size_t encode_wsx_error(unsigned char **buffer, std::uint16_t status)
{
    return msgdef::encode<wsx_error_msg>(buffer, status);
}
int send_wsx_error(SMTMSG_SEND_ARGS, std::uint16_t status)
{
    return msgdef::send<wsx_error_msg>(to, from, "WSX_ERROR", accept_event, reject_event, expire_event,
                                       timeout, status);
}

// The one-text replies differ only in their event name.
#define WSX_TEXT_FAMILY(family, event)                                                                       \
    std::size_t encode_##family(unsigned char **buffer, const char *text)                                    \
    {                                                                                                        \
        return msgdef::encode<family##_msg>(buffer, text);                                                   \
    }                                                                                                        \
    int send_##family(SMTMSG_SEND_ARGS, const char *text)                                                    \
    {                                                                                                        \
        return msgdef::send<family##_msg>(to, from, event, accept_event, reject_event, expire_event,         \
                                          timeout, text);                                                    \
    }

WSX_TEXT_FAMILY(wsx_ok, "WSX_OK")
WSX_TEXT_FAMILY(wsx_redirect, "WSX_REDIRECT")
WSX_TEXT_FAMILY(wsx_multipart, "WSX_MULTIPART")
WSX_TEXT_FAMILY(wsx_restart, "WSX_RESTART")
WSX_TEXT_FAMILY(wsx_kill, "WSX_KILL")

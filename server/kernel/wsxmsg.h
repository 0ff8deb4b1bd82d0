// Web-extension messages between the HTTP agent and the web application
// agents: alias registration, the decoded request (WSX_REQBIN) and the
// replies.  Each family follows the message layer's conventions (smtmsg.h):
// encode_, decode_, free_ and one send_ per event.
//
// A symbol block (environment, configuration) is a run of name=value texts,
// each with its NUL, closed by one more NUL; its size counts every byte.
#pragma once

#include "server/kernel/smtmsg.h"

#include <cstddef>
#include <cstdint>

// WSX_INSTALL "sss": the alias path of a virtual host (none or empty = every
// host) belongs to the agent.
struct wsx_install_msg {
    char *virtual_host;
    char *path;
    char *agent_name;
};
std::size_t encode_wsx_install(unsigned char **buffer, const char *virtual_host, const char *path,
                               const char *agent_name);
int decode_wsx_install(const void *body, std::size_t size, wsx_install_msg **message);
void free_wsx_install(wsx_install_msg **message);
int send_wsx_install(SMTMSG_SEND_ARGS, const char *virtual_host, const char *path, const char *agent_name);

// WSX_CANCEL "ss": the alias is removed.
struct wsx_cancel_msg {
    char *virtual_host;
    char *path;
};
std::size_t encode_wsx_cancel(unsigned char **buffer, const char *virtual_host, const char *path);
int decode_wsx_cancel(const void *body, std::size_t size, wsx_cancel_msg **message);
void free_wsx_cancel(wsx_cancel_msg **message);
int send_wsx_cancel(SMTMSG_SEND_ARGS, const char *virtual_host, const char *path);

// WSX_REQUEST "sssssmMmM": five texts and two blocks.
struct wsx_request_msg {
    char *url;
    char *arguments;
    char *virtual_host;
    char *file_name;
    char *post_data;
    std::uint16_t symbols_size;
    unsigned char *symbols;
    std::uint16_t config_size;
    unsigned char *config;
};
std::size_t encode_wsx_request(unsigned char **buffer, const char *url, const char *arguments,
                               const char *virtual_host, const char *file_name, const char *post_data,
                               std::uint16_t symbols_size, const void *symbols, std::uint16_t config_size,
                               const void *config);
int decode_wsx_request(const void *body, std::size_t size, wsx_request_msg **message);
void free_wsx_request(wsx_request_msg **message);
int send_wsx_request(SMTMSG_SEND_ARGS, const char *url, const char *arguments, const char *virtual_host,
                     const char *file_name, const char *post_data, std::uint16_t symbols_size,
                     const void *symbols, std::uint16_t config_size, const void *config);

// WSX_REQBIN "sssshHmMmMB": the decoded request.  The body is the bytes as
// received, or, with body_in_file set, the name of the temporary file that
// holds them (with its NUL counted in body_size); the receiver reads that
// file and deletes it.  Only the flag says so: a posted body that begins
// with "@" is a body like any other.
struct wsx_reqbin_msg {
    char *url;          // path, decoded and cleaned
    char *arguments;    // the text after "?", not decoded; empty without one
    char *virtual_host; // empty for the default host
    char *file_name;    // for an alias request, the URL path again
    std::uint32_t body_size;
    unsigned char *body;
    std::uint16_t env_size;
    unsigned char *env; // symbol block of the CGI-style environment
    std::uint16_t config_size;
    unsigned char *config; // symbol block of the host's section:key settings
    std::uint16_t body_in_file;
};
std::size_t encode_wsx_reqbin(unsigned char **buffer, const char *url, const char *arguments,
                              const char *virtual_host, const char *file_name, std::uint32_t body_size,
                              const void *body, std::uint16_t env_size, const void *env,
                              std::uint16_t config_size, const void *config, std::uint16_t body_in_file);
int decode_wsx_reqbin(const void *body, std::size_t size, wsx_reqbin_msg **message);
void free_wsx_reqbin(wsx_reqbin_msg **message);
int send_wsx_reqbin(SMTMSG_SEND_ARGS, const char *url, const char *arguments, const char *virtual_host,
                    const char *file_name, std::uint32_t body_size, const void *body, std::uint16_t env_size,
                    const void *env, std::uint16_t config_size, const void *config,
                    std::uint16_t body_in_file);
// The name of the file that holds the request body: none unless the body is
// flagged as held in a file and is one NUL-terminated, non-empty name.
const char *wsx_reqbin_body_file(const wsx_reqbin_msg *message);

// WSX_BIN_POINTER "hqB": the answer by address.  A 32-bit field cannot hold
// an address, so the encoder registers the page buffer and the body carries
// a handle; the receiver redeems it once with wsx_bin_pointer_take.  With
// keep clear the buffer passes to the receiver, which frees it after use.
struct wsx_bin_pointer_msg {
    std::uint32_t size;
    std::uint32_t address; // handle of the registered buffer
    std::uint16_t keep;
};
std::size_t encode_wsx_bin_pointer(unsigned char **buffer, std::uint32_t size, void *address,
                                   std::uint16_t keep);
int decode_wsx_bin_pointer(const void *body, std::size_t size, wsx_bin_pointer_msg **message);
void free_wsx_bin_pointer(wsx_bin_pointer_msg **message);
int send_wsx_bin_pointer(SMTMSG_SEND_ARGS, std::uint32_t size, void *address, std::uint16_t keep);
// The buffer behind a handle, once; none for an unknown or redeemed handle.
void *wsx_bin_pointer_take(std::uint32_t address);

// WSX_BIN and WSX_MBIN "hM": the answer's bytes.
struct wsx_bin_msg {
    std::uint32_t size;
    unsigned char *data;
};
std::size_t encode_wsx_bin(unsigned char **buffer, std::uint32_t size, const void *data);
int decode_wsx_bin(const void *body, std::size_t size, wsx_bin_msg **message);
void free_wsx_bin(wsx_bin_msg **message);
int send_wsx_bin(SMTMSG_SEND_ARGS, std::uint32_t size, const void *data);

struct wsx_mbin_msg {
    std::uint32_t size;
    unsigned char *data;
};
std::size_t encode_wsx_mbin(unsigned char **buffer, std::uint32_t size, const void *data);
int decode_wsx_mbin(const void *body, std::size_t size, wsx_mbin_msg **message);
void free_wsx_mbin(wsx_mbin_msg **message);
int send_wsx_mbin(SMTMSG_SEND_ARGS, std::uint32_t size, const void *data);

// WSX_ERROR "d": index into the HTTP agent's status table.
struct wsx_error_msg {
    std::uint16_t status;
};
std::size_t encode_wsx_error(unsigned char **buffer, std::uint16_t status);
int decode_wsx_error(const void *body, std::size_t size, wsx_error_msg **message);
void free_wsx_error(wsx_error_msg **message);
int send_wsx_error(SMTMSG_SEND_ARGS, std::uint16_t status);

// One-text replies "s": WSX_OK (the answer, or "@" and a file the HTTP agent
// sends), WSX_REDIRECT (URL of a 302 answer), WSX_MULTIPART, WSX_RESTART,
// WSX_KILL.
struct wsx_ok_msg {
    char *text;
};
std::size_t encode_wsx_ok(unsigned char **buffer, const char *text);
int decode_wsx_ok(const void *body, std::size_t size, wsx_ok_msg **message);
void free_wsx_ok(wsx_ok_msg **message);
int send_wsx_ok(SMTMSG_SEND_ARGS, const char *text);

struct wsx_redirect_msg {
    char *url;
};
std::size_t encode_wsx_redirect(unsigned char **buffer, const char *url);
int decode_wsx_redirect(const void *body, std::size_t size, wsx_redirect_msg **message);
void free_wsx_redirect(wsx_redirect_msg **message);
int send_wsx_redirect(SMTMSG_SEND_ARGS, const char *url);

struct wsx_multipart_msg {
    char *text;
};
std::size_t encode_wsx_multipart(unsigned char **buffer, const char *text);
int decode_wsx_multipart(const void *body, std::size_t size, wsx_multipart_msg **message);
void free_wsx_multipart(wsx_multipart_msg **message);
int send_wsx_multipart(SMTMSG_SEND_ARGS, const char *text);

struct wsx_restart_msg {
    char *text;
};
std::size_t encode_wsx_restart(unsigned char **buffer, const char *text);
int decode_wsx_restart(const void *body, std::size_t size, wsx_restart_msg **message);
void free_wsx_restart(wsx_restart_msg **message);
int send_wsx_restart(SMTMSG_SEND_ARGS, const char *text);

struct wsx_kill_msg {
    char *text;
};
std::size_t encode_wsx_kill(unsigned char **buffer, const char *text);
int decode_wsx_kill(const void *body, std::size_t size, wsx_kill_msg **message);
void free_wsx_kill(wsx_kill_msg **message);
int send_wsx_kill(SMTMSG_SEND_ARGS, const char *text);

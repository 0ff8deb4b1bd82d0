// The page cycle of the web applications.  Every request of an application
// runs through one nl_state, from "Decode-Wsx-Request" to the reply:
// decoding the request (form, multipart upload and AJAX bodies), finding or
// opening the session (JXSID, or a login by USER and PWD), finding or
// creating the application's navigator, page changes, the request fields
// every page posts, handing the posted values to the widgets, and building
// and sending the reply (a full page in the form "mainform", a forward or
// redirection page, or an AJAX script).
//
// Everything posted is data: numbers parse without overflow, a malformed
// body gives no fields or no upload, and a stale form is refused by its
// post cookie.  Nothing posted ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/kernel/smtlib.h"

struct navigator_object;
struct navigator_page;
struct session_object;
struct html_object;
struct jx_strtab;
struct safestring;
struct wsx_reqbin_msg;
struct spooled_read;
struct html_arena;

typedef void (*nl_navigator_destroy)(void *navigator);

// The HTTP agent's status of an application's "overloaded" error (502).
constexpr int NL_ERROR_OVERLOADED = 18;

struct nl_state {
    navigator_object *navigator;
    session_object *session;
    html_object *root;
    html_object *head;
    html_object *body;
    html_object *form;
    html_arena *arena;       // the form's elements, released with the state
    const char *application; // the agent's constant
    char *redirect_url;
    safestring *page_url;
    jx_strtab *fields;
    jx_strtab *env;
    smt_qid reply_queue;
    int valid;
    int page_width;
    int scroll_x;
    int scroll_y;
    wsx_reqbin_msg *message;
    spooled_read *file_body;          // a spooled form or upload, read whole
    const unsigned char *upload_data; // points into the body
    std::size_t upload_length;
    char *upload_filename;
    const unsigned char *raw_body;
    std::size_t raw_body_length;
    int raw_body_from_file; // read from a spooled file (without the HTTP server's line feed)
    // A spooled body that is no form and no upload: left in its file for
    // the application, which reads it off the event thread (raw_body is
    // none then).  Its path (the file is deleted with the state) and its
    // size, the HTTP server's closing line feed included.
    char *body_file;
    std::size_t body_file_length;
    char uid_cookie[33];
    char *device_cookie; // a "Set-cookie" value for the reply, or none
    int ajax;
    int full_reply;
    std::size_t max_body; // the largest body decoded; 0: any
};

nl_state *nl_new(const char *application);
void nl_free(nl_state *state); // none is ignored

// What a request's raw body is read from (its message, a spooled form read
// whole), taken out of its state by work that reads the body off the event
// thread: a stop may leave that work running after the request is gone, so
// it owns the bytes until it gives them back.  Freed from any thread.
struct nl_body_owner {
    wsx_reqbin_msg *message = nullptr;
    spooled_read *file_body = nullptr;
    nl_body_owner() = default;
    nl_body_owner(const nl_body_owner &) = delete;
    nl_body_owner &operator=(const nl_body_owner &) = delete;
    ~nl_body_owner();
};
void nl_take_body(nl_state *state, nl_body_owner *owner);
void nl_give_body(nl_state *state, nl_body_owner *owner);
// Decodes the thread's "WSX_REQBIN" event.  1, or 0 after answering
// "WSX_ERROR" 18 to the sender (15, HTTP 413, for a body beyond max_body),
// or 2 when the request waits: a spooled form or upload is read by a worker
// and the same event then comes again to the thread's queue (the state is
// to be freed meanwhile; the file stays).  Any other spooled body is never
// read on the event thread: it stays in body_file for the application.
int nl_decode_request(nl_state *state, smt_thread *thread);
// A request that is to come again (after a log-in's check) keeps what its
// spooled form or upload gave, which its decoding then finds: the key to
// drop it by when it will not come ("" when there is nothing to keep).
std::string nl_keep_body(nl_state *state);
void nl_drop_kept_body(const std::string &key);
// name=value texts -> table with upper-case names; entries without "=" skipped.
jx_strtab *nl_env_to_symbols(const char *const *entries, std::size_t count);
// 0 session found (or opened for a log-in by USER and PWD, whose password
// the caller hands to the log-in gate), 1 id unknown, 2 no id.
int nl_find_session(nl_state *state);
void nl_new_session(nl_state *state);
void nl_logout(nl_state *state);
// 2 no navigator, 1 found for an AJAX request, 0 found.
int nl_find_navigator(nl_state *state);
void nl_create_navigator(nl_state *state, nl_navigator_destroy destroy);
int nl_return_page(nl_state *state);
int nl_return_rebuild(nl_state *state);
void nl_check_cur_page(nl_state *state);
void nl_apply_request(nl_state *state);
int nl_dispatch_post(nl_state *state);
void nl_force_full_reply(nl_state *state);
// A posted field, or none.
const char *nl_field(const nl_state *state, const char *name);

// Reply side.
int nl_full_reply(nl_state *state);
html_object *nl_html(nl_state *state);
void nl_head(nl_state *state, const char *title, const char *style, const char *content_type);
void nl_noscript(nl_state *state);
void nl_body(nl_state *state);
void nl_forward(nl_state *state, navigator_page *page);
int nl_onload(nl_state *state);
int nl_main_form(nl_state *state, const char *page_name);
void nl_ajax_script(nl_state *state);
// The header lines of an application page (no caching, no framing by
// another site's page), the blank line, the doctype and the page.
void nl_reply_headers(nl_state *state, safestring *text);
// Sent with every application page: only the server's own pages may frame
// it, so a foreign page cannot overlay it to steer a user's clicks.  Old
// browsers know the first line, current ones the second.
constexpr const char NL_FRAME_OPTIONS[] = "X-Frame-Options: SAMEORIGIN\n"
                                          "Content-Security-Policy: frame-ancestors 'self'\n";
void nl_redirect_page(nl_state *state, const char *target, const char *return_value);
void nl_invalid_spacing(nl_state *state);
void nl_ajax_reply(nl_state *state, safestring *text, const char *content_type);
void nl_set_uid_cookie(nl_state *state, const char *text);
// The reply sets this cookie (its whole "name=value; attributes" text).
void nl_set_device_cookie(nl_state *state, const char *text);
// Sends the page text to the request's HTTP thread as "WSX_BIN_POINTER"
// (the buffer passes to it) and frees the safestring shell.
void nl_send_page(nl_state *state, smt_thread *thread, safestring *page);

// The leading decimal number of a posted text, clamped to the int range
// (0 for none or no digits).
int nl_parse_int(const char *text);
// A "return" value that may be sent back to the browser: "/" and a local
// path (no "//", scheme, backslash or control character).
int nl_local_path(const char *text);

// Server-wide AJAX switch (setting "ui:ajax"); on by default.
void ajax_set_enabled(int on);
int ajax_enabled();
// The web texts' UTF-8 mode (off: texts are ISO-8859-1); off by default.
void web_texts_set_utf8(int on);
int web_texts_utf8();

// Browser id of a User-Agent text (none = 3).
int browser_id(const char *user_agent);

int browser_supports_list_height(int id);
int browser_supports_max_height(int id);
int browser_is_msie4(int id);
int browser_is_msie(int id);
int browser_is_old_opera(int id);
int browser_has_css_hover(int id);
// 1 for ids 1 and 10, 2 for 3, 4 and 40, else 0 (no accesskey attribute).
int browser_access_key_mode(int id);
int browser_inline_key_buttons(int id);
int browser_skips_download_cache_headers(int id);
// AJAX switched on and the browser can use it.
int ajax_usable(int id);
int browser_body_visible(int id);
int browser_gecko_or_generic(int id);

// Web application dispatch, the HTTP side: the alias table that
// "WSX_INSTALL" fills, the lookup of the agent for a URL, and the symbol
// blocks of "WSX_REQBIN".
#pragma once

#include "server/platform/jx_strtab.h"
#include "server/web/http_cgi.h"
#include "server/web/http_request.h"

#include <string>

// Largest symbol block: its size travels in 16 bits.
constexpr std::size_t HTTP_SYMBOL_BLOCK_MAX = 65535;

// The alias table: keys "host:path" (host "<any>" for every host, the
// path without its leading "/" unless it is "/", lower case), values the
// agent names; each host also enters its name alone with an empty value.
const jx_strtab *http_wsx_aliases();
void http_wsx_install(const char *virtual_host, const char *path, const char *agent_name);
void http_wsx_cancel(const char *virtual_host, const char *path);
void http_wsx_free();

// The largest request body an agent takes (0: the server's own bound),
// set by the agent when it starts.  The HTTP agent refuses a longer one
// (413) as soon as the request's header says its length, unread.
void http_wsx_set_max_body(const char *agent_name, std::size_t bytes);
// The bound of the agent a decoded URL path reaches through the base
// host's aliases, or 0.
std::size_t http_wsx_max_body(const char *url);

// Whether an agent takes a request body now, asked as soon as the request's
// header gives its length, before any of it is read.  length is the body's;
// held the bytes of the agent's bodies taken before and not answered yet
// (still coming in, or waiting for the agent's reply); peer the client's
// address as text.  None takes the body; a text is the agent's answer, sent
// at once in the body's place, which is then dropped as it arrives, unread
// (the reply text as the agent's WSX_OK would carry it: a header block and
// the body; it must stay valid until the next call).  An agent refuses here
// what it would only answer "busy" once the body was in.  On the kernel's
// thread, so it must not wait; set by the agent when it starts (none:
// removed).
using http_wsx_admission = const char *(*)(std::size_t length, std::size_t held, const char *peer);
void http_wsx_set_admission(const char *agent_name, http_wsx_admission admits);
// The HTTP agent's side: a body of the given length for the agent a
// decoded URL path reaches.  None when it is taken: counted among the
// agent's held bytes under *agent (none for a path that reaches no agent)
// until http_wsx_release; else the agent's answer.
const char *http_wsx_admit(const char *url, std::size_t length, const char *peer, const char **agent);
void http_wsx_release(const char *agent, std::size_t length);
// Bytes of the agent's bodies held (taken and not released).
std::size_t http_wsx_held(const char *agent_name);

// The agent that serves the request's URL (setting the path info and the
// file name), or none.  Installed as the request module's finder.
const char *http_find_wsx_agent(http_context *context);

// name=value texts, each with its NUL, and a closing NUL.  0, or -1 when
// the block would pass HTTP_SYMBOL_BLOCK_MAX bytes.
int http_symbol_block(const http_env &entries, std::string *block);

// The request's environment block for its web application (script path
// empty, script name the URL, plus USER_AGENT and COOKIE).  Form fields are
// the first to be left out when the block would not fit.  0 or -1.
int http_wsx_environment(http_context *context, std::string *block);
// Every entry of the host's configuration as "section:key=value".  0 or -1.
int http_wsx_config_block(const http_context *context, std::string *block);

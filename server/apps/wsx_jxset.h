// The configuration application: a configuration pool per browser session
// and the frame around the configuration pages.
#pragma once

// 0 when the agent exists afterwards, -1 when the kernel refuses it.
int wsx_jxset_init();

// The pool of the navigator's session (it exists while the navigator does).
struct cfg_pool;
struct navigator_object;
cfg_pool *jxset_session_pool(navigator_object *navigator);

// Job function: tells every desktop client that the configuration changed.
int client_cfg_notify(const char *argument, int job_nr);

// The configuration application: a configuration pool per browser session
// and the frame around the configuration pages.
#pragma once

// 0 when the agent exists afterwards, -1 when the kernel refuses it.
int wsx_jxset_init();

// The pool of the navigator's session (it exists while the navigator does).
struct cfg_pool;
struct navigator_object;
cfg_pool *jxset_session_pool(navigator_object *navigator);

// The report of an inconsistent pool (its ok flag is 0), added to the
// registry: where the error was found, two downloads of the pool for
// analysis and the button that empties the pool and goes to "top".
struct visual_registry;
void jxset_integrity_report(visual_registry *registry, navigator_object *navigator, cfg_pool *pool);

// Job function: tells every desktop client that the configuration changed.
int client_cfg_notify(const char *argument, int job_nr);

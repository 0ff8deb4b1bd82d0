// The objects of one run of the daemon, shared by the subsystems that serve
// it: the daemon's start-up makes them and its shutdown frees them; none
// exist outside that time.  Code that needs one reads it here rather than
// from the shell that owns the run.
#pragma once

struct billpool_manager;
struct cfgpool_manager;
struct hashtab;
struct session_manager;
struct user_manager;

// The configuration pools ("local" and the ones loaded or read since).
extern cfgpool_manager *cfg_pools;
// The bill pools ("local").
extern billpool_manager *bill_pools;
// The web sessions and the users they log in as.
extern session_manager *web_sessions;
extern user_manager *web_users;
// Named RPC methods (key_value_gen), filled by the RPC agent.
extern hashtab *rpc_methods;
// The open databases by name (a db_manager): closed by the shutdown.
extern hashtab *databases;

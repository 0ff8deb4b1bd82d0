// The objects of one run of the daemon, shared by the subsystems that serve
// it: the daemon's start-up makes them and its shutdown frees them; none
// exist outside that time.  Code that needs one reads it here rather than
// from the shell that owns the run.  The run's pools, web sessions and users
// are kept the same way beside their types (cfgpool_manager.h,
// billpool_manager.h, session_manager.h, user_manager.h).
#pragma once

struct hashtab;

// Named RPC methods (key_value_gen), filled by the RPC agent.
extern hashtab *rpc_methods;
// The open databases by name (a db_manager): closed by the shutdown.
extern hashtab *databases;

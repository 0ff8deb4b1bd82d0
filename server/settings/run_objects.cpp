#include "server/settings/run_objects.h"

cfgpool_manager *cfg_pools = nullptr;
billpool_manager *bill_pools = nullptr;
session_manager *web_sessions = nullptr;
user_manager *web_users = nullptr;
hashtab *rpc_methods = nullptr;
hashtab *databases = nullptr;

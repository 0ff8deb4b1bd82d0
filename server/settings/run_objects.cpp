/*
 * Holds the run's shared table pointers, null until they are set.
 */
#include "server/settings/run_objects.h"

hashtab *rpc_methods = nullptr;
hashtab *databases = nullptr;

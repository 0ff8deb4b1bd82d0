#include "server/base/test_hooks.h"

// The shipped body: no hook is ever set.  Alone in its file, so that a
// program linked with jx_test_hooks never takes this one as well.
const char *test_hook_value(test_hook)
{
    return nullptr;
}

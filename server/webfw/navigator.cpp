#include "server/webfw/navigator.h"

#include "server/base/variables.h"
#include "server/platform/jx_mem.h"

navigator_object *navigator_new()
{
    navigator_object *navigator = jx_new(navigator_object);
    navigator->vars = variables_new();
    return navigator;
}

void navigator_free(navigator_object *navigator)
{
    if (!navigator)
        return;
    variables_free(navigator->vars);
    jx_free(navigator);
}

#include "server/webfw/visual_registry.h"

#include "server/platform/jx_assert.h"

namespace
{
localizer *toolkit_texts = nullptr;
}

void visual_registry_set_localizer(localizer *loc)
{
    JX_ASSERT(!toolkit_texts);
    toolkit_texts = loc;
}

localizer *visual_registry_localizer()
{
    return toolkit_texts;
}

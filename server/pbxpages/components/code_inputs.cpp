/*
 * Connects a four-character input to a stored code: code_get supplies what is shown, and
 * checked_code_set filters what is posted before code_set stores it.
 */
#include "server/pbxpages/components/code_inputs.h"

#include <cstring>

#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/webfw/visual_input.h"

namespace
{

// What code_get shows for a set code; posted back unchanged it keeps it.
constexpr const char *kMask = "****";

bool all_of(const char *text, const char *allowed)
{
    for (const char *c = text; *c; ++c)
        if (!std::strchr(allowed, *c))
            return false;
    return true;
}

} // namespace

int code_text_storable(const char *text)
{
    if (!text)
        return 0;
    const std::size_t length = std::strlen(text);
    if (length == 0 || all_of(text, "-"))
        return 1;
    // "12" passes and "12345" or "12a" does not; a text made up entirely of dashes was already
    // accepted above.
    return length <= 4 && all_of(text, "0123456789") ? 1 : 0;
}

void checked_code_set(void *binding, const void *value, int size)
{
    const char *text = size == 4 && value ? static_cast<const char *>(value) : nullptr;
    // The mask has to be caught before the storable test, which would reject it and raise an error
    // for an untouched field. A null value or a size other than 4 is dropped silently too.
    if (!text || std::strcmp(text, kMask) == 0)
        return;
    if (!code_text_storable(text)) {
        editor_kit::input_error("text_code_refused", nullptr);
        return;
    }
    code_set(binding, text, size);
}

visual_object *code_input(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int index)
{
    // No character filter: a filtered "12a" would silently become "0012".
    return editor_kit::param_input(registry, "inputelement", pool, ogrp, ugrp, index, 0, checked_code_set,
                                   code_get, 4, 4);
}

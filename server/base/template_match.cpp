/*
 * Two cursors walk template and text together: equal characters advance both, and a brace collects
 * a name, then the text up to the character after the closing brace. "{VMAJ}.{VMIN}" over "4.12"
 * reports VMAJ as 4 and VMIN as 12, and returns 2.
 */
#include "server/base/template_match.h"

#include "server/base/safestring.h"
#include "server/platform/jx_assert.h"

int template_match(const char *tmpl, const char *text, template_match_callback callback, void *user_data)
{
    JX_ASSERT(tmpl && text);
    safestring *name = safestring_new(32, 32);
    safestring *value = safestring_new(128, 32);
    int count = 0;
    const char *t = tmpl;
    const char *x = text;
    while (*t && *x) {
        if (*t == *x) {
            ++t;
            ++x;
            continue;
        }
        if (*t != '{') {
            count = -1;
            break;
        }
        safestring_clear(name);
        ++t;
        while (*t && *t != '}')
            safestring_append_char(name, *t++);
        if (!*t) {
            count = -2;
            break;
        }
        ++t;
        // The value runs to the template's next literal, or to the end of
        // the text when the placeholder ends the template.
        safestring_clear(value);
        while (*x && (*t == 0 || *x != *t))
            safestring_append_char(value, *x++);
        // Both buffers are reused for the next placeholder, so the callback must copy what it
        // keeps. Calls already made stand even if the walk later fails.
        if (callback)
            callback(safestring_cstr(name), safestring_cstr(value), user_data);
        ++count;
    }
    safestring_free(name);
    safestring_free(value);
    return count;
}

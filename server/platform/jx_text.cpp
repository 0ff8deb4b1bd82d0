/*
 * Folds case by arithmetic on the ASCII letters alone, so other bytes stay as they are and the
 * locale plays no part.
 */
#include "server/platform/jx_text.h"

namespace
{
inline unsigned char lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}
inline unsigned char upper(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? c - 32 : c;
}
} // namespace

char *jx_strlwc(char *text)
{
    if (text)
        for (char *p = text; *p; ++p)
            *p = static_cast<char>(lower(static_cast<unsigned char>(*p)));
    return text;
}

char *jx_strupc(char *text)
{
    if (text)
        for (char *p = text; *p; ++p)
            *p = static_cast<char>(upper(static_cast<unsigned char>(*p)));
    return text;
}

int jx_lexncmp(const char *a, const char *b, std::size_t count)
{
    // Null sorts first even when count is 0; two nulls are equal.
    if (!a || !b)
        return a ? 1 : (b ? -1 : 0);
    for (std::size_t i = 0; i < count; ++i) {
        int ca = lower(static_cast<unsigned char>(a[i]));
        int cb = lower(static_cast<unsigned char>(b[i]));
        // Stopping at a shared zero byte keeps both reads inside their texts.
        if (ca != cb || ca == 0)
            return ca - cb;
    }
    return 0;
}

int jx_lexcmp(const char *a, const char *b)
{
    // The largest size_t means no limit.
    return jx_lexncmp(a, b, static_cast<std::size_t>(-1));
}

/*
 * Walks through a text by writing a 0 at the next separator and undoing that cut on the following
 * call. position carries the state: one of the two negative marks, or the index of the byte now
 * cut, whose old value is in saved. The text is borrowed, so it must stay in place until
 * safetoken_free.
 */
#include "server/base/safetoken.h"

#include <cstring>

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

namespace
{

constexpr std::int32_t before_first = -2;
constexpr std::int32_t after_last = -1;

} // namespace

safetoken *safetoken_new(char *text, std::int32_t length, const char *separator)
{
    // An empty separator would yield empty tokens forever.
    JX_ASSERT(text && separator && *separator && length >= 0);
    safetoken *t = jx_new(safetoken);
    t->text = text;
    t->length = length;
    t->position = before_first;
    t->separator = separator;
    t->separator_length = static_cast<std::int32_t>(std::strlen(separator));
    return t;
}

safetoken *safetoken_new_text(char *text, const char *separator)
{
    JX_ASSERT(text);
    return safetoken_new(text, static_cast<std::int32_t>(std::strlen(text)), separator);
}

safetoken *safetoken_new_str(char *text, const char *separator)
{
    return safetoken_new_text(text, separator);
}

safetoken *safetoken_new_ss(safestring *s, const char *separator)
{
    JX_ASSERT(s);
    return safetoken_new(s->buffer, static_cast<std::int32_t>(s->length), separator);
}

char *safetoken_next(safetoken *t)
{
    JX_ASSERT(t);
    bool first = false;
    if (t->position == before_first) {
        t->position = 0;
        first = true;
    }
    if (t->position == after_last)
        return nullptr;
    // Reached just for an empty text, which gives no token, because a cut lies below length.
    if (t->position >= t->length) {
        t->position = after_last;
        return nullptr;
    }
    if (!first) {
        // The previous token loses its end here: after the second call on a,b,c the first token
        // reads a,b. Use or copy a token before asking for the next.
        t->text[t->position] = t->saved;
        t->position += t->separator_length;
    }
    char *start = t->text + t->position;
    for (std::int32_t at = t->position; at + t->separator_length <= t->length; ++at) {
        if (std::memcmp(t->text + at, t->separator, t->separator_length) == 0) {
            t->saved = t->text[at];
            t->text[at] = 0;
            t->position = at;
            return start;
        }
    }
    // The last token is not cut, so it runs on to the 0 byte that must already end the text.
    t->position = after_last;
    return start;
}

void safetoken_free(safetoken *t)
{
    JX_ASSERT(t);
    // At either mark no cut is open: none was made yet, or safetoken_next has already undone it.
    if (t->position != after_last && t->position != before_first)
        t->text[t->position] = t->saved;
    jx_free(t);
}

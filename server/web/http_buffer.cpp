#include "server/web/http_buffer.h"

#include "server/platform/jx_mem.h"

#include <algorithm>
#include <cstring>

bool http_buffer_reserve(http_buffer *buffer, std::size_t length, std::size_t limit)
{
    if (length > limit)
        return false;
    if (buffer->data && length <= buffer->size)
        return true;
    std::size_t size = std::max(HTTP_BUFFER_START, buffer->size);
    while (size < length)
        size *= 2;
    size = std::min(size, limit);
    const bool fresh = !buffer->data;
    auto *data = static_cast<char *>(jx_realloc(buffer->data, size + 1));
    if (fresh)
        data[0] = '\0';
    data[size] = '\0';
    buffer->data = data;
    buffer->size = size;
    return true;
}

void http_buffer_shrink(http_buffer *buffer, std::size_t keep)
{
    if (!buffer->data)
        return;
    if (keep == 0) {
        http_buffer_free(buffer);
        return;
    }
    keep = std::min(keep, buffer->size);
    std::size_t size = std::max(HTTP_BUFFER_START, keep);
    if (size < buffer->size) {
        buffer->data = static_cast<char *>(jx_realloc(buffer->data, size + 1));
        buffer->size = size;
    }
    buffer->data[keep] = '\0';
}

void http_buffer_free(http_buffer *buffer)
{
    jx_free(buffer->data);
    buffer->data = nullptr;
    buffer->size = 0;
}

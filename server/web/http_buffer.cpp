/*
 * Hands out request buffers that double up to a limit, shrink after a request, and pass through a
 * small stack of start-size blocks instead of the allocator.
 */
#include "server/web/http_buffer.h"

#include "server/platform/jx_mem.h"

#include <algorithm>
#include <cstring>

namespace
{

// Start-size buffers of requests that ended, kept for the next requests:
// every request takes one and gives it back (the event thread's only).
constexpr std::size_t kSpareBuffers = 8;
char *spare_buffers[kSpareBuffers];
std::size_t spare_count = 0;

} // namespace

bool http_buffer_reserve(http_buffer *buffer, std::size_t length, std::size_t limit)
{
    // A spare has exactly the start size, so a smaller limit rules it out.
    if (!buffer->data && spare_count && length <= HTTP_BUFFER_START && HTTP_BUFFER_START <= limit) {
        buffer->data = spare_buffers[--spare_count];
        buffer->data[0] = '\0';
        buffer->data[HTTP_BUFFER_START] = '\0';
        buffer->size = HTTP_BUFFER_START;
        return true;
    }
    if (length > limit)
        return false;
    if (buffer->data && length <= buffer->size)
        return true;
    std::size_t size = std::max(HTTP_BUFFER_START, buffer->size);
    while (size < length)
        size *= 2;
    // Length 9000 with limit 10000 doubles 4096 to 16384, then is cut to 10000; this never falls
    // below length, which was checked against limit above.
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
    // Only ever shrinks: keeping 5000 of 16384 leaves 5000, while a buffer a low limit held under
    // the start size stays as it is.
    if (size < buffer->size) {
        buffer->data = static_cast<char *>(jx_realloc(buffer->data, size + 1));
        buffer->size = size;
    }
    buffer->data[keep] = '\0';
}

void http_buffer_free(http_buffer *buffer)
{
    // With tracked allocation (-M) nothing is kept past its request.
    if (buffer->data && buffer->size == HTTP_BUFFER_START && spare_count < kSpareBuffers &&
        !jx_mem_tracking())
        spare_buffers[spare_count++] = buffer->data;
    else
        jx_free(buffer->data);
    // Cleared because the block may now belong to the spares, and reserve takes null as a new
    // buffer.
    buffer->data = nullptr;
    buffer->size = 0;
}

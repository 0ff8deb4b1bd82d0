// A connection's request buffer, sized to what it holds.  A connection that
// waits for its next request holds none; the first bytes of a request get a
// few kilobytes, which grow (doubling) as more arrive, up to the
// connection's limit; once the request is answered the buffer goes back to
// the start size, or away, so that one large request leaves no large
// buffer behind.  The byte after the last one reserved is always there for
// a terminating zero.  Bytes past what the owner wrote are not cleared (a
// whole buffer zero-filled for every request cost more than parsing it):
// the owner ends what it holds with a zero, and the buffer keeps that zero
// where it moves or grows.
#pragma once

#include <cstddef>

struct http_buffer {
    char *data = nullptr;
    std::size_t size = 0; // bytes usable, not counting the terminating zero
};

// Bytes a buffer starts with.
constexpr std::size_t HTTP_BUFFER_START = 4096;

// Makes room for at least length bytes plus the terminating zero; bytes
// already held (and the zero after them) keep their place.  A new buffer
// starts as the empty text.  False when length exceeds limit (the buffer
// is then unchanged).
bool http_buffer_reserve(http_buffer *buffer, std::size_t length, std::size_t limit);

// Keeps the first keep bytes (a pipelined next request): the buffer shrinks
// to the start size when they fit it, or to their own size; with nothing
// to keep it is released.  The byte after those kept is zero.
void http_buffer_shrink(http_buffer *buffer, std::size_t keep);

void http_buffer_free(http_buffer *buffer);

// Tracked allocator.  Every block carries a small header; with tracking on
// (the daemon's -M) the header records the source module and line and the
// block is linked into a list that jx_mem_report_leaks prints.  Without
// tracking the blocks are plain heap blocks with the same header, so both
// modes can free each other's blocks.  Allocation failure is fatal.
#pragma once

#include <cstddef>
#include <cstdio>

void *jx_mem_alloc_at(std::size_t size, const char *file, unsigned line);
void *jx_mem_realloc_at(void *block, std::size_t size, const char *file, unsigned line);
char *jx_mem_strdup_at(const char *text, const char *file, unsigned line);
char *jx_mem_strndup_at(const char *text, std::size_t count, const char *file, unsigned line);
void jx_mem_free_at(void *block, const char *file, unsigned line);

// Switch tracking on or off; only blocks allocated while it is on are listed,
// and only those of the thread that switched it on (the event thread): a
// worker's blocks are its own.  Any thread may free any block.
void jx_mem_set_tracking(bool on);
// A block handed to work that may outlive the run (a job a stop leaves to
// its worker) leaves the list, and comes back when the work hands it back
// to the tracking thread: what the run's end lists is the run's own.
void jx_mem_untrack(void *block);
void jx_mem_track(void *block);
bool jx_mem_tracking();
// Number of tracked blocks and their total size.
std::size_t jx_mem_tracked_blocks();
std::size_t jx_mem_tracked_bytes();
// Lists every tracked block still allocated ("file:line size") and returns
// how many there were.
std::size_t jx_mem_report_leaks(std::FILE *out);

// The server's heap settings, set once at start-up before any thread runs
// (the daemon and the test hosts that stand in for it).
void jx_mem_server_settings();
// Gives the heap's free pages back to the system.  The heap keeps what a
// burst of large requests used (the settings above); call it once such a
// burst is over, never in a request's path: it walks the whole heap under
// its lock (milliseconds).
void jx_mem_give_back();

// Zero-filled allocation of the given number of bytes.
void *jx_mem_calloc_at(std::size_t size, const char *file, unsigned line);

#define jx_alloc(size) jx_mem_alloc_at((size), __FILE__, __LINE__)
#define jx_calloc(size) jx_mem_calloc_at((size), __FILE__, __LINE__)
#define jx_realloc(block, size) jx_mem_realloc_at((block), (size), __FILE__, __LINE__)
#define jx_strdup(text) jx_mem_strdup_at((text), __FILE__, __LINE__)
#define jx_strndup(text, n) jx_mem_strndup_at((text), (n), __FILE__, __LINE__)
#define jx_free(block) jx_mem_free_at((block), __FILE__, __LINE__)

// Typed helper for records: zero-filled storage for one T (trivial types).
#define jx_new(T) static_cast<T *>(jx_mem_calloc_at(sizeof(T), __FILE__, __LINE__))

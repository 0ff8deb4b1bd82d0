#include "server/platform/jx_mem.h"

#include "server/platform/jx_assert.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace
{

constexpr std::uint32_t kMagicLive = 0x4a584d42; // block in use
constexpr std::uint32_t kMagicDead = 0x64656164; // block freed

struct alignas(std::max_align_t) block_header {
    block_header *prev;
    block_header *next;
    const char *file;
    std::size_t size;
    std::uint32_t line;
    std::uint32_t magic;
    bool tracked;
    std::uint8_t size_class; // room for size_class * kClassBytes bytes; 0: a block of its own size
};

// Small blocks come in classes of kClassBytes; the server's thread keeps up
// to kKeptPerClass freed blocks of each class for its next allocations (a
// request's texts are allocated and freed again for every request), where
// the heap's own cache holds only a few of a size.  Only the thread that
// took the server's settings keeps blocks, so no lock is needed; any thread
// may free a block another took.
constexpr std::size_t kClassBytes = 16;
constexpr std::size_t kClasses = 16; // blocks up to 256 bytes
constexpr std::size_t kKeptPerClass = 16;
struct kept_blocks {
    block_header *head = nullptr;
    std::size_t count = 0;
};
kept_blocks g_kept[kClasses + 1];
__attribute__((tls_model("initial-exec"))) thread_local bool t_keeps_blocks = false;

std::uint8_t class_of(std::size_t size)
{
    return size <= kClasses * kClassBytes
               ? static_cast<std::uint8_t>(size ? (size + kClassBytes - 1) / kClassBytes : 1)
               : 0;
}

std::size_t room_of(std::size_t size, std::uint8_t size_class)
{
    return size_class ? size_class * kClassBytes : size;
}

// A kept block's bytes may not be touched until it is taken again.
void poison(block_header *h)
{
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(h + 1, room_of(0, h->size_class));
#else
    (void)h;
#endif
}

void unpoison(block_header *h)
{
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(h + 1, room_of(0, h->size_class));
#else
    (void)h;
#endif
}

// Tracking covers the thread that switched it on (the server's event
// thread): what a worker allocates is the worker's, and a job a stop
// leaves to its worker may still hold it when the run's leaks are listed.
// The list has a lock all the same, taken for tracked blocks only, so that
// a tracked block freed elsewhere never races the list's walk.
std::atomic<bool> g_tracking{false};
thread_local char t_marker;
std::atomic<const char *> g_tracker{nullptr};
std::mutex g_list_lock;
block_header g_list{&g_list, &g_list, nullptr, 0, 0, kMagicLive, false, 0};
std::size_t g_blocks = 0;
std::size_t g_bytes = 0;

bool this_thread_tracks()
{
    return g_tracking.load(std::memory_order_relaxed) &&
           g_tracker.load(std::memory_order_relaxed) == &t_marker;
}

void link_block(block_header *h)
{
    h->tracked = this_thread_tracks();
    h->prev = h->next = nullptr;
    if (!h->tracked)
        return;
    const std::lock_guard<std::mutex> hold(g_list_lock);
    h->next = &g_list;
    h->prev = g_list.prev;
    g_list.prev->next = h;
    g_list.prev = h;
    ++g_blocks;
    g_bytes += h->size;
}

void unlink_block(block_header *h)
{
    if (!h->tracked)
        return;
    const std::lock_guard<std::mutex> hold(g_list_lock);
    h->prev->next = h->next;
    h->next->prev = h->prev;
    h->prev = h->next = nullptr;
    h->tracked = false;
    --g_blocks;
    g_bytes -= h->size;
}

block_header *header_of(void *block, const char *file, unsigned line)
{
    auto *h = static_cast<block_header *>(block) - 1;
    if (h->magic != kMagicLive)
        jx_assert_fail(jx_module_name(file), line);
    return h;
}

} // namespace

void *jx_mem_alloc_at(std::size_t size, const char *file, unsigned line)
{
    const std::uint8_t size_class = class_of(size);
    block_header *h = nullptr;
    if (size_class && t_keeps_blocks && g_kept[size_class].head) {
        kept_blocks &kept = g_kept[size_class];
        h = kept.head;
        unpoison(h);
        kept.head = h->next;
        --kept.count;
    } else {
        h = static_cast<block_header *>(std::malloc(sizeof(block_header) + room_of(size, size_class)));
        if (!h)
            jx_assert_fail(jx_module_name(file), line);
        h->size_class = size_class;
    }
    h->file = file;
    h->line = line;
    h->size = size;
    h->magic = kMagicLive;
    link_block(h);
    return h + 1;
}

void *jx_mem_calloc_at(std::size_t size, const char *file, unsigned line)
{
    void *p = jx_mem_alloc_at(size, file, line);
    std::memset(p, 0, size);
    return p;
}

void *jx_mem_realloc_at(void *block, std::size_t size, const char *file, unsigned line)
{
    if (!block)
        return jx_mem_alloc_at(size, file, line);
    block_header *h = header_of(block, file, line);
    unlink_block(h);
    const std::uint8_t size_class = class_of(size);
    auto *n = static_cast<block_header *>(std::realloc(h, sizeof(block_header) + room_of(size, size_class)));
    if (!n)
        jx_assert_fail(jx_module_name(file), line);
    n->size_class = size_class;
    n->file = file;
    n->line = line;
    n->size = size;
    link_block(n);
    return n + 1;
}

char *jx_mem_strdup_at(const char *text, const char *file, unsigned line)
{
    if (!text)
        return nullptr;
    return jx_mem_strndup_at(text, std::strlen(text), file, line);
}

char *jx_mem_strndup_at(const char *text, std::size_t count, const char *file, unsigned line)
{
    if (!text)
        return nullptr;
    std::size_t n = strnlen(text, count);
    auto *p = static_cast<char *>(jx_mem_alloc_at(n + 1, file, line));
    std::memcpy(p, text, n);
    p[n] = 0;
    return p;
}

void jx_mem_free_at(void *block, const char *file, unsigned line)
{
    if (!block)
        return;
    block_header *h = header_of(block, file, line);
    unlink_block(h);
    h->magic = kMagicDead;
    if (h->size_class && t_keeps_blocks && g_kept[h->size_class].count < kKeptPerClass) {
        kept_blocks &kept = g_kept[h->size_class];
        h->next = kept.head;
        kept.head = h;
        ++kept.count;
        poison(h);
        return;
    }
    std::free(h);
}

namespace
{

// Whether the environment gives the C library a bound of heap arenas:
// MALLOC_ARENA_MAX, or glibc.malloc.arena_max in GLIBC_TUNABLES.
bool arena_bound_given()
{
    const char *bound = std::getenv("MALLOC_ARENA_MAX");
    if (bound && *bound)
        return true;
    // GLIBC_TUNABLES="name=value:name=value"
    const char *tunables = std::getenv("GLIBC_TUNABLES");
    std::string_view rest = tunables ? tunables : "";
    while (!rest.empty()) {
        const std::size_t end = rest.find(':');
        const std::string_view item = rest.substr(0, end);
        if (item.starts_with("glibc.malloc.arena_max=") && item.size() > sizeof "glibc.malloc.arena_max=" - 1)
            return true;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

} // namespace

void jx_mem_server_settings()
{
    t_keeps_blocks = true;
    // A reply page (hundreds of KB up to megabytes) and the element tree
    // behind it are built and freed once per request.  Both come from the
    // heap, which keeps up to 64 MB free for the next one: a page in a
    // mapping of its own, or a heap trimmed after each, was faulted in
    // again page by page on every request (two thousand faults, most of
    // a large page's time).  Only a block beyond 32 MB gets a mapping.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    // No fast bins: a page's element tree is hundreds of thousands of small
    // blocks between larger texts, and freeing it merged the fast bins again
    // and again (a fifth of a large page's time); the per-thread cache still
    // serves the small blocks that come and go.
    mallopt(M_MXFAST, 0);
    // One arena for every thread: the heap trim returns the free pages
    // of the main heap whole, but of a thread's arena only those inside
    // it, never its top, so what a worker's large bodies took stayed with
    // the worker.  The workers' blocks are few and short-lived, and the
    // per-thread cache serves the small ones without the heap's lock.
    // A bound the environment gives the C library wins: the library has
    // read it at the start, and this call would replace it.
    if (!arena_bound_given())
        mallopt(M_ARENA_MAX, 1);
}

void jx_mem_give_back()
{
    malloc_trim(0);
}

void jx_mem_untrack(void *block)
{
    if (block)
        unlink_block(header_of(block, __FILE__, __LINE__));
}

void jx_mem_track(void *block)
{
    if (!block)
        return;
    block_header *h = header_of(block, __FILE__, __LINE__);
    if (!h->tracked)
        link_block(h);
}

void jx_mem_set_tracking(bool on)
{
    if (on)
        g_tracker.store(&t_marker, std::memory_order_relaxed);
    g_tracking.store(on, std::memory_order_relaxed);
}
bool jx_mem_tracking()
{
    return g_tracking.load(std::memory_order_relaxed);
}
std::size_t jx_mem_tracked_blocks()
{
    const std::lock_guard<std::mutex> hold(g_list_lock);
    return g_blocks;
}
std::size_t jx_mem_tracked_bytes()
{
    const std::lock_guard<std::mutex> hold(g_list_lock);
    return g_bytes;
}

std::size_t jx_mem_report_leaks(std::FILE *out)
{
    const std::lock_guard<std::mutex> hold(g_list_lock);
    std::size_t count = 0;
    for (block_header *h = g_list.next; h != &g_list; h = h->next) {
        std::fprintf(out, "%s:%u %zu\n", jx_module_name(h->file), h->line, h->size);
        ++count;
    }
    return count;
}

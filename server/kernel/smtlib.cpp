#include "server/kernel/smtlib.h"

#include "server/base/test_hooks.h"
#include "server/kernel/exdr.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_path.h"
#include "server/platform/jx_symtab.h"
#include "server/platform/jx_text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

int smt_error = SMT_NOERRORS;

int dialog_next_event = SMT_NULL_EVENT;
int dialog_external_event = SMT_NULL_EVENT;
bool dialog_exception_raised = false;
int dialog_exception_event = SMT_NULL_EVENT;
bool dialog_io_completed = true;

// What smt_declare builds for an agent; the agent owns it.
struct smt_dialog_store {
    smt_dialog_tables tables;
    std::vector<smt_module> functions;
    std::vector<const char *> names;
    // An agent of smt_declare_handler: its handler, thread start and the
    // names of its events.
    smt_handler handler = nullptr;
    smt_module start = nullptr;
    std::vector<std::string> event_names;
    std::vector<const char *> event_name_ptrs;
};

// An agent's methods by event name: every event delivered looks its method
// up here.  Names are matched without regard to case; an event's name
// travels upper-cased with its hash (smt_send_event), so the index holds the
// names upper-cased and a delivered event is looked up by the hash it
// brings: a probe or two and one compare, no hashing per delivery.  Open
// addressing, at most half full; methods are rarely destroyed, and then
// the index is made again.
struct smt_method_index {
    struct slot {
        std::uint32_t hash = 0;
        smt_method *method = nullptr; // none: free
        std::string key;              // the upper-cased name
    };
    std::vector<slot> slots;
    std::size_t used = 0;
};

namespace
{

constexpr std::size_t kKeyMax = 1024;
constexpr int kShutdownPriority = 255;

// ------------------------------------------------------------ kernel state

bool g_ready = false;
jx_symtab *g_dict = nullptr;
// Queues by ident: every event sent looks its queue up.
std::unordered_map<std::uint32_t, smt_queue *> g_queues;
smt_agent *g_agents_head = nullptr;
smt_agent *g_agents_tail = nullptr;
smt_queue *g_free_queues = nullptr; // queues without agent
smt_thread g_active;                // sentinel of the active list
long g_thread_count = 0;
long g_queue_counter = 0; // survives a restart: numbering goes on
smt_qid g_console{0, 0};
smt_qid g_timer{0, 0};
std::vector<void (*)()> g_term_hooks;
// The agent a thread was last made for: a server makes its connections'
// threads one after another for the same agent, named by the same text.
smt_agent *g_last_thread_agent = nullptr;
// The name of every unnamed thread (never freed).
char g_no_name[] = "";

std::uint64_t g_sends = 0; // events queued so far, never reset
long g_timed_total = 0;    // events with a timeout, in all queues

// Queues that got events since their last delivery, oldest first: the
// delivery pass looks only at these, not at every queue of every agent.
smt_queue *g_ready_head = nullptr;
smt_queue *g_ready_tail = nullptr;
std::vector<smt_queue *> g_batch; // the ready queues of one pass
std::uint32_t g_agent_tally = 0;

// Signal state.  The handler only stores into these; the main loop reads
// them.  Alarm and shutdown are kept apart so a later SIGALRM can never
// cancel a requested shutdown.
static_assert(std::atomic<long>::is_always_lock_free);
std::atomic<int> g_alarm_pending{0};
std::atomic<int> g_shutdown_kind{0};   // 0, 1 SIGINT, 2 SIGTERM, 5 program request
std::atomic<int> g_shutdown_signal{0}; // SIGINT/SIGTERM since the last pass
std::atomic<long> g_first_signal{0};   // time of the first unanswered SIGINT/SIGTERM

// The thread that runs the kernel.  A process signal may be delivered to
// any thread that does not block it; the handler hands it on to this one,
// whose flags the kernel reads.
std::atomic<bool> g_kernel_thread_known{false};
pthread_t g_kernel_thread;

void set_kernel_thread()
{
    g_kernel_thread = pthread_self();
    g_kernel_thread_known = true;
}

// Made readable by the kernel's signal handler: the wait watches it, so a
// signal that comes between the last look at the flags and the wait ends
// the wait at once, without blocking the signals around it (two system
// calls a wait).  Made once and kept for the process's life: a handler
// that runs late never writes to a number closed and taken by a file.
int g_wake_fd = -1;

void wake_kernel()
{
    if (g_wake_fd < 0)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(g_wake_fd, &one, sizeof one);
}
int smt_idle_wait_default_fn(int timeout_ms)
{
    return smt_idle_wait_default(timeout_ms);
}
smt_idle_fn g_idle = smt_idle_wait_default_fn;

// Crash record: what runs now, for the report after SIGSEGV.
struct crash_record {
    const char *agent;
    const char *state;
    const char *event;
    const char *module;
    const char *step; // a text that stays (a literal): set many times a turn
};
crash_record g_crash{"", "", "", "", ""};

// The running thread's turn.
enum class pause_request { none, recycle, wait };
pause_request g_pause = pause_request::none;
// State popped by smt_dialog_return during the running list, else -1.
int g_return_state = -1;
smt_thread *g_running = nullptr;
bool g_running_destroyed = false;

bool not_ready()
{
    if (g_ready)
        return false;
    smt_error = SMT_NOTREADY;
    return true;
}

// ------------------------------------------------------------------- keys

char g_key[kKeyMax + 1];

// Keys are built by plain copying: every event looks up at least one, so
// no formatting pass.  Agent and event names are matched case-blind.
class key_builder
{
  public:
    key_builder &put(const char *text, bool lower)
    {
        for (; *text; ++text) {
            JX_ASSERT(m_len < kKeyMax);
            char c = *text;
            if (lower && c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
            g_key[m_len++] = c;
        }
        return *this;
    }
    const char *done()
    {
        g_key[m_len] = '\0';
        return g_key;
    }

  private:
    std::size_t m_len = 0;
};

const char *agent_key(const char *agent)
{
    return key_builder().put("s~", false).put(agent, true).done();
}
const char *thread_key(const char *agent, const char *thread)
{
    return key_builder()
        .put("s~", false)
        .put(agent, true)
        .put("~", false)
        .put(thread ? thread : "", true)
        .done();
}

// ------------------------------------------------------------ list helpers

template <class T> void push_front(T *&head, T *item)
{
    item->prev = nullptr;
    item->next = head;
    if (head)
        head->prev = item;
    head = item;
}

template <class T> void unlink(T *&head, T *item)
{
    if (item->prev)
        item->prev->next = item->next;
    else if (head == item)
        head = item->next;
    if (item->next)
        item->next->prev = item->prev;
    item->prev = item->next = nullptr;
}

void event_append(smt_queue *q, smt_event *e)
{
    e->queue = q;
    e->next = nullptr;
    e->prev = q->events_tail;
    if (q->events_tail)
        q->events_tail->next = e;
    else
        q->events_head = e;
    q->events_tail = e;
    if (!q->unexamined)
        q->unexamined = e;
}

void event_unlink(smt_queue *q, smt_event *e)
{
    if (q->unexamined == e)
        q->unexamined = e->next;
    if (e->priority != 0 && e->priority == q->top_priority && --q->top_count == 0)
        q->top_stale = true;
    if (e->prev)
        e->prev->next = e->next;
    else
        q->events_head = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        q->events_tail = e->prev;
    e->prev = e->next = nullptr;
    e->queue = nullptr;
}

void ready_list(smt_queue *q)
{
    if (q->ready_listed)
        return;
    q->ready_listed = true;
    q->ready_next = nullptr;
    q->ready_prev = g_ready_tail;
    if (g_ready_tail)
        g_ready_tail->ready_next = q;
    else
        g_ready_head = q;
    g_ready_tail = q;
}

void ready_unlist(smt_queue *q)
{
    if (!q->ready_listed)
        return;
    if (q->ready_prev)
        q->ready_prev->ready_next = q->ready_next;
    else
        g_ready_head = q->ready_next;
    if (q->ready_next)
        q->ready_next->ready_prev = q->ready_prev;
    else
        g_ready_tail = q->ready_prev;
    q->ready_prev = q->ready_next = nullptr;
    q->ready_listed = false;
}

void active_init()
{
    g_active.active_next = g_active.active_prev = &g_active;
}

void active_remove(smt_thread *t)
{
    t->active_prev->active_next = t->active_next;
    t->active_next->active_prev = t->active_prev;
    t->active_next = t->active_prev = t;
}

void active_insert_before(smt_thread *at, smt_thread *t)
{
    t->active_next = at;
    t->active_prev = at->active_prev;
    at->active_prev->active_next = t;
    at->active_prev = t;
}

smt_agent *agent_of(const smt_thread *t)
{
    return t->queue->agent;
}

// ------------------------------------------------------------ event blocks

// A request sends some ten events, each a small block the heap would take
// and give back again.  Blocks of events up to kEventBlock bytes all have
// that size and are kept for the next events, up to kEventBlocksKept of
// them (16 KB: a burst's blocks beyond that go back to the heap at once).
// The oldest kept block is taken first, and a kept block is poisoned for
// the address sanitizer: a stale pointer to an event just destroyed finds
// its block poisoned for the next few dozen events, as it would in the
// sanitizer's own quarantine.
#if defined(__SANITIZE_ADDRESS__)
#define SMT_POISON(block, size) ASAN_POISON_MEMORY_REGION(block, size)
#define SMT_UNPOISON(block, size) ASAN_UNPOISON_MEMORY_REGION(block, size)
#else
#define SMT_POISON(block, size) ((void)(block), (void)(size))
#define SMT_UNPOISON(block, size) ((void)(block), (void)(size))
#endif
constexpr std::size_t kEventBlock = 256;
constexpr std::size_t kEventBlocksKept = 64;
// A ring: g_event_blocks_held blocks from g_event_blocks_first on.
std::array<void *, kEventBlocksKept> g_event_blocks{};
std::size_t g_event_blocks_first = 0;
std::size_t g_event_blocks_held = 0;

void *event_block(std::size_t size)
{
    if (size > kEventBlock)
        return jx_alloc(size);
    if (g_event_blocks_held == 0)
        return jx_alloc(kEventBlock);
    void *block = g_event_blocks[g_event_blocks_first];
    g_event_blocks_first = (g_event_blocks_first + 1) % kEventBlocksKept;
    --g_event_blocks_held;
    SMT_UNPOISON(block, kEventBlock);
    return block;
}

void keep_event_block(void *block, std::size_t size)
{
    if (size > kEventBlock || !g_ready || g_event_blocks_held >= kEventBlocksKept) {
        jx_free(block);
        return;
    }
    SMT_POISON(block, kEventBlock);
    g_event_blocks[(g_event_blocks_first + g_event_blocks_held) % kEventBlocksKept] = block;
    ++g_event_blocks_held;
}

void free_event_blocks()
{
    while (g_event_blocks_held > 0) {
        void *block = g_event_blocks[g_event_blocks_first];
        g_event_blocks_first = (g_event_blocks_first + 1) % kEventBlocksKept;
        --g_event_blocks_held;
        SMT_UNPOISON(block, kEventBlock);
        jx_free(block);
    }
    g_event_blocks_first = 0;
}

// ------------------------------------------------------------------ events

// Takes the event (or the oldest) out of its queue, keeping the counts.
smt_event *take_out(smt_queue *q, smt_event *e)
{
    if (!e)
        e = q->events_head;
    if (!e) {
        smt_error = SMT_QUEUEISEMPTY;
        return nullptr;
    }
    JX_ASSERT(e->queue == q);
    if (e->timeout) {
        --q->timed_events;
        --g_timed_total;
    }
    --q->cur_events;
    event_unlink(q, e);
    return e;
}

void send_reply(const smt_event *e, const char *reply)
{
    if (reply && e->sender.ident)
        smt_send_event(&e->sender, nullptr, reply, nullptr, 0, nullptr, nullptr, nullptr, 0);
}

// The event a thread of the agent takes next: highest method priority, the
// oldest among equals.  Undeclared events are reported and rejected, events
// declared as dropped are accepted and freed.  Each event is looked up once,
// when it is first examined; the queue keeps its top priority, so that a
// long queue of equal events is not searched through on every turn.
// FNV-1a over an upper-cased event name; smt_send_event computes the same
// as it copies the name.
constexpr std::uint32_t kNameHashBasis = 2166136261u;
constexpr std::uint32_t kNameHashPrime = 16777619u;
std::uint32_t name_hash_step(std::uint32_t hash, char c)
{
    return (hash ^ static_cast<unsigned char>(c)) * kNameHashPrime;
}
std::uint32_t name_hash(std::string_view upper_name)
{
    std::uint32_t hash = kNameHashBasis;
    for (char c : upper_name)
        hash = name_hash_step(hash, c);
    return hash;
}

// The method of an upper-cased event name and its hash.
smt_method *indexed_method(const smt_agent *agent, const char *upper_name, std::uint32_t hash)
{
    const smt_method_index *index = agent->method_index;
    if (!index || index->slots.empty())
        return nullptr;
    const std::size_t mask = index->slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const smt_method_index::slot &s = index->slots[at];
        if (!s.method)
            return nullptr;
        if (s.hash == hash && std::strcmp(s.key.c_str(), upper_name) == 0)
            return s.method;
    }
}

void index_method(smt_method_index *index, std::string key, smt_method *method)
{
    if (2 * (index->used + 1) > index->slots.size()) {
        std::vector<smt_method_index::slot> old = std::move(index->slots);
        index->slots.assign(std::max<std::size_t>(16, 2 * old.size()), {});
        index->used = 0;
        for (smt_method_index::slot &s : old)
            if (s.method)
                index_method(index, std::move(s.key), s.method);
    }
    const std::uint32_t hash = name_hash(key);
    const std::size_t mask = index->slots.size() - 1;
    std::size_t at = hash & mask;
    while (index->slots[at].method)
        at = (at + 1) & mask;
    index->slots[at] = {hash, method, std::move(key)};
    ++index->used;
}

std::string upper_name(const char *name)
{
    std::string key(name);
    jx_strupc(key.data());
    return key;
}

smt_method *indexed_method(const smt_agent *agent, const char *name)
{
    const std::string key = upper_name(name);
    return indexed_method(agent, key.c_str(), name_hash(key));
}

smt_event *choose_event(smt_queue *q, smt_agent *agent)
{
    while (smt_event *e = q->unexamined) {
        q->unexamined = e->next;
        smt_method *method = indexed_method(agent, e->name, e->name_hash);
        if (!method) {
            smt_send_text(&g_console, "ERROR", "Event %s not declared by %s", e->name, agent->name);
            smt_reject_event(q, e);
            continue;
        }
        if (method->event_number == SMT_DROP_EVENT) {
            smt_destroy_event(smt_accept_event(q, e));
            continue;
        }
        e->priority = method->priority;
        e->event_number = method->event_number;
        if (q->top_stale)
            continue; // counted below
        if (q->top_count == 0 || e->priority > q->top_priority) {
            q->top_priority = e->priority;
            q->top_count = 1;
        } else if (e->priority == q->top_priority)
            ++q->top_count;
    }
    if (q->top_stale || q->top_count == 0) {
        q->top_stale = false;
        q->top_count = 0;
        for (smt_event *e = q->events_head; e; e = e->next) {
            if (q->top_count == 0 || e->priority > q->top_priority) {
                q->top_priority = e->priority;
                q->top_count = 1;
            } else if (e->priority == q->top_priority)
                ++q->top_count;
        }
    }
    for (smt_event *e = q->events_head; e; e = e->next)
        if (e->priority == q->top_priority)
            return e;
    return nullptr;
}

void destroy_queue_events(smt_queue *q)
{
    while (q->events_head)
        smt_destroy_event(take_out(q, nullptr));
}

// A thread that waits gives up its current event and leaves the active list.
void thread_wait(smt_thread *t, std::int16_t state)
{
    if (t->event) {
        smt_destroy_event(t->event);
        t->event = nullptr;
    }
    t->thread_state = state;
    active_remove(t);
    // Events that came while it ran are delivered by the next pass.
    if (t->queue->cur_events > 0)
        ready_list(t->queue);
}

const char *name_or_number(const char *const *names, int count, int index)
{
    static char buffer[16];
    if (names && index >= 0 && index < count)
        return names[index];
    std::snprintf(buffer, sizeof buffer, "%d", index);
    return buffer;
}

void set_crash_step(const char *text)
{
    g_crash.step = text ? text : "";
}

// --------------------------------------------------------------- signals

void write_text(int fd, const char *text)
{
    if (!text)
        return;
    std::size_t n = std::strlen(text);
    while (n > 0) {
        ssize_t w = write(fd, text, n);
        if (w <= 0)
            return;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

// The console's buffered lines are what explains a crash: written out if
// the stream is free; a thread that holds it is never waited for.
void flush_console_at_crash()
{
    if (ftrylockfile(stdout) != 0)
        return;
    fflush_unlocked(stdout);
    funlockfile(stdout);
}

void on_signal(int sig)
{
    int saved_errno = errno;
    if (sig == SIGSEGV) {
        flush_console_at_crash();
        write_text(STDERR_FILENO, "Fatal error in application - aborted\n");
        write_text(STDERR_FILENO, "Abort at ");
        write_text(STDERR_FILENO, g_crash.agent);
        write_text(STDERR_FILENO, ":");
        write_text(STDERR_FILENO, g_crash.module);
        write_text(STDERR_FILENO, ":");
        write_text(STDERR_FILENO, g_crash.step);
        write_text(STDERR_FILENO, " (");
        write_text(STDERR_FILENO, g_crash.state);
        write_text(STDERR_FILENO, ", ");
        write_text(STDERR_FILENO, g_crash.event);
        write_text(STDERR_FILENO, ")\n");
        std::abort();
    }
    if (g_kernel_thread_known && !pthread_equal(pthread_self(), g_kernel_thread)) {
        pthread_kill(g_kernel_thread, sig);
        errno = saved_errno;
        return;
    }
    if (sig == SIGALRM) {
        g_first_signal = 0;
        g_alarm_pending = 1;
        wake_kernel();
        errno = saved_errno;
        return;
    }
    long now = static_cast<long>(time(nullptr));
    long first = g_first_signal;
    if (first == 0)
        g_first_signal = now;
    else if (now - first > 2) {
        flush_console_at_crash();
        write_text(STDOUT_FILENO, "Application looping - aborted\n");
        std::abort();
    }
    g_shutdown_kind = sig == SIGINT ? 1 : 2;
    g_shutdown_signal = 1;
    wake_kernel();
    errno = saved_errno;
}

void install_handlers()
{
    struct sigaction sa {
    };
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGALRM, SIGSEGV})
        sigaction(sig, &sa, nullptr);
    struct sigaction ignore {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    // A file grown past the size limit is a failed write (EFBIG) that the
    // writer reports, not the end of the server.
    sigaction(SIGXFSZ, &ignore, nullptr);
}

void kernel_signals(sigset_t *set)
{
    sigemptyset(set);
    for (int sig : {SIGINT, SIGTERM, SIGALRM})
        sigaddset(set, sig);
}

void at_exit_term()
{
    if (g_ready)
        smt_term();
}

// Milliseconds until the earliest event timeout expires (an event expires
// once the clock's whole seconds pass its timeout), -1 when none.
int next_timeout_ms()
{
    if (g_shutdown_kind || g_timed_total == 0)
        return -1;
    std::time_t earliest = 0;
    for (smt_agent *a = g_agents_head; a; a = a->next)
        for (smt_queue *q = a->queues; q; q = q->next)
            if (q->timed_events > 0)
                for (smt_event *e = q->events_head; e; e = e->next)
                    if (e->timeout && (!earliest || e->timeout < earliest))
                        earliest = e->timeout;
    if (!earliest)
        return -1;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    long long due_ms = (static_cast<long long>(earliest) + 1) * 1000;
    long long now_ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    long long wait = due_ms - now_ms + 1;
    if (wait < 0)
        return 0;
    return wait > 1000000 ? 1000000 : static_cast<int>(wait);
}

} // namespace

// ================================================================= errors

int smt_shutdown_requested()
{
    return g_shutdown_kind != 0 ? 1 : 0;
}

const char *smt_error_text(int code)
{
    static const char *const texts[] = {
        "No errors",
        "Event already declared",
        "Agent had internal error",
        "Method already declared",
        "Unknown event name",
        "Unknown method name",
        "Event queue not defined",
        "Unknown semaphore name",
        "Agent not defined",
        "Thread not declared",
        "SMT API not initialised",
        "Not enough heap memory left",
        "Event queue is empty",
        "Event queue is full",
        "Semaphore already declared",
        "Agent already declared",
        "Agent not initialised",
        "Thread already declared",
        "Too many threads",
    };
    if (code < 0 || code >= static_cast<int>(sizeof texts / sizeof texts[0]))
        return "";
    return texts[code];
}

// ================================================================= agents

smt_agent *smt_declare_agent(const char *name)
{
    if (not_ready())
        return nullptr;
    JX_ASSERT(name);
    const char *key = agent_key(name);
    if (jx_symtab_lookup(g_dict, key)) {
        smt_error = SMT_AGENTEXISTS;
        return nullptr;
    }
    auto *agent = jx_new(smt_agent);
    agent->name = jx_strdup(name);
    agent->priority = 100;
    agent->dialog.defaults_state = -1;
    agent->declared = ++g_agent_tally;
    agent->symbol = jx_symtab_insert(g_dict, key, agent);
    agent->next = nullptr;
    agent->prev = g_agents_tail;
    if (g_agents_tail)
        g_agents_tail->next = agent;
    else
        g_agents_head = agent;
    g_agents_tail = agent;
    return agent;
}

smt_agent *smt_lookup_agent(const char *name)
{
    if (not_ready())
        return nullptr;
    JX_ASSERT(name);
    jx_symbol *sym = jx_symtab_lookup(g_dict, agent_key(name));
    if (!sym) {
        smt_error = SMT_NOSUCHAGENT;
        return nullptr;
    }
    return static_cast<smt_agent *>(sym->data);
}

int smt_destroy_agent(smt_agent *agent)
{
    if (not_ready())
        return -1;
    if (!agent) {
        while (g_agents_head)
            smt_destroy_agent(g_agents_head);
        return 0;
    }
    while (agent->queues)
        smt_destroy_queue(agent->queues);
    while (agent->methods)
        smt_destroy_method(agent->methods);
    jx_symtab_delete(g_dict, agent->symbol);
    if (agent->prev)
        agent->prev->next = agent->next;
    else
        g_agents_head = agent->next;
    if (agent->next)
        agent->next->prev = agent->prev;
    else
        g_agents_tail = agent->prev;
    if (agent == g_last_thread_agent)
        g_last_thread_agent = nullptr;
    delete agent->store;
    delete agent->method_index;
    jx_free(agent->name);
    jx_free(agent);
    return 0;
}

// ================================================================ methods

smt_method *smt_declare_method(smt_agent *agent, const char *event_name, int event_number, int priority)
{
    if (not_ready())
        return nullptr;
    JX_ASSERT(agent && event_name);
    if (indexed_method(agent, event_name)) {
        smt_error = SMT_METHODEXISTS;
        return nullptr;
    }
    auto *method = jx_new(smt_method);
    method->agent = agent;
    method->name = jx_strdup(event_name);
    method->priority = priority ? priority : 100;
    method->event_number = static_cast<std::int16_t>(event_number);
    if (!agent->method_index)
        agent->method_index = new smt_method_index;
    index_method(agent->method_index, upper_name(event_name), method);
    push_front(agent->methods, method);
    return method;
}

smt_method *smt_lookup_method(smt_agent *agent, const char *event_name)
{
    if (not_ready())
        return nullptr;
    JX_ASSERT(agent && event_name);
    smt_method *method = indexed_method(agent, event_name);
    if (!method)
        smt_error = SMT_NOSUCHMETHOD;
    return method;
}

int smt_destroy_method(smt_method *method)
{
    if (not_ready())
        return -1;
    JX_ASSERT(method);
    unlink(method->agent->methods, method);
    if (smt_method_index *index = method->agent->method_index) {
        index->slots.clear();
        index->used = 0;
        for (smt_method *m = method->agent->methods; m; m = m->next)
            index_method(index, upper_name(m->name), m);
    }
    jx_free(method->name);
    jx_free(method);
    return 0;
}

// ================================================================= queues

smt_queue *smt_create_queue(smt_agent *agent, int max_events)
{
    if (not_ready())
        return nullptr;
    ++g_queue_counter;
    auto *q = jx_new(smt_queue);
    q->agent = agent;
    q->qid = smt_qid{0, static_cast<std::uint32_t>(g_queue_counter)};
    q->max_events = max_events;
    g_queues[q->qid.ident] = q;
    push_front(agent ? agent->queues : g_free_queues, q);
    return q;
}

smt_queue *smt_lookup_queue(const smt_qid *qid)
{
    if (not_ready())
        return nullptr;
    JX_ASSERT(qid);
    auto found = qid->ident ? g_queues.find(qid->ident) : g_queues.end();
    if (found == g_queues.end()) {
        smt_error = SMT_NOSUCHQUEUE;
        return nullptr;
    }
    return found->second;
}

int smt_destroy_queue(smt_queue *q)
{
    if (not_ready())
        return -1;
    JX_ASSERT(q);
    destroy_queue_events(q);
    while (q->threads)
        smt_destroy_thread(q->threads, 0);
    ready_unlist(q);
    g_queues.erase(q->qid.ident);
    unlink(q->agent ? q->agent->queues : g_free_queues, q);
    jx_free(q);
    return 0;
}

// ================================================================ threads

namespace
{
smt_agent *agent_for_thread(const char *agent_name)
{
    if (g_last_thread_agent && std::strcmp(g_last_thread_agent->name, agent_name) == 0)
        return g_last_thread_agent;
    smt_agent *agent = smt_lookup_agent(agent_name);
    if (agent)
        g_last_thread_agent = agent;
    return agent;
}
} // namespace

namespace
{
smt_thread *create_thread(const char *agent_name, const char *thread_name, bool listed)
{
    if (not_ready())
        return nullptr;
    JX_ASSERT(agent_name);
    smt_agent *agent = agent_for_thread(agent_name);
    if (!agent)
        return nullptr;
    if (agent->max_threads && agent->cur_threads >= agent->max_threads) {
        smt_error = SMT_TOOMANYTHREADS;
        return nullptr;
    }
    if (!agent->dialog.initialise) {
        smt_error = SMT_AGENTNOTREADY;
        return nullptr;
    }
    if (!thread_name)
        thread_name = "";
    if (*thread_name && jx_symtab_lookup(g_dict, thread_key(agent->name, thread_name))) {
        smt_error = SMT_THREADEXISTS;
        return nullptr;
    }
    smt_queue *q = smt_create_queue(agent, 0);
    if (!q)
        return nullptr;

    auto *t = jx_new(smt_thread);
    t->symbol = listed ? jx_symtab_insert(g_dict, thread_key(agent->name, thread_name), t) : nullptr;
    push_front(q->threads, t);
    if (agent->context_size)
        t->context = jx_calloc(agent->context_size);
    if (agent->stack_size)
        t->event_stack = static_cast<std::uint16_t *>(jx_calloc(agent->stack_size * sizeof(std::uint16_t)));
    t->name = *thread_name ? jx_strdup(thread_name) : g_no_name;
    t->queue = q;
    t->id = agent->thread_tally++;
    t->active_next = t->active_prev = t;
    t->event = nullptr;
    ++g_thread_count;
    if (++agent->cur_threads > agent->top_threads)
        agent->top_threads = agent->cur_threads;

    t->dialog_state = -1;
    t->the_event = SMT_NULL_EVENT;
    t->next_event = SMT_NULL_EVENT;
    t->external_event = SMT_NULL_EVENT;
    t->action = 0;
    smt_activate_thread(t);
    return t;
}
} // namespace

smt_thread *smt_create_thread(const char *agent_name, const char *thread_name)
{
    return create_thread(agent_name, thread_name, true);
}

smt_thread *smt_create_unlisted_thread(const char *agent_name)
{
    return create_thread(agent_name, "", false);
}

smt_thread *smt_lookup_thread(const char *agent_name, const char *thread_name)
{
    if (not_ready())
        return nullptr;
    JX_ASSERT(agent_name && thread_name);
    jx_symbol *sym = jx_symtab_lookup(g_dict, thread_key(agent_name, thread_name));
    if (!sym) {
        smt_error = SMT_NOSUCHTHREAD;
        return nullptr;
    }
    return static_cast<smt_thread *>(sym->data)->queue->threads;
}

smt_qid smt_agent_queue(const char *agent_name)
{
    smt_thread *thread = smt_lookup_thread(agent_name, "");
    return thread ? thread->queue->qid : smt_qid{0, 0};
}

int smt_destroy_thread(smt_thread *t, int cleanup)
{
    if (not_ready())
        return -1;
    JX_ASSERT(t);
    smt_queue *q = t->queue;
    smt_agent *agent = q->agent;
    if (t == g_running)
        g_running_destroyed = true;
    if (t->symbol)
        jx_symtab_delete(g_dict, t->symbol);
    if (t->event)
        smt_destroy_event(t->event);
    active_remove(t);
    unlink(q->threads, t);
    jx_free(t->context);
    jx_free(t->event_stack);
    if (t->name != g_no_name)
        jx_free(t->name);
    jx_free(t);
    if (cleanup && !q->threads)
        smt_destroy_queue(q);
    if (agent) {
        JX_ASSERT(agent->cur_threads > 0);
        --agent->cur_threads;
    }
    --g_thread_count;
    return 0;
}

// ================================================================= events

int smt_send_event(const smt_qid *to, const smt_qid *from, const char *name, const void *body,
                   std::uint32_t body_size, const char *accept_event, const char *reject_event,
                   const char *expire_event, std::uint16_t timeout)
{
    JX_ASSERT(body || body_size == 0);
    auto copy = [](unsigned char *out, const void *context, std::uint32_t size) {
        std::memcpy(out, context, size);
    };
    return smt_send_event_with(to, from, name, body_size, copy, body, accept_event, reject_event,
                               expire_event, timeout);
}

namespace
{
// Queues an event named by name, or by made (a name made once) when name is
// none.
int queue_event(const smt_qid *to, const smt_qid *from, const char *name, const smt_event_name *made,
                std::uint32_t body_size, smt_body_writer write_body, const void *context,
                const char *accept_event, const char *reject_event, const char *expire_event,
                std::uint16_t timeout)
{
    if (not_ready())
        return -1;
    JX_ASSERT(made || (name && *name));
    JX_ASSERT(write_body || body_size == 0);
    if (!to || to->ident == 0)
        return 0;
    if (!from || from->ident == 0)
        accept_event = reject_event = expire_event = nullptr;
    smt_queue *q = smt_lookup_queue(to);
    if (!q)
        return -1;
    if (q->max_events && q->cur_events >= q->max_events) {
        smt_error = SMT_QUEUEISFULL;
        return -1;
    }
    auto text_size = [](const char *text) { return text ? std::strlen(text) + 1 : 0; };
    const std::size_t name_size = made ? made->length + 1 : text_size(name);
    std::size_t size = sizeof(smt_event) + name_size + body_size + text_size(accept_event) +
                       text_size(reject_event) + text_size(expire_event);
    // Only the event's own fields need clearing: the rest is copied over.
    auto *e = static_cast<smt_event *>(event_block(size));
    std::memset(static_cast<void *>(e), 0, sizeof(smt_event));
    char *tail = reinterpret_cast<char *>(e + 1);
    // Event names travel upper-cased, copied and upper-cased in one pass.
    auto put_text = [&tail](const char *text) -> char * {
        if (!text)
            return nullptr;
        char *copy = tail;
        for (char c; (c = *text++) != '\0';)
            *tail++ = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        *tail++ = '\0';
        return copy;
    };
    e->size = size;
    e->priority = 0;
    e->sender = from ? *from : smt_qid{0, 0};
    e->body_size = body_size;
    e->timeout = timeout ? std::time(nullptr) + timeout : 0;
    // The name's hash comes with its copy, for the receiver's method look-up.
    e->name = tail;
    if (made) {
        std::memcpy(tail, made->text, name_size);
        tail += name_size;
        e->name_hash = made->hash;
    } else {
        std::uint32_t hash = kNameHashBasis;
        for (char c; (c = *name++) != '\0';) {
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
            hash = name_hash_step(hash, c);
            *tail++ = c;
        }
        *tail++ = '\0';
        e->name_hash = hash;
    }
    if (body_size) {
        e->body = reinterpret_cast<unsigned char *>(tail);
        write_body(e->body, context, body_size);
        tail += body_size;
    }
    e->accept_event = put_text(accept_event);
    e->reject_event = put_text(reject_event);
    e->expire_event = put_text(expire_event);
    e->serial = ++g_sends;
    event_append(q, e);
    ++q->cur_events;
    if (e->timeout) {
        ++q->timed_events;
        ++g_timed_total;
    }
    ready_list(q);
    return 0;
}
} // namespace

std::uint64_t smt_events_sent()
{
    return g_sends;
}

int smt_send_event_with(const smt_qid *to, const smt_qid *from, const char *name, std::uint32_t body_size,
                        smt_body_writer write_body, const void *context, const char *accept_event,
                        const char *reject_event, const char *expire_event, std::uint16_t timeout)
{
    return queue_event(to, from, name, nullptr, body_size, write_body, context, accept_event, reject_event,
                       expire_event, timeout);
}

int smt_send_named(const smt_qid *to, const smt_qid *from, const smt_event_name &name,
                   std::uint32_t body_size, smt_body_writer write_body, const void *context,
                   const char *accept_event, const char *reject_event, const char *expire_event,
                   std::uint16_t timeout)
{
    return queue_event(to, from, nullptr, &name, body_size, write_body, context, accept_event, reject_event,
                       expire_event, timeout);
}

smt_event_name smt_event_name_of(const char *name)
{
    JX_ASSERT(name && *name);
    // Made once per sender and kept for the process: the set's texts never move.
    static std::unordered_set<std::string> made;
    const std::string &text = *made.insert(upper_name(name)).first;
    return {text.c_str(), static_cast<std::uint32_t>(text.size()), name_hash(text)};
}

int smt_send_text(const smt_qid *to, const char *name, const char *format, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return smt_send_event(to, nullptr, name, text, static_cast<std::uint32_t>(std::strlen(text) + 1), nullptr,
                          nullptr, nullptr, 0);
}

int smt_send_system_error(const smt_qid *to)
{
    const char *text = std::strerror(errno);
    return smt_send_event(to, nullptr, "ERROR", text, static_cast<std::uint32_t>(std::strlen(text)), nullptr,
                          nullptr, nullptr, 0);
}

smt_event *smt_accept_event(smt_queue *q, smt_event *e)
{
    if (not_ready())
        return nullptr;
    JX_ASSERT(q);
    e = take_out(q, e);
    if (e)
        send_reply(e, e->accept_event);
    return e;
}

namespace
{
// Takes the event out of the queue, answers the sender with the named reply
// (none: no answer) and destroys it.
int remove_event(smt_queue *q, smt_event *e, char *smt_event::*reply)
{
    if (not_ready())
        return -1;
    JX_ASSERT(q);
    e = take_out(q, e);
    if (!e)
        return -1;
    if (reply)
        send_reply(e, e->*reply);
    smt_destroy_event(e);
    return 0;
}
} // namespace

int smt_reject_event(smt_queue *q, smt_event *e)
{
    return remove_event(q, e, &smt_event::reject_event);
}

int smt_expire_event(smt_queue *q, smt_event *e)
{
    return remove_event(q, e, &smt_event::expire_event);
}

int smt_discard_event(smt_queue *q, smt_event *e)
{
    return remove_event(q, e, nullptr);
}

smt_event *smt_next_event(smt_queue *q, smt_event *e)
{
    if (not_ready())
        return nullptr;
    JX_ASSERT(q);
    smt_event *next = e ? e->next : q->events_head;
    if (!next)
        smt_error = SMT_QUEUEISEMPTY;
    return next;
}

void smt_destroy_event(smt_event *e)
{
    if (e)
        keep_event_block(e, e->size);
}

int smt_expire_events(smt_queue *q)
{
    if (not_ready())
        return -1;
    JX_ASSERT(q);
    std::time_t now = std::time(nullptr);
    int count = 0;
    smt_event *next = nullptr;
    for (smt_event *e = q->events_head; e; e = next) {
        next = e->next;
        if (e->timeout && e->timeout < now) {
            smt_expire_event(q, e);
            ++count;
        }
    }
    return count;
}

int smt_dispatch_event(smt_queue *q, smt_thread *t)
{
    if (not_ready())
        return -1;
    JX_ASSERT(q && t);
    smt_event *e = choose_event(q, q->agent ? q->agent : agent_of(t));
    if (!e)
        return 0;
    t->external_event = e->event_number;
    if (t->thread_state == SMT_THREAD_WAITING)
        t->next_event = e->event_number;
    JX_ASSERT(!t->event);
    t->event = smt_accept_event(q, e);
    smt_activate_thread(t);
    return 1;
}

int smt_take_event(smt_queue *q, smt_thread *t)
{
    if (not_ready())
        return -1;
    JX_ASSERT(q && t);
    smt_event *e = choose_event(q, agent_of(t));
    if (!e)
        return 0;
    if (t->event)
        smt_destroy_event(t->event);
    t->next_event = e->event_number;
    // The running thread keeps its next event in the dialog variable until
    // its turn ends.
    if (t == g_running)
        dialog_next_event = e->event_number;
    t->event = smt_accept_event(q, e);
    return 1;
}

// ================================================================ dialogs

void smt_raise_exception(int event)
{
    dialog_exception_raised = true;
    dialog_exception_event = event;
}

void smt_wait_event()
{
    g_pause = pause_request::wait;
}

void smt_recycle_module(int flag)
{
    if (flag)
        g_pause = pause_request::recycle;
}

int smt_dialog_call(smt_thread *t)
{
    JX_ASSERT(t);
    const smt_agent *agent = agent_of(t);
    if (!t->event_stack || t->stack_depth >= static_cast<int>(agent->stack_size)) {
        const std::string line = "State " + std::to_string(t->dialog_state) + " - Dialog-Call overflow";
        jx_console_print(line.c_str());
        return -1;
    }
    t->event_stack[t->stack_depth++] = static_cast<std::uint16_t>(t->saved_state);
    return 0;
}

int smt_dialog_return(smt_thread *t, int return_event)
{
    JX_ASSERT(t);
    if (t->stack_depth <= 0) {
        const std::string line = "State " + std::to_string(t->dialog_state) + " - Dialog-Return underflow";
        jx_console_print(line.c_str());
        return -1;
    }
    g_return_state = t->event_stack[--t->stack_depth];
    dialog_next_event = return_event;
    return 0;
}

void smt_dialog_clear_stack(smt_thread *t)
{
    JX_ASSERT(t);
    t->stack_depth = 0;
}

void smt_set_step_name(const char *text)
{
    set_crash_step(text);
}

int smt_execute_thread(smt_thread *t)
{
    JX_ASSERT(t);
    smt_agent *agent = agent_of(t);
    const smt_dialog &d = agent->dialog;
    const int events = d.events;
    g_running = t;
    g_running_destroyed = false;

    dialog_next_event = t->next_event;
    dialog_external_event = t->external_event;

    if (t->dialog_state == -1) {
        g_crash.agent = agent->name;
        g_crash.state = "Initialising";
        g_crash.event = "(None)";
        g_crash.module = "Initialise-The-Thread";
        set_crash_step("");
        dialog_next_event = SMT_NULL_EVENT;
        JX_ASSERT(d.initialise);
        d.initialise(t);
        if (g_running_destroyed)
            return g_running = nullptr, 0;
        t->dialog_state = 0;
        if (dialog_next_event == SMT_NULL_EVENT) {
            thread_wait(t, SMT_THREAD_WAITING);
            t->next_event = static_cast<std::int16_t>(dialog_next_event);
            g_running = nullptr;
            return 0;
        }
    }

    while (true) {
        if (t->action == 0) {
            int event = dialog_next_event;
            if (event < 0 || event >= events) {
                smt_send_text(&g_console, "ERROR", "%s: state %s - event %s is out of range", agent->name,
                              name_or_number(d.state_name, d.states, t->dialog_state),
                              name_or_number(d.event_name, events, event));
                g_running = nullptr;
                return -1;
            }
            t->saved_state = t->dialog_state;
            t->the_event = static_cast<std::int16_t>(event);
            std::uint16_t action = d.action[t->dialog_state * events + event];
            if (action == 0 && d.defaults_state >= 0) {
                t->dialog_state = d.defaults_state;
                action = d.action[t->dialog_state * events + event];
            }
            if (action == 0) {
                smt_send_text(&g_console, "ERROR", "%s: state %s - event %s is not accepted", agent->name,
                              name_or_number(d.state_name, d.states, t->dialog_state),
                              name_or_number(d.event_name, events, event));
                g_running = nullptr;
                return -1;
            }
            t->action = action;
            dialog_next_event = SMT_NULL_EVENT;
            t->module_pos = d.action_offset[action];
        }

        dialog_exception_event = SMT_NULL_EVENT;
        dialog_exception_raised = false;
        dialog_io_completed = true;
        g_pause = pause_request::none;
        g_return_state = -1;
        g_crash.agent = agent->name;
        g_crash.state = name_or_number(d.state_name, d.states, t->dialog_state);
        g_crash.event = d.event_name ? d.event_name[t->the_event] : "";

        while (d.module_vector[t->module_pos] != SMT_END_OF_LIST) {
            std::uint16_t module = d.module_vector[t->module_pos];
            JX_ASSERT(module < d.modules);
            g_crash.module = d.module_name ? d.module_name[module] : "";
            g_crash.step = ""; // a module names its steps itself
            d.module[module](t);
            if (g_running_destroyed)
                return g_running = nullptr, 0;
            if (g_pause != pause_request::recycle)
                ++t->module_pos;
            if (dialog_exception_raised || g_pause != pause_request::none)
                break;
        }
        bool ended = d.module_vector[t->module_pos] == SMT_END_OF_LIST;

        if (dialog_exception_raised) {
            if (dialog_exception_event != SMT_NULL_EVENT)
                t->the_event = static_cast<std::int16_t>(dialog_exception_event);
            dialog_next_event = t->the_event;
            t->action = 0;
            if (t->dialog_state == d.defaults_state)
                t->dialog_state = t->saved_state;
            continue;
        }
        // A thread that ended itself goes at once, also when a signal came
        // during its turn: its modules may have freed its context, so it
        // must never take the "SHUTDOWN" that a deferred transition waits for.
        if (ended && dialog_next_event == SMT_TERMINATE_EVENT) {
            smt_destroy_thread(t, 1);
            g_running = nullptr;
            return 0;
        }
        if (g_shutdown_signal) {
            // Finish the list later: the transition waits for "SHUTDOWN".
            thread_wait(t, SMT_THREAD_WAITING);
            break;
        }
        if (ended) {
            if (g_return_state >= 0)
                t->dialog_state = static_cast<std::int16_t>(g_return_state);
            else
                t->dialog_state = d.next_state[t->dialog_state * events + t->the_event];
            g_return_state = -1;
            t->action = 0;
            if (t->dialog_state == d.defaults_state)
                t->dialog_state = t->saved_state;
            if (dialog_next_event == SMT_NULL_EVENT) {
                thread_wait(t, SMT_THREAD_WAITING);
                break;
            }
            continue;
        }
        if (g_pause == pause_request::wait)
            thread_wait(t, SMT_THREAD_PAUSED);
        break; // recycle: stays active in its place
    }
    t->next_event = static_cast<std::int16_t>(dialog_next_event);
    g_running = nullptr;
    return 0;
}

namespace
{

int lazy_result(long rc)
{
    if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        dialog_io_completed = false;
        smt_recycle_module(1);
    } else
        dialog_io_completed = true;
    return static_cast<int>(rc);
}

} // namespace

int smt_lazy_open(const char *path, int flags)
{
    int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0600);
    int saved = errno;
    lazy_result(fd);
    errno = saved;
    return fd;
}

int smt_lazy_open_resolved(const char *path, int flags)
{
    int fd = jx_path_open_resolved(path, flags | O_NONBLOCK, 0600);
    int saved = errno;
    lazy_result(fd);
    errno = saved;
    return fd;
}

long smt_lazy_read(int fd, void *buffer, std::size_t size)
{
    long rc = read(fd, buffer, size);
    int saved = errno;
    lazy_result(rc);
    errno = saved;
    return rc;
}

long smt_lazy_write(int fd, const void *data, std::size_t size)
{
    long rc = write(fd, data, size);
    int saved = errno;
    lazy_result(rc);
    errno = saved;
    return rc;
}

int smt_lazy_close(int fd)
{
    int rc = close(fd);
    int saved = errno;
    lazy_result(rc);
    errno = saved;
    return rc;
}

// ============================================================== scheduler

void *smt_test_record(test_hook hook, std::size_t size, const char *magic)
{
    const char *path = test_hook_value(hook);
    if (!path || !*path)
        return nullptr;
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    void *mapped = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0)
        mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED)
        return nullptr;
    std::memset(mapped, 0, size);
    std::memcpy(mapped, magic, 8);
    return mapped;
}

namespace
{

// The turns of smt_run in the file JX_TURN_HISTOGRAM names (see smtlib.h):
// mapped shared, so a reader sees the counts as they are without asking
// the server anything.  Programs without the test hooks measure nothing.
smt_turn_stats *open_turn_stats()
{
    return static_cast<smt_turn_stats *>(
        smt_test_record(test_hook::turn_histogram, sizeof(smt_turn_stats), "JXTURNS1"));
}

std::uint64_t monotonic_us()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// The sanitizers bring an allocator of their own: the C library's heap
// holds next to nothing, and its figures say nothing of the process.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SMT_FOREIGN_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define SMT_FOREIGN_HEAP 1
#endif
#endif

// Bytes resident but not in use by the heap: the free pages a burst left
// (and the program's code and stacks, which stay about the same).
std::size_t heap_unused_resident()
{
#ifdef SMT_FOREIGN_HEAP
    return 0;
#else
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[128];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = 0;
    unsigned long size = 0, resident = 0;
    if (std::sscanf(text, "%lu %lu", &size, &resident) != 2)
        return 0;
    const std::size_t bytes = resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const struct mallinfo2 heap = mallinfo2();
    const std::size_t used = heap.uordblks + heap.hblkhd;
    return bytes > used ? bytes - used : 0;
#endif
}

// The give-back thread (smt_give_backs).  Its own mutex guards only its
// stop; the counter is read from any thread.
struct give_back_state {
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    std::unique_ptr<std::thread> thread;
    pid_t owner = 0;
    std::size_t (*probe)() = nullptr;
    int period_ms = 0;
    std::atomic<std::uint64_t> runs{0};
};
give_back_state g_give_back;

void run_give_back(give_back_state *g, std::size_t (*probe)(), int period_ms)
{
    // At the event thread's priority, unlike the workers: the trim holds
    // each arena's lock while it runs, and a thread of lower priority
    // preempted there on a busy machine would hold up every allocation of
    // the event thread.  It costs a few milliseconds once per burst.
    // What stays resident after a give-back (code, stacks, pages a trim
    // cannot return) is the floor; only growth beyond it asks for one.
    std::size_t floor = probe();
    std::unique_lock hold(g->lock);
    while (!g->wake.wait_for(hold, std::chrono::milliseconds(period_ms), [g] { return g->stop; })) {
        hold.unlock();
        const std::size_t unused = probe();
        if (unused > floor + SMT_GIVE_BACK_BYTES) {
            jx_mem_give_back();
            g->runs.fetch_add(1, std::memory_order_relaxed);
            floor = probe();
        } else {
            floor = std::min(floor, unused);
        }
        hold.lock();
    }
}

void start_give_back()
{
    give_back_state &g = g_give_back;
    g.stop = false;
    g.owner = getpid();
    // The kernel's signals stay with the event thread: the new thread
    // starts with them blocked.
    sigset_t kernel, old;
    kernel_signals(&kernel);
    pthread_sigmask(SIG_BLOCK, &kernel, &old);
    try {
        g.thread = std::make_unique<std::thread>(run_give_back, &g, g.probe ? g.probe : heap_unused_resident,
                                                 g.period_ms > 0 ? g.period_ms : SMT_GIVE_BACK_MS);
    } catch (const std::system_error &) {
        // No thread to spare: the heap keeps what it has, as it would
        // without the give-back; nothing else depends on it.
        g.thread.reset();
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void stop_give_back()
{
    give_back_state &g = g_give_back;
    if (!g.thread)
        return;
    if (g.owner != getpid()) {
        // A forked child has no such thread, and its lock may be held by it.
        (void)g.thread.release();
        return;
    }
    {
        std::lock_guard hold(g.lock);
        g.stop = true;
    }
    g.wake.notify_one();
    g.thread->join();
    g.thread.reset();
}

void count_turn(smt_turn_stats *stats, std::uint64_t us)
{
    const int bucket = us == 0 ? 0 : std::min(64 - __builtin_clzll(us), SMT_TURN_BUCKETS - 1);
    ++stats->buckets[bucket];
    ++stats->turns;
    stats->longest_us = std::max(stats->longest_us, us);
}

} // namespace

int smt_init()
{
    if (g_ready)
        return 0;
    g_dict = jx_symtab_new();
    g_agents_head = g_agents_tail = nullptr;
    g_free_queues = nullptr;
    g_term_hooks.clear();
    active_init();
    g_ready_head = g_ready_tail = nullptr;
    g_timed_total = 0;
    g_thread_count = 0;
    g_alarm_pending = 0;
    g_shutdown_kind = 0;
    g_shutdown_signal = 0;
    g_first_signal = 0;
    set_kernel_thread();
    // A new kernel starts with no signal owed, as its flags say.
    if (g_wake_fd < 0)
        g_wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    else
        smt_drain_wake_fd();
    install_handlers();
    start_give_back();
    static bool exit_hook = false;
    if (!exit_hook) {
        std::atexit(at_exit_term);
        exit_hook = true;
    }
    g_ready = true;
    return 0;
}

int smt_term()
{
    if (not_ready())
        return -1;
    std::vector<void (*)()> hooks;
    hooks.swap(g_term_hooks);
    for (auto hook : hooks)
        hook();
    smt_destroy_agent(nullptr);
    while (g_free_queues)
        smt_destroy_queue(g_free_queues);
    jx_symtab_free(g_dict);
    g_dict = nullptr;
    g_queues.clear();
    free_event_blocks();
    active_init();
    g_kernel_thread_known = false;
    stop_give_back();
    g_ready = false;
    return 0;
}

void smt_activate_thread(smt_thread *t)
{
    JX_ASSERT(t);
    active_remove(t);
    // The list runs from the highest priority down, first come first among
    // equals: the place is after the last thread of at least this priority.
    // Searched from the end, past the few lower-priority threads, so that
    // many ready connections do not make each activation walk them all.
    int priority = agent_of(t)->priority;
    smt_thread *at = g_active.active_prev;
    while (at != &g_active && agent_of(at)->priority < priority)
        at = at->active_prev;
    active_insert_before(at->active_next, t);
    t->thread_state = SMT_THREAD_ACTIVE;
    ++agent_of(t)->switch_tally;
}

int smt_deliver_events()
{
    if (not_ready())
        return -1;
    if (g_alarm_pending.exchange(0)) {
        static const unsigned char nul = 0;
        smt_send_event(&g_timer, nullptr, "TIMER", &nul, 1, nullptr, nullptr, nullptr, 0);
    }
    int kind = g_shutdown_kind;
    if (kind) {
        for (smt_agent *a = g_agents_head; a; a = a->next)
            for (smt_queue *q = a->queues; q; q = q->next)
                if (!q->shutdown) {
                    q->shutdown = 1;
                    unsigned char reason[2];
                    exdr_write(reason, "w", kind);
                    smt_send_event(&q->qid, nullptr, "SHUTDOWN", reason, sizeof reason, nullptr, nullptr,
                                   nullptr, 0);
                }
    } else if (g_timed_total > 0) {
        for (smt_agent *a = g_agents_head; a; a = a->next)
            for (smt_queue *q = a->queues; q; q = q->next)
                if (q->timed_events > 0)
                    smt_expire_events(q);
    }
    // The queues that got events, in the kernel's delivery order: agents as
    // declared, each agent's newest queue first.  Queues listed during the
    // pass itself (replies, rejections) wait for the next one.
    g_batch.clear();
    while (smt_queue *q = g_ready_head) {
        ready_unlist(q);
        if (q->agent && q->cur_events > 0)
            g_batch.push_back(q);
    }
    if (g_batch.size() > 1)
        std::sort(g_batch.begin(), g_batch.end(), [](const smt_queue *a, const smt_queue *b) {
            if (a->agent->declared != b->agent->declared)
                return a->agent->declared < b->agent->declared;
            return a->qid.ident > b->qid.ident;
        });
    int delivered = 0;
    for (smt_queue *q : g_batch)
        for (smt_thread *t = q->threads; t; t = t->next)
            if (t->thread_state == SMT_THREAD_WAITING || t->thread_state == SMT_THREAD_PAUSED) {
                delivered += smt_dispatch_event(q, t);
                break;
            }
    g_shutdown_signal = 0;
    return delivered;
}

int smt_step()
{
    if (not_ready())
        return -1;
    smt_deliver_events();
    smt_thread *t = g_active.active_next;
    if (t == &g_active)
        return 0;
    if (smt_execute_thread(t) == -1)
        smt_destroy_thread(t, 0);
    return 1;
}

int smt_run()
{
    if (not_ready())
        return -1;
    set_kernel_thread();
    smt_turn_stats *turns = open_turn_stats();
    while (true) {
        // A busy loop never waits: the console's lines still go out in time.
        jx_console_flush_due();
        const std::uint64_t sends = g_sends;
        const std::uint64_t turn_start = turns ? monotonic_us() : 0;
        const int stepped = smt_step();
        if (stepped == 1 && turns)
            count_turn(turns, monotonic_us() - turn_start);
        if (stepped == 1)
            continue;
        // Events queued by the pass itself (replies, error texts, "SHUTDOWN"
        // to a busy queue) may be deliverable by the next one.
        if (g_sends != sends)
            continue;
        if (g_shutdown_kind)
            break;
        // A signal from here on makes the wake descriptor readable, and the
        // wait, which watches it, ends at once.
        int waited = 1;
        if (!g_alarm_pending && !g_shutdown_kind) {
            // The console's lines of this pass go out together, before the
            // wait; the wait ends in time for a count the console owes.
            jx_console_flush();
            int timeout = next_timeout_ms();
            const long due = jx_console_due_ms();
            if (due >= 0 && (timeout < 0 || due < timeout))
                timeout = static_cast<int>(due);
            waited = g_idle(timeout);
        }
        if (!waited)
            break;
    }
    if (turns)
        munmap(turns, sizeof *turns);
    return 0;
}

int smt_idle_wait_default(int timeout_ms)
{
    timespec ts{};
    if (timeout_ms >= 0) {
        ts.tv_sec = timeout_ms / 1000;
        ts.tv_nsec = (timeout_ms % 1000) * 1000000L;
    }
    pollfd wake{g_wake_fd, POLLIN, 0};
    if (ppoll(&wake, 1, timeout_ms >= 0 ? &ts : nullptr, nullptr) > 0)
        smt_drain_wake_fd();
    return 1;
}

smt_idle_fn smt_set_idle_hook(smt_idle_fn hook)
{
    smt_idle_fn previous = g_idle;
    g_idle = hook ? hook : smt_idle_wait_default_fn;
    return previous;
}

std::uint64_t smt_give_backs()
{
    return g_give_back.runs.load(std::memory_order_relaxed);
}

void smt_set_give_back_probe(std::size_t (*unused_resident)(), int period_ms)
{
    g_give_back.probe = unused_resident;
    g_give_back.period_ms = std::max(period_ms, 0);
}

int smt_wake_fd()
{
    return g_wake_fd;
}

void smt_drain_wake_fd()
{
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t n = read(g_wake_fd, &count, sizeof count);
}

void smt_request_shutdown()
{
    g_shutdown_kind = 5;
}

int smt_register_term_hook(void (*hook)())
{
    if (not_ready())
        return -1;
    JX_ASSERT(hook);
    for (auto h : g_term_hooks)
        if (h == hook)
            return 0;
    g_term_hooks.push_back(hook);
    return 0;
}

void smt_set_console_queue(const smt_qid *qid)
{
    g_console = qid ? *qid : smt_qid{0, 0};
}
void smt_set_timer_queue(const smt_qid *qid)
{
    g_timer = qid ? *qid : smt_qid{0, 0};
}

const char *smt_crash_report()
{
    static char report[1024];
    std::snprintf(report, sizeof report, "Abort at %s:%s:%s (%s, %s)", g_crash.agent, g_crash.module,
                  g_crash.step, g_crash.state, g_crash.event);
    return report;
}

bool smt_dialog_build(smt_dialog_tables *tables, int states, int events, int modules,
                      const std::vector<smt_dialog_row> &rows, int ignore_state, std::string *problem,
                      bool every_module_used)
{
    auto refuse = [problem](std::string why) {
        if (problem)
            *problem = std::move(why);
        return false;
    };
    smt_dialog_tables &t = *tables;
    const auto cells = static_cast<std::size_t>(states) * static_cast<std::size_t>(events);
    t.next_state.assign(cells, 0);
    t.action.assign(cells, 0);
    t.module_vector = {SMT_END_OF_LIST}; // action 0: not accepted
    t.action_offset = {0};
    t.other_action.assign(static_cast<std::size_t>(std::max(states, 0)), 0);
    std::vector<std::int16_t> other_next(t.other_action.size(), 0);
    auto add_action = [&t](const std::vector<int> &list) {
        t.action_offset.push_back(static_cast<std::uint16_t>(t.module_vector.size()));
        for (int module : list)
            t.module_vector.push_back(static_cast<std::uint16_t>(module));
        t.module_vector.push_back(SMT_END_OF_LIST);
        return static_cast<std::uint16_t>(t.action_offset.size() - 1);
    };
    std::vector<bool> used(static_cast<std::size_t>(std::max(modules, 0)), false);
    // The ignore state's cell comes last, as if written after every row.
    const smt_dialog_row ignore_row{ignore_state, {SMT_OTHER_EVENT}, SMT_SAME_STATE, {}};
    const std::size_t row_count = rows.size() + (ignore_state >= 0 ? 1 : 0);
    for (std::size_t r = 0; r < row_count; ++r) {
        const smt_dialog_row &row = r < rows.size() ? rows[r] : ignore_row;
        const std::string where = r < rows.size() ? "row " + std::to_string(r + 1) : "ignore state";
        if (row.state < 0 || row.state >= states)
            return refuse(where + ": state " + std::to_string(row.state) + " out of range");
        if (row.next != SMT_SAME_STATE && (row.next < 0 || row.next >= states))
            return refuse(where + ": next state " + std::to_string(row.next) + " out of range");
        for (int module : row.modules) {
            if (module < 0 || module >= modules)
                return refuse(where + ": module " + std::to_string(module) + " out of range");
            used[static_cast<std::size_t>(module)] = true;
        }
        const std::uint16_t action = add_action(row.modules);
        const auto next = static_cast<std::int16_t>(row.next == SMT_SAME_STATE ? row.state : row.next);
        for (int event : row.events) {
            if (event == SMT_OTHER_EVENT) {
                const auto state = static_cast<std::size_t>(row.state);
                if (t.other_action[state])
                    return refuse(where + ": state " + std::to_string(row.state) +
                                  " has an any-other-event row already");
                t.other_action[state] = action;
                other_next[state] = next;
                continue;
            }
            if (event < 0 || event >= events)
                return refuse(where + ": event " + std::to_string(event) + " out of range");
            const std::size_t cell = static_cast<std::size_t>(row.state) * events + event;
            if (t.action[cell])
                return refuse(where + ": state " + std::to_string(row.state) + ", event " +
                              std::to_string(event) + " has a row already");
            t.action[cell] = action;
            t.next_state[cell] = next;
        }
    }
    for (int module = 0; every_module_used && module < modules; ++module)
        if (!used[static_cast<std::size_t>(module)])
            return refuse("module " + std::to_string(module) + " is run by no row");
    // Listed events keep their cells; the rest of a state's cells take its
    // "any other event" cell.
    for (int state = 0; state < states; ++state) {
        const std::uint16_t other = t.other_action[static_cast<std::size_t>(state)];
        if (!other)
            continue;
        for (int event = 0; event < events; ++event) {
            const std::size_t cell = static_cast<std::size_t>(state) * events + event;
            if (!t.action[cell]) {
                t.action[cell] = other;
                t.next_state[cell] = other_next[static_cast<std::size_t>(state)];
            }
        }
    }
    return true;
}

smt_agent *smt_declare(const smt_agent_def &def)
{
    if (not_ready())
        return nullptr;
    auto store = std::make_unique<smt_dialog_store>();
    const int modules = static_cast<int>(def.dialog.modules.size());
    const int states = static_cast<int>(def.dialog.states.size());
    const int events = static_cast<int>(def.dialog.events.size());
    std::string problem;
    auto unnamed = [](auto names, const char *what) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (!names[i])
                return std::string(what) + " " + std::to_string(i) + " has no name";
        return std::string();
    };
    problem = unnamed(def.dialog.states, "state");
    if (problem.empty())
        problem = unnamed(def.dialog.events, "event");
    for (std::size_t i = 0; problem.empty() && i < def.dialog.modules.size(); ++i)
        if (!def.dialog.modules[i].function || !def.dialog.modules[i].name)
            problem = "module " + std::to_string(i) + " has no function or name";
    if (problem.empty() && def.dialog.call_depth < 0)
        problem = "negative call depth";
    if (!problem.empty() ||
        !smt_dialog_build(&store->tables, states, events, modules, def.dialog.rows, def.dialog.ignore_state,
                          &problem, !def.dialog.shared_modules)) {
        std::fprintf(stderr, "%s: dialog refused: %s\n", def.name, problem.c_str());
        JX_ASSERT(!"dialog rows");
    }
    for (const smt_module_entry &m : def.dialog.modules) {
        store->functions.push_back(m.function);
        store->names.push_back(m.name);
    }
    smt_agent *agent = smt_declare_agent(def.name);
    if (!agent)
        return nullptr;
    agent->priority = def.priority;
    agent->max_threads = def.max_threads;
    agent->context_size = def.context_size;
    agent->stack_size = static_cast<std::size_t>(def.dialog.call_depth);
    const smt_dialog_tables &t = store->tables;
    agent->dialog = smt_dialog{def.dialog.initialise,
                               t.next_state.data(),
                               t.action.data(),
                               t.action_offset.data(),
                               t.module_vector.data(),
                               store->functions.data(),
                               store->names.data(),
                               def.dialog.states.data(),
                               def.dialog.events.data(),
                               static_cast<std::int16_t>(def.dialog.defaults_state),
                               events,
                               modules,
                               states,
                               t.other_action.data()};
    agent->store = store.release();
    for (const smt_method_entry &m : def.methods)
        smt_declare_method(agent, m.name, m.event, m.priority);
    if (def.term)
        smt_register_term_hook(def.term);
    return agent;
}

namespace
{

void handler_initialise(smt_thread *thread)
{
    dialog_next_event = SMT_NULL_EVENT;
    if (smt_module start = thread->queue->agent->store->start)
        start(thread);
}

void handler_dispatch(smt_thread *thread)
{
    thread->queue->agent->store->handler(thread, thread->the_event);
}

const smt_module_entry kHandlerModules[] = {{handler_dispatch, "Handle-Event"}};
const char *const kHandlerStates[] = {"Conversation"};

} // namespace

smt_agent *smt_declare_handler(const char *name, int priority, std::size_t context_size, int events,
                               std::span<const smt_method_entry> methods, smt_handler handler,
                               smt_module start)
{
    JX_ASSERT(name && handler && events > 0);
    std::vector<std::string> event_names(static_cast<std::size_t>(events), "Event");
    for (const smt_method_entry &m : methods)
        if (m.event >= 0 && m.event < events)
            event_names[static_cast<std::size_t>(m.event)] = m.name;
    std::vector<const char *> pointers;
    for (const std::string &n : event_names)
        pointers.push_back(n.c_str());
    std::vector<int> all;
    for (int i = 0; i < events; ++i)
        all.push_back(i);
    smt_agent_def def{.name = name, .priority = priority, .context_size = context_size};
    def.dialog = {
        handler_initialise, kHandlerModules, kHandlerStates, pointers, {{0, all, SMT_SAME_STATE, {0}}}};
    def.methods = methods;
    smt_agent *agent = smt_declare(def);
    if (!agent)
        return nullptr;
    // The names move into the agent's store; the strings' buffers stay put.
    smt_dialog_store *store = agent->store;
    store->handler = handler;
    store->start = start;
    store->event_names = std::move(event_names);
    store->event_name_ptrs.clear();
    for (const std::string &n : store->event_names)
        store->event_name_ptrs.push_back(n.c_str());
    agent->dialog.event_name = store->event_name_ptrs.data();
    return agent;
}

std::string smt_dialog_map(const smt_agent *agent)
{
    const smt_dialog &d = agent->dialog;
    auto name = [](const char *const *names, int count, int index) {
        return names && index >= 0 && index < count ? std::string(names[index]) : std::to_string(index);
    };
    auto line = [&](int state, const std::string &event, std::size_t cell, std::uint16_t action,
                    const char *none) {
        const bool back = state == d.defaults_state && d.next_state[cell] == d.defaults_state;
        std::string out = name(d.state_name, d.states, state) + "  " + event + "  -> " +
                          (back ? std::string("(stays)") : name(d.state_name, d.states, d.next_state[cell])) +
                          ":";
        const char *sep = " ";
        for (std::size_t pos = d.action_offset[action]; d.module_vector[pos] != SMT_END_OF_LIST; ++pos) {
            out += sep + name(d.module_name, d.modules, d.module_vector[pos]);
            sep = ", ";
        }
        return out + (*sep == ' ' ? none : "") + "\n";
    };
    auto runs_nothing = [&d](std::uint16_t action) {
        return d.module_vector[d.action_offset[action]] == SMT_END_OF_LIST;
    };
    std::string out;
    for (int state = 0; state < d.states; ++state) {
        const std::size_t first = static_cast<std::size_t>(state) * d.events;
        const std::uint16_t other = d.other_action ? d.other_action[state] : 0;
        std::size_t other_cell = first;
        while (other && other_cell < first + d.events && d.action[other_cell] != other)
            ++other_cell;
        const bool other_used = other && other_cell < first + d.events;
        // The defaults state's cells that take an event back where it came
        // from and run nothing are summed up with its any-other-event line.
        auto ignored = [&](std::size_t cell) {
            return state == d.defaults_state && d.next_state[cell] == d.defaults_state &&
                   runs_nothing(d.action[cell]);
        };
        const bool fold = !other_used || ignored(other_cell);
        std::size_t folded = 0; // one of the cells summed up, 0 = none
        for (int event = 0; event < d.events; ++event) {
            const std::size_t cell = first + event;
            const std::uint16_t action = d.action[cell];
            if (!action || action == other)
                continue;
            if (fold && ignored(cell)) {
                folded = cell + 1;
                continue;
            }
            out += line(state, name(d.event_name, d.events, event), cell, action, "");
        }
        if (other_used)
            out += line(state, "any other event", other_cell, other, " ignored");
        else if (folded)
            out += line(state, "any other event", folded - 1, d.action[folded - 1], " ignored");
    }
    return out;
}

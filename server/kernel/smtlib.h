// Event kernel: agents run as cooperative threads inside one operating-system
// thread.  Threads talk only by sending named events to queue addresses; each
// thread runs its agent's dialog (a table-driven state machine) one turn at a
// time, and the scheduler gives the ready thread of the highest agent priority
// the next turn.
//
// Every client waits while the one event thread works, so its work is
// bounded by the request in hand (its bytes, its rows), never by the state
// of the whole server, and it never blocks on the disk: whatever costs more
// goes to a worker, or is deferred and coalesced (one write in flight, the
// latest state).
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

struct jx_symbol;
struct smt_agent;
struct smt_method;
struct smt_queue;
struct smt_thread;
struct smt_event;
enum class test_hook; // server/base/test_hooks.h
struct smt_dialog_store;
struct smt_method_index;

// ---------------------------------------------------------------- records

// Queue address: the only way one thread names another.  Ident 0 addresses
// nothing.
struct smt_qid {
    std::uint32_t node; // always 0
    std::uint32_t ident;
};

typedef void (*smt_module)(smt_thread *thread);

// An agent's state-machine tables; both tables are indexed state * events +
// event.  Module vectors are runs of module numbers ended by SMT_END_OF_LIST.
struct smt_dialog {
    smt_module initialise;
    const std::int16_t *next_state;
    const std::uint16_t *action;        // 0 = event not accepted in the state
    const std::uint16_t *action_offset; // per action number: start in module_vector
    const std::uint16_t *module_vector;
    const smt_module *module;
    const char *const *module_name;
    const char *const *state_name;
    const char *const *event_name;
    std::int16_t defaults_state; // -1 = none
    int events;
    int modules;
    int states;
    // Per state: the action of its "any other event" cell (0 = none); the
    // cells it covers hold that action too, so only maps look here.
    const std::uint16_t *other_action = nullptr;
};

constexpr std::uint16_t SMT_END_OF_LIST = 0xFFFF;

// A dialog written as rows: in a state, each of the events leads to the
// next state (SMT_SAME_STATE: stays) and runs the modules in order.
// SMT_OTHER_EVENT among a row's events is the state's "any other event"
// cell: every event no row of the state lists takes it, so such an event
// never falls back on the defaults state.
constexpr int SMT_SAME_STATE = -1;
constexpr int SMT_OTHER_EVENT = -3;
struct smt_dialog_row {
    int state;
    std::vector<int> events;
    int next;
    std::vector<int> modules;
};

// The tables a dialog's rows give; they must outlive the agent.
struct smt_dialog_tables {
    std::vector<std::int16_t> next_state;
    std::vector<std::uint16_t> action;
    std::vector<std::uint16_t> action_offset;
    std::vector<std::uint16_t> module_vector;
    std::vector<std::uint16_t> other_action; // per state, 0 = no such cell
};

// Builds the tables of the rows.  With ignore_state >= 0, that state gets an
// "any other event" cell that stays and runs nothing.  Refuses (returns
// false, *problem says why) rows that name a state, event or module out of
// range, two rows for one (state, event) cell or for one state's "any other
// event" cell, and a module no row runs: each is a dialog written wrong,
// never a case to handle at run time.
// A module table shared by a family of dialogs (every_module_used false)
// may hold modules that one member's rows never run.
bool smt_dialog_build(smt_dialog_tables *tables, int states, int events, int modules,
                      const std::vector<smt_dialog_row> &rows, int ignore_state,
                      std::string *problem = nullptr, bool every_module_used = true);
// Dialog event numbers with a meaning of their own.
constexpr int SMT_NULL_EVENT = -2;      // none: wait for an event from the queue
constexpr int SMT_TERMINATE_EVENT = -1; // end the thread
// Method dialog number that accepts an event and drops it.
constexpr int SMT_DROP_EVENT = -2;

struct smt_agent {
    smt_agent *prev, *next; // kernel's agent list, declaration order
    smt_method *methods;    // newest first
    smt_queue *queues;      // newest first
    char *name;
    std::int32_t priority;
    std::int32_t max_threads; // 0 = no limit
    std::int32_t cur_threads;
    std::int32_t top_threads;
    std::int32_t thread_tally; // id of the next thread
    std::int32_t switch_tally;
    jx_symbol *symbol;
    std::size_t context_size;
    std::size_t stack_size; // 16-bit entries of each thread's event stack
    smt_dialog dialog;
    std::uint32_t declared;         // order of declaration: the delivery order of agents
    smt_dialog_store *store;        // tables smt_declare built, freed with the agent
    smt_method_index *method_index; // the methods by event name, freed with the agent
};

struct smt_method {
    smt_method *prev, *next;
    smt_agent *agent;
    char *name;
    std::int32_t priority;
    std::int16_t event_number;
};

struct smt_queue {
    smt_queue *prev, *next; // agent's queue list (or the free-standing list)
    smt_agent *agent;       // none for a free-standing queue
    smt_event *events_head; // oldest first
    smt_event *events_tail;
    smt_thread *threads; // newest first
    smt_qid qid;
    std::int32_t max_events; // 0 = no limit
    std::int32_t cur_events;
    std::int32_t timed_events;
    std::int16_t shutdown; // "SHUTDOWN" already delivered
    // Kernel's list of queues that got events since the last delivery pass.
    smt_queue *ready_prev, *ready_next;
    bool ready_listed;
    // Choosing the next event: the events not yet examined are the newest
    // (a tail of the list); the highest priority among the examined ones and
    // how many events have it (stale: to be counted again).
    smt_event *unexamined;
    std::int32_t top_priority;
    std::int32_t top_count;
    bool top_stale;
};

enum smt_thread_state : std::int16_t {
    SMT_THREAD_ACTIVE = 1,
    SMT_THREAD_WAITING = 2, // module list ended
    SMT_THREAD_PAUSED = 3,  // waiting in the middle of a module list
};

struct smt_thread {
    smt_thread *prev, *next; // queue's thread list
    smt_queue *queue;
    std::int32_t id;
    char *name;
    void *context;
    smt_event *event; // current event, owned
    jx_symbol *symbol;
    smt_thread *active_prev, *active_next; // linked to itself when not active
    std::int16_t thread_state;
    std::int32_t module_pos;
    std::uint16_t *event_stack;
    std::int16_t the_event;
    std::int16_t dialog_state; // -1 until initialised
    std::int16_t saved_state;
    std::uint16_t action; // 0 = none in progress
    std::int16_t next_event;
    std::int16_t external_event;
    std::int16_t stack_depth; // entries of the dialog call stack in use
};

// One allocation: the fixed fields, then the name, the body and the reply
// names, each text with its NUL.
struct smt_event {
    smt_event *prev, *next;
    smt_queue *queue;
    smt_qid sender;
    char *name;
    std::uint32_t body_size;
    unsigned char *body; // none when the size is 0
    char *accept_event;
    char *reject_event;
    char *expire_event;
    std::time_t timeout; // absolute, 0 = none
    std::size_t size;
    std::int32_t priority; // 0 until examined for delivery
    std::int16_t event_number;
    std::uint32_t name_hash; // of the upper-cased name, for the method look-up
    // Its place among all events sent since the process started (see
    // smt_events_sent): it was sent before a moment where the count then
    // is at least its serial.
    std::uint64_t serial;
};

// ----------------------------------------------------------------- errors

enum {
    SMT_NOERRORS = 0,
    SMT_EVENTEXISTS = 1,
    SMT_AGENTERROR = 2,
    SMT_METHODEXISTS = 3,
    SMT_NOSUCHEVENT = 4,
    SMT_NOSUCHMETHOD = 5,
    SMT_NOSUCHQUEUE = 6,
    SMT_NOSUCHSEMAPH = 7,
    SMT_NOSUCHAGENT = 8,
    SMT_NOSUCHTHREAD = 9,
    SMT_NOTREADY = 10,
    SMT_OUTOFMEMORY = 11,
    SMT_QUEUEISEMPTY = 12,
    SMT_QUEUEISFULL = 13,
    SMT_SEMAPHEXISTS = 14,
    SMT_AGENTEXISTS = 15,
    SMT_AGENTNOTREADY = 16,
    SMT_THREADEXISTS = 17,
    SMT_TOOMANYTHREADS = 18,
};

// Error code of the last failed kernel call.
extern int smt_error;
// The kernel's text for an error code.
const char *smt_error_text(int code);

// --------------------------------------------------- agents, methods, threads

smt_agent *smt_declare_agent(const char *name);
smt_agent *smt_lookup_agent(const char *name);
// With no agent destroys every agent, first to last.
int smt_destroy_agent(smt_agent *agent);

smt_method *smt_declare_method(smt_agent *agent, const char *event_name, int event_number, int priority);
smt_method *smt_lookup_method(smt_agent *agent, const char *event_name);
// An event an agent accepts: its name, dialog event and priority.
struct smt_method_entry {
    const char *name;
    int event;
    int priority;
};

// A module of a dialog, written once with the name traces and maps show.
struct smt_module_entry {
    smt_module function;
    const char *name;
};

// The lists of a dialog are X-macros of (id, "Name") pairs, each entry
// written once: `enum { LIST(SMT_ID) count };` and
// `const char *const names[] = {LIST(SMT_NAME)};` for states and events;
// modules are (function, "Name") pairs: `enum { LIST(SMT_MODULE_ID)
// module_count };` numbers them m_function and
// `const smt_module_entry modules[] = {LIST(SMT_MODULE)};` lists them.
#define SMT_ID(id, name) id,
#define SMT_NAME(id, name) name,
#define SMT_MODULE_ID(fn, name) m_##fn,
#define SMT_MODULE(fn, name) {fn, name},

// A dialog as rows over named modules, states and events; the arrays are
// indexed by number and must outlive the agent.
struct smt_dialog_def {
    smt_module initialise = nullptr;
    std::span<const smt_module_entry> modules = {};
    std::span<const char *const> states = {};
    std::span<const char *const> events = {};
    std::vector<smt_dialog_row> rows = {};
    int defaults_state = -1; // rows every state falls back on (-1: none)
    int ignore_state = -1;   // see smt_dialog_build
    // Entries of each thread's dialog call stack (smt_dialog_call); 0 for a
    // dialog that calls no sub-dialog.
    int call_depth = 0;
    // The module table is shared by the variants of an agent family, so
    // these rows need not run every module of it.
    bool shared_modules = false;
};

// An agent as a whole, for smt_declare: its dialog, the events it accepts
// and the hook that frees what it keeps outside its threads when the
// kernel ends.
struct smt_agent_def {
    const char *name = nullptr;
    int priority = 100;
    int max_threads = 0; // 0 = no limit
    std::size_t context_size = 0;
    smt_dialog_def dialog = {};
    std::span<const smt_method_entry> methods = {};
    void (*term)() = nullptr; // registered with smt_register_term_hook
};

// Declares the agent with its dialog and methods.  None (smt_error set) when
// the name is taken or the kernel is not ready; a dialog smt_dialog_build
// refuses ends the process with its reason, as any broken invariant does.
smt_agent *smt_declare(const smt_agent_def &def);

// A whole agent in one handler, for conversations kept in the handler's own
// switch: one state, in which every event 0 .. events - 1 runs the handler
// with its number; the handler ends the thread with dialog_next_event =
// SMT_TERMINATE_EVENT.  start runs when a thread is created (its context
// zeroed before); it may be none.  The events are named after the methods
// that bring them.  Declared through smt_declare; none as it returns none.
typedef void (*smt_handler)(smt_thread *thread, int event);
smt_agent *smt_declare_handler(const char *name, int priority, std::size_t context_size, int events,
                               std::span<const smt_method_entry> methods, smt_handler handler,
                               smt_module start = nullptr);

// The dialog of a declared agent as text, one line per accepted (state,
// event) cell: "State  Event  -> Next-State: Module, Module".  States in
// number order, events in number order within a state.  A cell of the
// defaults state leads back to the state the event came in: "(stays)".  A
// state's "any other event" cell is one line after the state's own lines,
// "State  any other event  -> Next-State: Module", or ": ignored" when it
// runs nothing; the defaults state's cells that stay and run nothing are
// summed up in that line too.
std::string smt_dialog_map(const smt_agent *agent);

int smt_destroy_method(smt_method *method);

smt_queue *smt_create_queue(smt_agent *agent, int max_events);
smt_queue *smt_lookup_queue(const smt_qid *qid);
int smt_destroy_queue(smt_queue *queue);

smt_thread *smt_create_thread(const char *agent_name, const char *thread_name);
// An unnamed thread that is not entered in the symbol table: a look-up by
// name never finds it (the agent's own unnamed thread stays the one found),
// and creating and ending it costs no key.  Reached through its queue only.
smt_thread *smt_create_unlisted_thread(const char *agent_name);
smt_thread *smt_lookup_thread(const char *agent_name, const char *thread_name);
// The queue of an agent's unnamed thread (the core agents' way of being
// addressed); {0, 0} when there is none.
smt_qid smt_agent_queue(const char *agent_name);
int smt_destroy_thread(smt_thread *thread, int cleanup);

// ------------------------------------------------------------------ events

int smt_send_event(const smt_qid *to, const smt_qid *from, const char *name, const void *body,
                   std::uint32_t body_size, const char *accept_event, const char *reject_event,
                   const char *expire_event, std::uint16_t timeout);
// As smt_send_event, with the body written in place: write_body(body,
// context, body_size) fills the event's body_size bytes, so a body encoded
// for one event is written once, straight into the event.  Not called when
// nothing is sent (no queue, a full one) or the body is empty.
typedef void (*smt_body_writer)(unsigned char *body, const void *context, std::uint32_t body_size);
int smt_send_event_with(const smt_qid *to, const smt_qid *from, const char *name, std::uint32_t body_size,
                        smt_body_writer write_body, const void *context, const char *accept_event,
                        const char *reject_event, const char *expire_event, std::uint16_t timeout);
// An event name made once, for a sender that sends it often: upper-cased,
// with its length and the hash the receiver's method look-up takes, so that
// a send copies it as it is.  The text lives as long as the process.
struct smt_event_name {
    const char *text;
    std::uint32_t length;
    std::uint32_t hash;
};
smt_event_name smt_event_name_of(const char *name);
// As smt_send_event_with, the event named by a name made once.
int smt_send_named(const smt_qid *to, const smt_qid *from, const smt_event_name &name,
                   std::uint32_t body_size, smt_body_writer write_body, const void *context,
                   const char *accept_event, const char *reject_event, const char *expire_event,
                   std::uint16_t timeout);
// Events sent since the process started, never reset: what an event's
// serial is compared with.  The socket agent keeps it for each descriptor
// closed, so that a request sent before the close dies with the descriptor.
std::uint64_t smt_events_sent();
int smt_send_text(const smt_qid *to, const char *name, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int smt_send_system_error(const smt_qid *to);

smt_event *smt_accept_event(smt_queue *queue, smt_event *event);
int smt_reject_event(smt_queue *queue, smt_event *event);
int smt_expire_event(smt_queue *queue, smt_event *event);
int smt_discard_event(smt_queue *queue, smt_event *event);
smt_event *smt_next_event(smt_queue *queue, smt_event *event);
void smt_destroy_event(smt_event *event);
int smt_expire_events(smt_queue *queue);
int smt_dispatch_event(smt_queue *queue, smt_thread *thread);
int smt_take_event(smt_queue *queue, smt_thread *thread);

// ---------------------------------------------------------------- dialogs

// Dialog variables of the thread whose turn it is.
extern int dialog_next_event;
extern int dialog_external_event;
extern bool dialog_exception_raised;
extern int dialog_exception_event;
extern bool dialog_io_completed;

int smt_execute_thread(smt_thread *thread);
void smt_raise_exception(int event);
void smt_wait_event();
void smt_recycle_module(int flag);
// Names the running module's step for a crash report: a text that stays
// (a literal), kept where it lies.
void smt_set_step_name(const char *text);

// Dialog call stack: a state may run a shared sub-dialog and come back.  The
// stack lives in the thread's event stack, as deep as the dialog's
// call_depth (agent->stack_size entries).
// smt_dialog_call pushes the thread's current state; the row's next state is
// the sub-dialog's.  smt_dialog_return pops the top entry into the thread's
// state when the running list ends (instead of the row's next state) and
// sets the next event return_event, so the calling state goes on.  A push
// onto a full stack prints "State %d - Dialog-Call overflow", a pop from an
// empty one "State %d - Dialog-Return underflow" on standard output; both
// return -1 and change nothing.
int smt_dialog_call(smt_thread *thread);
int smt_dialog_return(smt_thread *thread, int return_event);
// Empties the thread's call stack.
void smt_dialog_clear_stack(smt_thread *thread);

// Non-blocking file calls: on EAGAIN the calling module runs again later.
int smt_lazy_open(const char *path, int flags);
// The same for a resolved path (no symbolic link in any segment): a link
// swapped in since it was resolved fails the open (ELOOP).
int smt_lazy_open_resolved(const char *path, int flags);
long smt_lazy_read(int fd, void *buffer, std::size_t size);
long smt_lazy_write(int fd, const void *data, std::size_t size);
int smt_lazy_close(int fd);

// -------------------------------------------------------------- scheduler

int smt_init();
int smt_term();
// Runs the kernel until shutdown.  For benchmarks, in a program with the
// test hooks (server/base/test_hooks.h, jxsock-test) and JX_TURN_HISTOGRAM
// naming a file in the environment, it keeps the durations of its turns
// there (a turn: the delivery of events and one thread's run to its next
// wait, during which nothing else is served): an smt_turn_stats, mapped
// shared and updated in place, read while it runs.  Otherwise nothing is
// measured.
int smt_run();
constexpr int SMT_TURN_BUCKETS = 32;
struct smt_turn_stats {
    char magic[8]; // "JXTURNS1"
    std::uint64_t turns;
    std::uint64_t longest_us;
    // [0]: under 1 us; [k]: 2^(k-1) us up to 2^k us; the last also beyond.
    std::uint64_t buckets[SMT_TURN_BUCKETS];
};
// For the tests and benchmarks of a program with the test hooks
// (server/base/test_hooks.h): a record of size bytes, its 8-byte magic
// first, mapped shared from the file the hook names, so that another
// process reads the counts kept in it while this one runs.  Zero but for
// the magic; nullptr when the hook is not set or the file cannot be mapped.
// Unmapped by the caller (munmap with size), or kept to the end.
void *smt_test_record(test_hook hook, std::size_t size, const char *magic);
int smt_step();
int smt_deliver_events();
void smt_activate_thread(smt_thread *thread);
void smt_request_shutdown();
// 1 once SIGINT or SIGTERM (or a program's request) asked the kernel to
// stop: the start looks at it wherever it waits, since the kernel's loop
// that answers it runs only after the start.
int smt_shutdown_requested();
int smt_register_term_hook(void (*hook)());
void smt_set_console_queue(const smt_qid *qid);
void smt_set_timer_queue(const smt_qid *qid);
const char *smt_crash_report();

// Idle wait.  smt_run calls the hook when no thread is ready and no shutdown
// is pending; timeout_ms is the time until the earliest event timeout falls
// due (-1 = none).  The hook must also wake when smt_wake_fd() becomes
// readable (the kernel's signal handler writes to it, also for a signal that
// came after smt_run's last look and before the wait), and then drain it
// (smt_drain_wake_fd).  It returns 1 after waiting, 0 when nothing can ever
// wake the kernel (smt_run then returns).  The default waits for a signal or
// the timeout; the socket agent replaces it to wait on its sockets as well.
typedef int (*smt_idle_fn)(int timeout_ms);
smt_idle_fn smt_set_idle_hook(smt_idle_fn hook); // none restores the default
int smt_idle_wait_default(int timeout_ms);
int smt_wake_fd();
void smt_drain_wake_fd();

// Memory a burst took (large bodies, many connections) goes back to the
// system within seconds, never on the event thread: smt_init starts a
// thread of its own that looks at the heap every SMT_GIVE_BACK_MS and gives
// its free pages back (the heap trim, which walks every arena under its
// lock: milliseconds) when the resident memory the heap does not use has
// grown by more than SMT_GIVE_BACK_BYTES over the least seen since the last
// give-back.  At most one trim a period, also while requests go on;
// smt_term ends the thread.  Without the C library's allocator (sanitizer
// builds) it never trims.
constexpr int SMT_GIVE_BACK_MS = 1000;
constexpr std::size_t SMT_GIVE_BACK_BYTES = 8u << 20;
// Give-backs run so far (on the thread above; for tests and benchmarks).
std::uint64_t smt_give_backs();
// Tests: what the thread reads each period instead of the heap's figures,
// the bytes resident but not in use by the heap (none restores the
// heap's); and the period in ms (0 restores SMT_GIVE_BACK_MS).  Before
// smt_init, or between smt_term and smt_init.
void smt_set_give_back_probe(std::size_t (*unused_resident)(), int period_ms);

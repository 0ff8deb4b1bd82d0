#include "server/kernel/smtwork.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <list>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/base/login_throttle.h"
#include "server/base/password_hash.h"
#include "server/base/test_hooks.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/platform/jx_socket.h"

namespace
{

using work_clock = std::chrono::steady_clock;

const char *const kAgentName = "smtwork";
// Two hashes at once keep a burst of log-ins short without letting them
// take every core; other work has two workers of its own, so that it never
// holds a check up (nor a check it).  The trusted lane has two workers of
// its own too: a flood of strangers' checks never holds a trusted one up.
constexpr int kCheckWorkers = 2;
constexpr int kTrustedWorkers = 2;
constexpr int kOtherWorkers = 2;
// The workers run this much nicer than the process: the event thread that
// drains the accept queues and answers every client gets the CPU first,
// and the hashes take what it leaves.  The trusted lane's workers stay at
// the process's priority: a nice value once raised cannot be lowered
// again, and a trusted log-in must not wait for what a flood leaves of the
// CPU (abuse ends the trust that puts checks there).
constexpr int kWorkerNice = 10;

enum class worker_kind { other, untrusted, trusted };
// An address's next check waits this long for the answer of the one before
// to reach the throttle (which then sets the real delay).
constexpr auto kAnswerWait = std::chrono::milliseconds(LOGIN_THROTTLE_MAX_MS);
// Addresses with checks queued already may fill the queue up to here; the
// rest is kept for addresses that come with their first.  So with the
// trusted lane and the accounts that have checks in it.
constexpr int kQueueShared = SMTWORK_QUEUE_MAX * 3 / 4;
constexpr int kTrustedShared = SMTWORK_TRUSTED_MAX * 3 / 4;
// The accounts whose turns in the trusted lane are remembered; beyond,
// they all start again (as equals).
constexpr std::size_t kTrustedTurnsMax = 4096;
// How often the queue is looked over for checks whose connection was
// reset, while checks wait (centiseconds).
constexpr std::uint32_t kSweepCsecs = 25;

// A check's connection: its number, and how many connections had ended
// when the check came.  The descriptor belongs to the kernel's thread, which
// may close it at any time and give the number at once to another
// connection or file: a worker never looks at it, only at the mark the
// kernel's thread sets when it ends the connection (connection_ended).
struct client_socket {
    int fd = -1;
    std::uint64_t since = 0;
};

struct job_entry {
    smt_qid reply_to{0, 0};
    std::string event_name;
    smtwork_job job;
    smtwork_done done;
    std::string result;
    std::string address;
    std::string key; // its place in the addresses' turns (queue_key)
    smt_qid owner{0, 0};
    std::uint64_t serial = 0;
    std::string user; // whose password it checks
    // Holds one of the user name's places (and, while it waits, one of its
    // address's); one that joined an equal check holds neither.
    bool user_counted = false;
    client_socket socket;              // the client's connection, fd -1 for none
    bool trusted = false;              // in the trusted lane
    bool at_once = false;              // cheap: run on the kernel's thread in its turn
    bool lasting = false;              // other work whose result outlives the process
    work_clock::time_point deadline{}; // answered busy when still waiting then
};

// A cheap job, run on the kernel's thread by submit.
struct instant_job {
    smtwork_job job;
    std::string operator()() { return job(); }
};

// A test hook (test_hooks.h): each password check waits that long on its
// worker before it hashes, so that a test keeps a check under way past a
// door's time-outs on a machine of any speed.  Never set outside the tests.
int test_check_pause_ms()
{
    static const int ms = [] {
        const char *text = test_hook_value(test_hook::check_pause_ms);
        return text ? std::max(std::atoi(text), 0) : 0;
    }();
    return ms;
}

// A password against a stored hash (smtwork_password_job).  Its secret is
// wiped when the job goes; while it waits or runs, an equal check (the same
// account, hash and password: one log-in typed at several doors at once)
// is told apart from another guess, and takes the same answer.
struct password_job {
    std::string hash;
    std::string secret;
    int (*matches)(const char *, const char *) = nullptr;

    password_job(std::string h, std::string s, int (*m)(const char *, const char *))
        : hash(std::move(h)), secret(std::move(s)), matches(m)
    {
    }
    password_job(const password_job &) = default;
    password_job(password_job &&) = default;
    ~password_job() { explicit_bzero(secret.data(), secret.size()); }
    // A password that matched since the job was made (an equal check that
    // ended just before it was queued) costs no second hash.
    std::string operator()() const
    {
        if (const int pause = test_check_pause_ms(); pause > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        if (crypt_password_confirmed(hash.c_str(), secret.c_str()))
            return "1";
        const int matched = matches(hash.c_str(), secret.c_str());
        return matched == 1 ? "1" : matched < 0 ? SMTWORK_UNCHECKED : "0";
    }
};

// Whether two checks must have the same answer: one hash tells both.
bool same_check(const job_entry &a, const job_entry &b)
{
    const auto *pa = a.job.target<password_job>();
    const auto *pb = b.job.target<password_job>();
    return pa && pb && a.user == b.user && pa->matches == pb->matches && pa->hash == pb->hash &&
           secret_equal(pa->secret, pb->secret);
}

struct address_state {
    std::deque<job_entry> waiting;
    // Its checks under way: its own, and those taken along with an equal
    // one of another address.  Its next check waits until all are answered.
    int running = 0;
    work_clock::time_point not_before{};
    std::uint64_t turn = 0; // when a check of it last ran: the oldest goes first
};

// A check being hashed, with the equal ones that take its answer.  Kept
// here, not on its worker, which runs a copy of its job: a stop drops what
// waits for the answer (the askers' continuations) on the kernel's thread,
// and leaves the worker nothing but its copy, which it ends on its own.
struct check_under_way {
    job_entry entry;
    std::vector<job_entry> group;
};

constexpr char kInJob = 1;
constexpr char kInLastingJob = 2;

struct shared_state {
    std::mutex mutex;
    std::condition_variable wake_checks; // both lanes' workers
    std::condition_variable wake_others;
    std::deque<job_entry> free_jobs; // other work: in order, no address
    std::unordered_map<std::string, address_state> addresses;
    std::unordered_map<std::string, int> users; // checks waiting per user name
    // When each account's last trusted check was taken (its turn).
    std::unordered_map<std::string, std::uint64_t> trusted_turns;
    int queued = 0;         // waiting in addresses, untrusted
    int trusted_queued = 0; // waiting in the trusted lane
    int running = 0;
    // The password checks being hashed: an equal one that comes meanwhile
    // takes their answer.
    std::list<check_under_way> under_way;
    std::vector<const job_entry *> running_checks;
    // Other work under way, kept here for the same reason: its worker runs
    // a copy of the job, and a stop drops the continuation here.
    std::list<job_entry> others_under_way;
    // Per worker (by its number), whether it is running a job (kInJob), or
    // work whose result outlives the process (kInLastingJob): at a stop, the
    // idle ones and those writing such a file are joined, every other job
    // is left to end alone.
    std::vector<char> in_job;
    std::vector<worker_kind> worker_kinds; // by number
    std::uint64_t serial = 0;
    std::uint64_t turns = 0;
    std::deque<job_entry> done;
    bool stopping = false;
    std::vector<std::pair<int, bool>> worker_threads; // thread ids, as they start; trusted lane
    std::set<std::string> cheap_keys;                 // addresses with cheap checks waiting
    // Per descriptor, the count of ended connections when the kernel's
    // thread last ended one there (closed it, or found it reset): the mark
    // the workers read in place of the descriptor (0: never).
    std::vector<std::uint64_t> ended_at;
    std::uint64_t ends = 0;
};

// The state the kernel's thread sees; its workers share its ownership,
// so that one still hashing after a stop keeps what it touches.
shared_state *g_shared = nullptr;
std::shared_ptr<shared_state> g_shared_owner;
std::vector<std::thread> g_workers;
int g_pipe[2] = {-1, -1};
smt_qid g_sockq{0, 0};
smt_qid g_selfq{0, 0};
smt_qid g_timeq{0, 0};
bool g_sweep_armed = false;
// Sockets of the owners of checks, by queue ident (smtwork_watch_socket).
std::unordered_map<std::uint32_t, client_socket> g_watched;
smtwork_take_fn g_take_hook = nullptr;
std::chrono::milliseconds g_wait_max{SMTWORK_WAIT_MAX_MS};

// Where a check waits its turn.  An untrusted check waits with its
// address's others, held by that address's throttle (failures there at any
// name slow them all).  A trusted one waits for the account at that
// address: what others do from the same address (a NAT, a shared proxy)
// neither holds it nor takes its trust, which the gate counts per account.
std::string queue_key(const std::string &address, const std::string &user, bool trusted)
{
    return trusted ? address + '\x01' + user : address;
}

// The lane an address's next check waits in.
bool in_trusted_lane(const address_state &a)
{
    return a.waiting.front().trusted;
}

// A user name's places in each lane are counted apart: guesses at a name
// from strangers never take the places of its trusted log-ins.
std::string user_key(const std::string &user, bool trusted)
{
    return trusted ? "\x01" + user : user;
}

std::string user_key(const job_entry &entry)
{
    return user_key(entry.user, entry.trusted);
}

// The checks waiting per user name in the trusted lane, equal ones (the
// same log-in at several doors at once) counted once: they take one turn.
using distinct_counts = std::unordered_map<std::string, int>;

distinct_counts distinct_trusted(const shared_state *shared)
{
    std::unordered_map<std::string, std::vector<const job_entry *>> kinds;
    for (const auto &[key, a] : shared->addresses)
        for (const job_entry &e : a.waiting) {
            if (!e.trusted)
                break; // a key's checks are all of one lane
            auto &seen = kinds[e.user];
            if (std::none_of(seen.begin(), seen.end(),
                             [&e](const job_entry *s) { return same_check(*s, e); }))
                seen.push_back(&e);
        }
    distinct_counts counts;
    for (const auto &[user, seen] : kinds)
        counts[user] = static_cast<int>(seen.size());
    return counts;
}

// The order of addresses whose checks may run in one lane: in the trusted
// lane the account served longest ago first; of accounts not served yet
// (all of them right after a start) the one with fewer checks waiting in
// the lane (equal ones counted once), so that an account's first log-in is
// not behind the checks a flood of another's queued before it; then in both
// the address served longest ago (a new one joins behind those served
// before it came), then the oldest check.
bool goes_before(const shared_state *shared, const distinct_counts &distinct, const address_state &a,
                 const address_state &b, bool trusted)
{
    if (trusted) {
        auto turn_of = [shared](const address_state &x) {
            auto it = shared->trusted_turns.find(x.waiting.front().user);
            return it == shared->trusted_turns.end() ? std::uint64_t{0} : it->second;
        };
        const std::uint64_t ta = turn_of(a), tb = turn_of(b);
        if (ta != tb)
            return ta < tb;
        if (ta == 0) {
            auto queued_of = [&distinct](const address_state &x) {
                auto it = distinct.find(x.waiting.front().user);
                return it == distinct.end() ? 0 : it->second;
            };
            const int qa = queued_of(a), qb = queued_of(b);
            if (qa != qb)
                return qa < qb;
        }
    }
    if (a.turn != b.turn)
        return a.turn < b.turn;
    return a.waiting.front().serial < b.waiting.front().serial;
}

// The check leaves the queue: its user name's place is free again.
void unqueue(shared_state *shared, job_entry &entry)
{
    --(entry.trusted ? shared->trusted_queued : shared->queued);
    if (!entry.user_counted)
        return;
    entry.user_counted = false;
    auto it = shared->users.find(user_key(entry));
    if (it != shared->users.end() && --it->second <= 0)
        shared->users.erase(it);
}

// Takes out every waiting check equal to the one taken (the same log-in at
// other doors, or again at one), into group: they share its hash.  A
// trusted lane's worker takes them from both lanes, the other lane's from
// its own only (a trusted check is hashed at the process's priority).
// Lock held.
bool connection_ended(const shared_state *shared, const client_socket &socket);

void take_equal(shared_state *shared, const job_entry &taken, bool trusted_lane,
                std::vector<job_entry> *group)
{
    for (auto &[key, a] : shared->addresses)
        for (auto it = a.waiting.begin(); it != a.waiting.end();) {
            // One whose client has left is not answered: the agent drops it
            // unrun, as any (an answer would count a failure for nobody).
            if ((it->trusted && !trusted_lane) || it->at_once || !same_check(*it, taken) ||
                connection_ended(shared, it->socket)) {
                ++it;
                continue;
            }
            unqueue(shared, *it);
            // Its address has a check under way again, whatever its own
            // first one does: both must be answered before its next goes.
            ++a.running;
            group->push_back(std::move(*it));
            it = a.waiting.erase(it);
        }
}

// The next check a worker of the lane may run (the equal ones then take
// its turn: take_equal), or false with *due the time an address's wait ends (max
// when none waits).  Called with the lock held.
bool take_check(shared_state *shared, bool trusted_lane, job_entry *entry, work_clock::time_point *due)
{
    const auto now = work_clock::now();
    *due = work_clock::time_point::max();
    const distinct_counts distinct = trusted_lane ? distinct_trusted(shared) : distinct_counts{};
    address_state *chosen = nullptr;
    for (auto it = shared->addresses.begin(); it != shared->addresses.end();) {
        address_state &a = it->second;
        if (a.waiting.empty() && !a.running && a.not_before <= now) {
            it = shared->addresses.erase(it);
            continue;
        }
        ++it;
        if (a.running || a.waiting.empty() || in_trusted_lane(a) != trusted_lane)
            continue;
        if (a.not_before > now) {
            *due = std::min(*due, a.not_before);
            continue;
        }
        if (a.waiting.front().at_once)
            continue; // the kernel's thread runs it (run_cheap_checks)
        if (std::any_of(shared->running_checks.begin(), shared->running_checks.end(),
                        [&a, trusted_lane](const job_entry *r) {
                            return (r->trusted || !trusted_lane) && same_check(*r, a.waiting.front());
                        }))
            continue; // it takes the answer of the equal one being hashed (not slower than its own)
        if (!chosen || goes_before(shared, distinct, a, *chosen, trusted_lane))
            chosen = &a;
    }
    if (!chosen)
        return false;
    *entry = std::move(chosen->waiting.front());
    chosen->waiting.pop_front();
    ++chosen->running;
    chosen->turn = ++shared->turns;
    if (trusted_lane) {
        if (shared->trusted_turns.size() >= kTrustedTurnsMax && !shared->trusted_turns.contains(entry->user))
            shared->trusted_turns.clear();
        shared->trusted_turns[entry->user] = chosen->turn;
    }
    unqueue(shared, *entry);
    if (g_take_hook)
        g_take_hook(entry->address, entry->user, trusted_lane);
    return true;
}

bool take_other(shared_state *shared, job_entry *entry, work_clock::time_point *due)
{
    *due = work_clock::time_point::max();
    if (shared->free_jobs.empty())
        return false;
    *entry = std::move(shared->free_jobs.front());
    shared->free_jobs.pop_front();
    return true;
}

// Whether the kernel's thread has ended the check's connection since the
// check came (closed it, or found it reset): its check is nobody's, even
// when the number holds another connection by now.  Any thread, lock held.
bool connection_ended(const shared_state *shared, const client_socket &socket)
{
    const auto index = static_cast<std::size_t>(socket.fd);
    return socket.fd >= 0 && index < shared->ended_at.size() && shared->ended_at[index] > socket.since;
}

// The kernel's thread ends the connection on the descriptor: every check
// that came for it before is dropped, wherever it waits.  Lock held.
void mark_ended(shared_state *shared, int fd)
{
    if (fd < 0)
        return;
    const auto index = static_cast<std::size_t>(fd);
    if (index >= shared->ended_at.size())
        shared->ended_at.resize(index + 1024, 0);
    shared->ended_at[index] = ++shared->ends;
}

// The connection as a check takes it now.  On the kernel's thread.
client_socket socket_now(const shared_state *shared, int fd)
{
    return fd < 0 ? client_socket{} : client_socket{fd, shared->ends};
}

// Whether the connection has ended, asking the system too: a reset (or a
// connection shut down both ways) ends it; a client that only stopped
// sending (a half-close, or a full close the server cannot tell from one
// before it writes) still gets its answer.  Only on the kernel's thread,
// which owns the descriptor; lock held.  What it finds, it marks.
bool connection_gone(shared_state *shared, const client_socket &socket)
{
    if (socket.fd < 0)
        return false;
    if (connection_ended(shared, socket))
        return true;
    pollfd p{socket.fd, 0, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return false;
    mark_ended(shared, socket.fd);
    return true;
}

void wake_by(int wake_fd)
{
    const char byte = 1;
    while (write(wake_fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

// A check's answer (or its drop) goes to the agent; its address's next
// check waits until the answer has reached the throttle.  Lock held.
void answered(shared_state *shared, job_entry &&entry, bool ran)
{
    if (!entry.key.empty()) {
        address_state &a = shared->addresses[entry.key];
        --a.running;
        if (ran)
            a.not_before = work_clock::now() + kAnswerWait;
    }
    shared->done.push_back(std::move(entry));
}

void work(std::shared_ptr<shared_state> owner, int wake_fd, worker_kind kind, std::size_t number)
{
    shared_state *shared = owner.get();
    // Below the event thread (a thread's nice value is its own on Linux);
    // a process already at the bottom stays there.
    const int tid = static_cast<int>(gettid());
    if (kind != worker_kind::trusted) {
        errno = 0;
        const int nice_now = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        if (errno == 0)
            (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), std::min(nice_now + kWorkerNice, 19));
    }
    const bool checks = kind != worker_kind::other;
    const bool trusted_lane = kind == worker_kind::trusted;
    // Named for the operator's tools (top -H, a debugger's thread list).
    pthread_setname_np(pthread_self(), trusted_lane ? "jxsock-trusted"
                                       : checks     ? "jxsock-check"
                                                    : "jxsock-work");
    std::unique_lock lock(shared->mutex);
    shared->worker_threads.emplace_back(tid, trusted_lane);
    std::condition_variable &wake = checks ? shared->wake_checks : shared->wake_others;
    while (true) {
        if (shared->stopping)
            return;
        job_entry entry;
        work_clock::time_point due;
        if (!(checks ? take_check(shared, trusted_lane, &entry, &due) : take_other(shared, &entry, &due))) {
            if (due == work_clock::time_point::max())
                wake.wait(lock);
            else
                wake.wait_until(lock, due);
            continue;
        }
        if (checks && connection_ended(shared, entry.socket)) {
            // Its connection ended while it waited (between two sweeps of
            // the agent), and the number may hold another by now: not
            // hashed.
            entry.job = nullptr;
            entry.result.clear();
            answered(shared, std::move(entry), false);
            wake_by(wake_fd);
            continue;
        }
        ++shared->running;
        shared->in_job[number] = entry.lasting ? kInLastingJob : kInJob;
        if (!checks) {
            smtwork_job job = std::move(entry.job);
            auto held = shared->others_under_way.insert(shared->others_under_way.end(), std::move(entry));
            lock.unlock();
            std::string result = job();
            job = nullptr; // its copies go now, on this thread
            lock.lock();
            if (shared->stopping) {
                // The stop dropped its continuation; nobody reads the result.
                shared->others_under_way.erase(held);
                return;
            }
            shared->in_job[number] = 0;
            --shared->running;
            entry = std::move(*held);
            shared->others_under_way.erase(held);
            entry.result = std::move(result);
            answered(shared, std::move(entry), true);
            wake_by(wake_fd);
            continue;
        }
        auto check = shared->under_way.emplace(shared->under_way.end());
        check->entry = std::move(entry);
        take_equal(shared, check->entry, trusted_lane, &check->group);
        shared->running_checks.push_back(&check->entry);
        smtwork_job job = check->entry.job;
        lock.unlock();
        std::string result = job();
        job = nullptr; // its copies go now, on this thread
        lock.lock();
        if (shared->stopping) {
            // The stop dropped whoever waited for the answer.
            shared->under_way.erase(check);
            return;
        }
        shared->in_job[number] = 0;
        --shared->running;
        std::erase(shared->running_checks, &check->entry);
        // Those that came while it ran take its answer too.
        take_equal(shared, check->entry, trusted_lane, &check->group);
        check->entry.job = nullptr;
        for (job_entry &e : check->group) {
            // A connection that ended meanwhile gets nothing, and nothing
            // counts.
            e.result = connection_ended(shared, e.socket) ? std::string() : result;
            e.job = nullptr;
            answered(shared, std::move(e), true);
        }
        check->entry.result = std::move(result);
        answered(shared, std::move(check->entry), true);
        shared->under_way.erase(check);
        // One byte per turn; a full pipe already wakes the agent.
        wake_by(wake_fd);
    }
}

// The throttle has the answer of an address's check (or a failure without
// one): its next check waits for the delay.  On the kernel's thread.
void on_pause(const char *address, int delay_ms, int)
{
    if (!g_shared || !address || !*address)
        return;
    {
        std::lock_guard lock(g_shared->mutex);
        auto it = g_shared->addresses.find(address);
        if (it == g_shared->addresses.end()) {
            if (delay_ms <= 0)
                return;
            it = g_shared->addresses.try_emplace(address).first;
        }
        it->second.not_before = work_clock::now() + std::chrono::milliseconds(std::max(delay_ms, 0));
    }
    g_shared->wake_checks.notify_all();
}

// Forgets the sockets of owners that have gone.  Each look costs a walk of
// every watched socket: growing, it waits until their number has doubled
// since the last walk, so a flood of connections costs each one a constant
// share; the sweep walks them whenever it runs.
void forget_gone_owners(bool growing)
{
    static std::size_t walk_at = 4096;
    if (growing && g_watched.size() < walk_at)
        return;
    std::erase_if(g_watched, [](const auto &w) {
        const smt_qid qid{0, w.first};
        return !smt_lookup_queue(&qid);
    });
    walk_at = std::max<std::size_t>(4096, 2 * g_watched.size());
}

// Drops the waiting work of connections that have gone, unrun (an empty
// result): their queue is gone, the kernel's thread closed their socket,
// or (with sockets) the system tells it was reset.  Answers the work that
// waited too long (SMTWORK_TIMED_OUT).  On the kernel's thread, lock held.
void drop_orphans(std::vector<job_entry> *dropped, bool sockets)
{
    const auto now = work_clock::now();
    for (auto &[address, a] : g_shared->addresses) {
        auto gone = [sockets](const job_entry &e) {
            return e.owner.ident != 0 &&
                   (!smt_lookup_queue(&e.owner) || connection_ended(g_shared, e.socket) ||
                    (sockets && connection_gone(g_shared, e.socket)));
        };
        for (auto it = a.waiting.begin(); it != a.waiting.end();) {
            if (gone(*it))
                it->result.clear();
            else if (it->deadline <= now)
                it->result = SMTWORK_TIMED_OUT;
            else {
                ++it;
                continue;
            }
            unqueue(g_shared, *it);
            dropped->push_back(std::move(*it));
            it = a.waiting.erase(it);
        }
    }
}

// Cheap checks whose address's turn has come run here, on the kernel's
// thread, taking no worker: they wait for their address, never for the
// workers' queue.  Lock held; true when answers were made.
bool run_cheap_checks()
{
    bool made = false;
    const auto now = work_clock::now();
    auto &keys = g_shared->cheap_keys;
    for (auto it = keys.begin(); it != keys.end();) {
        auto found = g_shared->addresses.find(*it);
        if (found == g_shared->addresses.end()) {
            it = keys.erase(it);
            continue;
        }
        address_state &a = found->second;
        if (!a.running && a.not_before <= now && !a.waiting.empty() && a.waiting.front().at_once) {
            job_entry entry = std::move(a.waiting.front());
            a.waiting.pop_front();
            unqueue(g_shared, entry);
            entry.result = entry.job();
            entry.job = nullptr;
            a.not_before = now + kAnswerWait;
            g_shared->done.push_back(std::move(entry));
            made = true;
        }
        if (std::none_of(a.waiting.begin(), a.waiting.end(), [](const job_entry &e) { return e.at_once; }))
            it = keys.erase(it);
        else
            ++it;
    }
    return made;
}

// The askers of dropped work learn it: a continuation gets the result
// (empty: its client has gone), an event asker its event with it as body
// (a queue that is gone gets nothing).
void run_dropped(std::vector<job_entry> &dropped)
{
    for (job_entry &e : dropped) {
        e.job = nullptr;
        if (e.done)
            e.done(e.result);
        else if (smt_lookup_queue(&e.reply_to))
            smt_send_event(&e.reply_to, &g_selfq, e.event_name.c_str(), e.result.data(),
                           static_cast<std::uint32_t>(e.result.size()), nullptr, nullptr, nullptr, 0);
    }
}

// While checks wait or run, the agent looks them over now and then (an
// alarm, none while the queue is empty: an idle server is not woken); the
// look also takes the answers ready, which the pipe's byte brings only at
// the socket agent's next poll.
void arm_sweep()
{
    if (g_sweep_armed || !g_selfq.ident || !g_timeq.ident)
        return;
    g_sweep_armed = true;
    send_smttime_alarm(&g_timeq, &g_selfq, nullptr, nullptr, nullptr, 0, 0, kSweepCsecs, 0, nullptr);
}

void wake_agent()
{
    const char byte = 1;
    while (write(g_pipe[1], &byte, 1) < 0 && errno == EINTR) {
    }
}

// Answers made on the kernel's thread (confirmed passwords, clear secrets,
// checks dropped unrun) go out in the next turn by an event to the agent
// itself: the pipe would wait for the socket agent's next look at every
// descriptor, which a flood of connections makes seconds away.  One event
// at a time; deliver takes every answer ready.
bool g_answers_sent = false;

void answer_soon()
{
    if (!g_selfq.ident) {
        wake_agent();
        return;
    }
    if (g_answers_sent)
        return;
    g_answers_sent =
        smt_send_event(&g_selfq, &g_selfq, "ANSWERS", nullptr, 0, nullptr, nullptr, nullptr, 0) == 0;
    if (!g_answers_sent)
        wake_agent();
}

int submit(job_entry entry, const smtwork_from *from)
{
    if (!g_shared)
        return -1;
    if (auto *instant = entry.job.target<instant_job>()) {
        // Confirmed without a worker: answered in the next turn, before
        // anything queued.
        entry.result = (*instant)();
        entry.job = nullptr;
        {
            std::lock_guard lock(g_shared->mutex);
            g_shared->done.push_back(std::move(entry));
        }
        answer_soon();
        return 0;
    }
    // A check must be counted against its address: one whose address could
    // not be told (a client that reset before it was heard) is refused as
    // busy, never queued outside the checks' bounds.
    if (from && from->address.empty())
        return SMTWORK_FULL;
    std::vector<job_entry> dropped;
    int result = 0;
    const bool other = !from;
    {
        std::lock_guard lock(g_shared->mutex);
        entry.serial = ++g_shared->serial;
        if (other) {
            g_shared->free_jobs.push_back(std::move(entry));
        } else {
            drop_orphans(&dropped, false);
            entry.address = from->address;
            entry.key = queue_key(from->address, from->user.substr(0, 64), from->trusted);
            entry.owner = from->owner.ident ? from->owner : entry.reply_to;
            entry.user.assign(from->user, 0, 64);
            entry.socket = socket_now(g_shared, from->socket);
            if (entry.socket.fd < 0)
                if (auto w = g_watched.find(entry.owner.ident); w != g_watched.end())
                    entry.socket = w->second;
            entry.trusted = from->trusted;
            entry.deadline = work_clock::now() + g_wait_max;
            if (connection_gone(g_shared, entry.socket)) {
                // A connection that ended before its check was even
                // queued (reset while the request was read, or closed
                // since it was watched): dropped unrun, answered in a
                // later turn.
                entry.job = nullptr;
                entry.result.clear();
                g_shared->done.push_back(std::move(entry));
                result = 1;
            }
            auto found = g_shared->addresses.find(entry.key);
            const bool fresh = found == g_shared->addresses.end();
            const bool busy = !fresh && (found->second.running || !found->second.waiting.empty());
            // Its own checks and those that joined an equal one hold places
            // apart: one log-in at many doors needs none of the address's
            // few, yet a flood of the same one is bounded too.
            std::size_t own = 0, joined = 0;
            if (!fresh)
                for (const job_entry &e : found->second.waiting)
                    ++(e.user_counted ? own : joined);
            const bool due = fresh || found->second.not_before <= work_clock::now();
            entry.at_once = from->at_once;
            if (result == 0 && entry.at_once && !busy && due) {
                // Cheap enough for this thread, and nothing of its address
                // under way: answered in the next turn, whatever the
                // workers have queued.  The address's next check still
                // waits until the answer has reached the throttle.
                entry.result = entry.job();
                entry.job = nullptr;
                g_shared->addresses[entry.key].not_before = work_clock::now() + kAnswerWait;
                g_shared->done.push_back(std::move(entry));
                result = 1;
            }
            auto user = g_shared->users.find(user_key(entry));
            const int user_waiting = user == g_shared->users.end() ? 0 : user->second;
            // The same log-in as one waiting at its address or being hashed
            // (typed at another door at once) costs no hash of its own: it
            // takes that one's turn, whatever the name's share.
            auto equal = [&entry](const job_entry *e) { return same_check(*e, entry); };
            const bool joins =
                std::any_of(g_shared->running_checks.begin(), g_shared->running_checks.end(), equal) ||
                (!fresh && std::any_of(found->second.waiting.begin(), found->second.waiting.end(),
                                       [&](const job_entry &e) { return equal(&e); }));
            const bool room =
                entry.trusted
                    ? (joins || user_waiting < SMTWORK_TRUSTED_USER_SHARE) &&
                          g_shared->trusted_queued < (user_waiting ? kTrustedShared : SMTWORK_TRUSTED_MAX)
                    : (joins || user_waiting < SMTWORK_USER_SHARE) && g_shared->queued < SMTWORK_QUEUE_MAX &&
                          (!busy || g_shared->queued < kQueueShared);
            if (result == 1) {
                // dropped above
            } else if ((joins ? joined >= SMTWORK_EQUAL_SHARE : own >= SMTWORK_ADDRESS_SHARE) || !room) {
                result = SMTWORK_FULL;
            } else {
                address_state &a = g_shared->addresses[entry.key];
                if (fresh) {
                    // In line behind every address served so far: a flood of
                    // ever new addresses cannot keep one that was served out.
                    a.turn = g_shared->turns;
                }
                if (entry.at_once)
                    g_shared->cheap_keys.insert(entry.key);
                // One that joins an equal check takes none of its name's
                // places: it costs no hash.
                entry.user_counted = !joins;
                if (entry.user_counted)
                    ++g_shared->users[user_key(entry)];
                ++(entry.trusted ? g_shared->trusted_queued : g_shared->queued);
                a.waiting.push_back(std::move(entry));
            }
        }
    }
    run_dropped(dropped);
    if (result == 1) {
        answer_soon();
        return 0;
    }
    if (result == 0 && !other)
        arm_sweep();
    if (result == 0)
        // Either lane's workers may be the ones to wake.
        (other ? g_shared->wake_others : g_shared->wake_checks).notify_all();
    return result;
}

// The stop waits for nothing whose answer nobody will read: the checks
// and work still queued are dropped unrun (on this thread, with their
// askers' continuations, as are those of the jobs under way), idle workers
// end at once, and a worker in the middle of a job (a check's hash, a
// large body's parse, a spooled body's read) is left to end it alone (it
// touches only the state it shares and what its job owns, and no
// descriptor once stopping).  Only work whose result outlives the process
// (a file being written whole, smtwork_submit_lasting) is waited for.
void stop_workers()
{
    std::vector<char> left(g_workers.size(), 0);
    {
        std::deque<job_entry> dropped, done, free_jobs;
        std::list<job_entry> others;
        std::unordered_map<std::string, address_state> addresses;
        if (g_shared) {
            std::lock_guard lock(g_shared->mutex);
            g_shared->stopping = true;
            for (std::size_t i = 0; i < left.size() && i < g_shared->in_job.size(); ++i)
                left[i] = g_shared->in_job[i] == kInJob;
            for (check_under_way &check : g_shared->under_way) {
                dropped.push_back(std::move(check.entry));
                for (job_entry &e : check.group)
                    dropped.push_back(std::move(e));
                check.group.clear();
            }
            // Their workers erase the emptied entries as they end.
            for (job_entry &e : g_shared->others_under_way)
                others.push_back(std::move(e));
            g_shared->running_checks.clear();
            addresses.swap(g_shared->addresses);
            done.swap(g_shared->done);
            free_jobs.swap(g_shared->free_jobs);
        }
    }
    if (g_shared) {
        g_shared->wake_checks.notify_all();
        g_shared->wake_others.notify_all();
    }
    for (std::size_t i = 0; i < g_workers.size(); ++i)
        if (left[i])
            g_workers[i].detach();
        else
            g_workers[i].join();
    g_workers.clear();
    if (g_shared) {
        // Other work that ended meanwhile: its answer goes here too.
        std::deque<job_entry> late;
        std::lock_guard lock(g_shared->mutex);
        late.swap(g_shared->done);
    }
    if (g_pipe[0] >= 0)
        close_socket(g_pipe[0]);
    if (g_pipe[1] >= 0)
        close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    login_throttle_set_pause(nullptr);
    g_watched.clear();
    g_sweep_armed = false;
    g_answers_sent = false;
    g_selfq = smt_qid{0, 0};
    g_shared = nullptr;
    g_shared_owner.reset();
}

// The answers that are ready, sent from the agent's queue.
void deliver(smt_thread *thread, bool sweep)
{
    if (!g_shared)
        return;
    char bytes[256];
    while (read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    g_answers_sent = false;
    std::deque<job_entry> ready;
    std::vector<job_entry> dropped;
    {
        std::lock_guard lock(g_shared->mutex);
        ready.swap(g_shared->done);
        // Asking every waiting check's socket whether it was reset costs a
        // system call each: done by the sweep, not for every answer (the
        // marks of closed connections are read every time, and by a worker
        // again before it hashes).
        drop_orphans(&dropped, sweep);
    }
    run_dropped(dropped);
    std::vector<std::string> answered;
    for (job_entry &entry : ready) {
        if (entry.done)
            entry.done(entry.result);
        else
            smt_send_event(&entry.reply_to, &thread->queue->qid, entry.event_name.c_str(),
                           entry.result.data(), static_cast<std::uint32_t>(entry.result.size()), nullptr,
                           nullptr, nullptr, 0);
        if (entry.trusted && !entry.key.empty())
            answered.push_back(std::move(entry.key));
    }
    // The gate has counted those answers against the account's trust (the
    // throttle's pause, keyed by address alone, is not theirs): the
    // account's next check from there may go.
    bool made = false;
    {
        std::lock_guard lock(g_shared->mutex);
        const auto now = work_clock::now();
        for (const std::string &key : answered)
            if (auto it = g_shared->addresses.find(key); it != g_shared->addresses.end())
                it->second.not_before = std::min(it->second.not_before, now);
        made = run_cheap_checks();
    }
    if (made)
        answer_soon();
    if (!answered.empty())
        g_shared->wake_checks.notify_all();
}

enum { ev_input, ev_sweep, ev_shutdown, ev_ignored, event_count };

const smt_method_entry kMethods[] = {
    {"SHUTDOWN", ev_shutdown, 255},  {"SOCK_INPUT_OK", ev_input, 100},  {"SOCK_CLOSED", ev_ignored, 100},
    {"SOCK_ERROR", ev_ignored, 100}, {"SOCK_TIMEOUT", ev_ignored, 100}, {"TIME_ALARM", ev_sweep, 100},
    {"ANSWERS", ev_input, 100},
};

void start(smt_thread *thread)
{
    g_selfq = thread->queue->qid;
    bool waiting = false;
    {
        std::lock_guard lock(g_shared->mutex);
        waiting = g_shared->queued + g_shared->trusted_queued + g_shared->running > 0;
    }
    if (waiting) // queued before the agent ran
        arm_sweep();
    // Stays after each completion: every byte in the pipe brings an event.
    send_smtsock_inputr(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                        static_cast<std::uint32_t>(g_pipe[0]), 0);
}

void handle(smt_thread *thread, int event)
{
    switch (event) {
    case ev_input:
        deliver(thread, false);
        break;
    case ev_sweep: {
        g_sweep_armed = false;
        forget_gone_owners(false);
        deliver(thread, true);
        bool waiting = false;
        if (g_shared) {
            std::lock_guard lock(g_shared->mutex);
            waiting = g_shared->queued + g_shared->trusted_queued + g_shared->running > 0;
        }
        if (waiting)
            arm_sweep();
        break;
    }
    case ev_shutdown:
        stop_workers();
        dialog_next_event = SMT_TERMINATE_EVENT;
        break;
    default:
        break;
    }
}

} // namespace

int smtwork_init()
{
    if (smt_lookup_agent(kAgentName))
        return 0;
    if (smtsock_init() != 0 || smttime_init() != 0)
        return -1;
    g_sockq = smt_agent_queue("smtsock");
    g_timeq = smt_agent_queue("smttime");
    if (pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return -1;
    // The socket agent takes descriptor 0 for none: a closed standard input
    // must not hand it to the pipe.
    for (int &fd : g_pipe)
        if (fd < 3) {
            const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            close(fd);
            fd = moved;
        }
    if (g_pipe[0] < 0 || g_pipe[1] < 0) {
        stop_workers();
        return -1;
    }
    // The socket agent waits on the reading end at every turn: as the
    // layer's own it is known by its generation, not by an fstat a turn.
    sock_adopt(g_pipe[0]);
    g_shared_owner = std::make_shared<shared_state>();
    g_shared = g_shared_owner.get();
    if (!smt_declare_handler(kAgentName, 100, 0, event_count, kMethods, handle, start) ||
        !smt_create_thread(kAgentName, "")) {
        stop_workers();
        return -1;
    }
    smt_register_term_hook(stop_workers);
    login_throttle_set_pause(on_pause);
    // Every connection closed through the socket layer ends its checks.
    smtsock_set_close_watch(smtwork_connection_ended);
    std::vector<worker_kind> kinds;
    kinds.insert(kinds.end(), kCheckWorkers, worker_kind::untrusted);
    kinds.insert(kinds.end(), kTrustedWorkers, worker_kind::trusted);
    kinds.insert(kinds.end(), kOtherWorkers, worker_kind::other);
    g_shared->in_job.assign(kinds.size(), 0);
    g_shared->worker_kinds = kinds;
    for (std::size_t i = 0; i < kinds.size(); ++i)
        g_workers.emplace_back(work, g_shared_owner, g_pipe[1], kinds[i], i);
    return 0;
}

int smtwork_submit(const smt_qid *reply_to, const char *event_name, smtwork_job job, const smtwork_from *from)
{
    if (!g_shared || !reply_to || !event_name || !job)
        return -1;
    job_entry entry;
    entry.reply_to = *reply_to;
    entry.event_name = event_name;
    entry.job = std::move(job);
    return submit(std::move(entry), from);
}

smtwork_job smtwork_instant(smtwork_job job)
{
    return instant_job{std::move(job)};
}

void smtwork_watch_socket(const smt_qid *owner, int socket)
{
    if (!g_shared || !owner || !owner->ident || socket < 0)
        return;
    // Connections come and go without a check: the gone ones are forgotten
    // here too, now and then.
    forget_gone_owners(true);
    std::lock_guard lock(g_shared->mutex);
    g_watched[owner->ident] = socket_now(g_shared, socket);
}

void smtwork_connection_ended(int socket)
{
    if (!g_shared || socket < 0)
        return;
    std::lock_guard lock(g_shared->mutex);
    mark_ended(g_shared, socket);
}

smtwork_job smtwork_password_job(std::string hash, std::string secret,
                                 int (*matches)(const char *, const char *))
{
    if (crypt_password_confirmed(hash.c_str(), secret.c_str())) {
        explicit_bzero(secret.data(), secret.size());
        return smtwork_instant([] { return std::string("1"); });
    }
    return password_job(std::move(hash), std::move(secret), matches);
}

int smtwork_submit_then(smtwork_job job, smtwork_done done, const smtwork_from *from)
{
    if (!g_shared || !job || !done)
        return -1;
    job_entry entry;
    entry.job = std::move(job);
    entry.done = std::move(done);
    return submit(std::move(entry), from);
}

int smtwork_submit_lasting(smtwork_job job, smtwork_done done)
{
    if (!g_shared || !job || !done)
        return -1;
    job_entry entry;
    entry.job = std::move(job);
    entry.done = std::move(done);
    entry.lasting = true;
    return submit(std::move(entry), nullptr);
}

void smtwork_set_take_hook(smtwork_take_fn hook)
{
    if (g_shared) {
        std::lock_guard lock(g_shared->mutex);
        g_take_hook = hook;
    } else {
        g_take_hook = hook;
    }
}

void smtwork_set_wait_max_ms(int ms)
{
    g_wait_max = std::chrono::milliseconds(ms > 0 ? ms : SMTWORK_WAIT_MAX_MS);
}

int smtwork_pending()
{
    if (!g_shared)
        return 0;
    std::lock_guard lock(g_shared->mutex);
    return g_shared->queued + g_shared->trusted_queued + g_shared->running +
           static_cast<int>(g_shared->free_jobs.size());
}

bool smtwork_untrusted_full()
{
    if (!g_shared)
        return false;
    std::lock_guard lock(g_shared->mutex);
    return g_shared->queued >= SMTWORK_QUEUE_MAX;
}

std::vector<int> smtwork_worker_threads(bool trusted_lane)
{
    if (!g_shared)
        return {};
    std::lock_guard lock(g_shared->mutex);
    std::vector<int> tids;
    for (const auto &[tid, trusted] : g_shared->worker_threads)
        if (trusted == trusted_lane)
            tids.push_back(tid);
    return tids;
}

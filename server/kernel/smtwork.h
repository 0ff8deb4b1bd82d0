// Work agent: runs slow, self-contained computations (a password hash)
// off the kernel's one thread, so that every other client is served
// meanwhile, and answers each with an event at the queue that asked.
//
// A job is a function that owns copies of what it needs and touches no
// server data: it runs on one of the agent's worker threads.  Its result
// text becomes the body of the answer event, sent by the agent's kernel
// thread from its own queue; a worker wakes that thread through a pipe
// watched by the socket agent.  Jobs are answered in the order they end;
// an asker that is gone when its answer comes gets nothing (the kernel
// drops an event to a missing queue).
//
// Password checks have workers of their own: other work (parsing a large
// request body) runs on other workers and never makes a log-in wait.  The
// workers run at a lower priority than the kernel's thread (a higher nice
// value), so that a flood of hashes never takes the CPU it needs to drain
// its accept queues and answer everyone else; only the trusted lane's
// workers (below) run at the kernel thread's priority, so that a trusted
// log-in is not left what a flood leaves of the CPU.
//
// Password checks come from client addresses, and no address nor user name
// may take the workers from everyone else (a flood of wrong log-ins), nor
// guess in parallel what it may only guess one at a time.  The log-in gate
// (login_gate.h) is their only asker:
// - A right password that matched before in this process is confirmed at
//   once (smtwork_password_job, a keyed hash in memory): its answer comes
//   in the next turn, from any address, whatever waits in the queue.
// - An address has one check at a time; its further checks wait, taking no
//   worker, until the throttle has taken the answer of the one before and
//   the delay it gave has passed (login_throttle_set_pause).
// - Trusted checks (the gate trusts an address the user logged in from
//   before, or a browser with the user's device cookie, until failures at
//   that account end that trust; an address whose trust ended keeps a few
//   checks a minute there) wait in a lane of their own, which
//   untrusted checks never take places of, whatever name they try.  They
//   go one at a time per account and address, each after the gate has
//   counted the answer of the one before, and are not held by the
//   address's throttle: strangers failing at other names from the same
//   address (a NAT) neither slow them nor move them out of the lane.  Each
//   lane has workers of its own, so neither waits for the other.  In the
//   trusted lane the accounts take turns (the one served longest ago
//   first, one never served before all, and of those never served the one
//   with fewer checks waiting: right after a start, an account's first
//   log-in is not behind a flood queued before it), so that an account
//   whose trust others' floods cannot borrow goes next; in the other, the
//   addresses do (the one served longest ago first), so that no address
//   waits behind another's many.
// - Equal checks (the same account, stored hash and password: one log-in
//   typed at several doors at once) take one turn together: the one hash
//   answers every one of them waiting when it is taken or coming while it
//   runs, they count once in the order above, and one that joins another
//   needs no place of its name's share nor of its address's (an address
//   may have SMTWORK_EQUAL_SHARE of them waiting besides its own).  An
//   address whose check is taken along with another address's stays busy
//   until both that one and its own under way are answered.  A trusted
//   check's equal ones from the other lane ride along; an untrusted check
//   takes no trusted ones.
// - Both lanes are bounded, and in each, each address and each user name
//   may have only a few checks (a user's own log-ins fill no lane for
//   everyone); a quarter of the untrusted lane is kept for addresses that
//   have nothing queued, a quarter of the trusted one for accounts that
//   have nothing queued there.  A check that finds no room is refused at
//   once (SMTWORK_FULL): the caller answers that the server is busy, in
//   its protocol's way for a passing failure, and counts no failed log-in
//   (the password was never checked).
// - No check waits without end: one that no worker took within
//   SMTWORK_WAIT_MAX_MS is answered SMTWORK_TIMED_OUT unrun, which the
//   caller answers as busy too.
// - A check whose connection has ended is dropped unrun: at once when the
//   kernel's thread closes it (smtwork_connection_ended), within a quarter
//   of a second when the client reset it.  A client that only stopped
//   sending (a half-close) still gets its answer.  A smtwork_submit asker
//   gets its event with an empty body, a continuation an empty result.
//   The workers never look at a client's descriptor, which the kernel's
//   thread may close and give to another connection at any time: they read
//   the mark that thread sets.
// - A stop waits for no work whose answer nobody will read: the checks and
//   other work still waiting are dropped unrun and unanswered, and a job
//   under way (a check's hash, a large body's parse, a spooled body's read)
//   is left to its worker, which ends it alone; so a job must own what it
//   reads (copies, shared_ptr), never borrow from its asker.  Only work
//   whose result outlives the process (a file written whole, submitted
//   with smtwork_submit_lasting) is waited for once under way.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "server/kernel/smtlib.h"

using smtwork_job = std::function<std::string()>;

// Who asks a password check (other work, which runs on the other workers,
// gives none): the client address the check is for (never empty), the queue of the connection that waits for
// it (ident 0 for none), the user name it is for, and the connection's
// socket (-1: the one smtwork_watch_socket gave for the queue, if any).
// The work is dropped when that queue is gone or the connection has ended
// (closed on the kernel's thread, or reset).
struct smtwork_from {
    std::string address;
    smt_qid owner{0, 0};
    std::string user{};
    int socket = -1;
    bool trusted = false; // waits in the trusted lane
    // The job is cheap (a secret kept in the clear compared with the one
    // given): when nothing of the address is under way it runs at once on
    // the kernel's thread, never behind the workers' queue; otherwise it
    // waits for the address's turn like any check.
    bool at_once = false;
};

// The submit result when there is no room for the address's check.
constexpr int SMTWORK_FULL = -2;
// Untrusted checks that may wait, trusted ones, the checks of one address,
// those of one user name in the untrusted lane and those of one account in
// the trusted lane (equal checks beyond those share a place), and the
// checks of one address that wait for an equal one's hash (they count in
// the lanes' bounds all the same).
constexpr int SMTWORK_QUEUE_MAX = 256;
constexpr int SMTWORK_TRUSTED_MAX = 64;
constexpr int SMTWORK_ADDRESS_SHARE = 4;
constexpr int SMTWORK_EQUAL_SHARE = 16;
constexpr int SMTWORK_USER_SHARE = 8;
constexpr int SMTWORK_TRUSTED_USER_SHARE = 3;
// How long a check may wait for a worker, and the result (the event's
// body) of one that waited longer: it never ran, the client is told that
// the server is busy.  A check's job never answers this text.
constexpr int SMTWORK_WAIT_MAX_MS = 6000;
inline constexpr char SMTWORK_TIMED_OUT[] = "\x01timed out";
// The result of a password job whose hash could not be computed (no
// memory for it): it tells nothing of the password, the client is told
// that the server is busy and nothing is counted against him.
inline constexpr char SMTWORK_UNCHECKED[] = "\x01unchecked";

// Declares the agent, starts its worker threads and creates its thread
// once: 0, or -1 when the agent or its pipe cannot be made.
int smtwork_init();

// Queues the job; its answer is the event named event_name with the job's
// result as body.  0, SMTWORK_FULL when the address has no room, or -1
// when the agent is not running.
int smtwork_submit(const smt_qid *reply_to, const char *event_name, smtwork_job job,
                   const smtwork_from *from = nullptr);
// Queues the job; done gets its result on the kernel's thread (in a turn
// of the agent, like a module: it must not wait), or an empty result when
// the job was dropped because its owner had gone.  0, SMTWORK_FULL or -1
// as smtwork_submit.  A job's result is never empty.
using smtwork_done = std::function<void(const std::string &result)>;
int smtwork_submit_then(smtwork_job job, smtwork_done done, const smtwork_from *from = nullptr);
// The same for work whose result outlives the process (a file written
// whole): a stop waits for it once it is under way.  0 or -1.
int smtwork_submit_lasting(smtwork_job job, smtwork_done done);

// A password check as a job: `matches` (the service's hash comparison,
// which must touch no server data) compares the secret with the stored
// hash; the answer is "1" or "0" (SMTWORK_UNCHECKED where it says -1: no
// hash could be computed), and the job's copy of the secret is
// wiped once used.  A secret that matched the hash before in this process
// (crypt_password_confirmed) makes an instant job answering "1".  Made on
// the kernel's thread.
smtwork_job smtwork_password_job(std::string hash, std::string secret,
                                 int (*matches)(const char *, const char *));

// A job cheap enough for the kernel's thread: submitted, it runs at once
// there, takes no place in the queue, and is answered in a later turn like
// any other.
smtwork_job smtwork_instant(smtwork_job job);

// The socket of the connection whose queue is the owner of checks (the
// web server's connection, for the web applications that check for it):
// lets those checks be dropped once the connection ends.  On the kernel's
// thread; forgotten when the queue goes.
void smtwork_watch_socket(const smt_qid *owner, int socket);

// The connection on the socket has ended (it is closed, or its service shut
// it down both ways or found it reset): every check that came for it
// before is dropped unrun, and one under way is answered to nobody; a
// check that comes for the number later is another connection's.  The
// socket layer's close calls it for every socket it closes (installed by
// smtwork_init).  On the kernel's thread.
void smtwork_connection_ended(int socket);

// Jobs waiting and running (for tests and the operator).
int smtwork_pending();
// Whether the untrusted lane has no room left: a check from an address no
// account trusts, without a trusted device, would be refused (SMTWORK_FULL)
// whatever its name.  A door may then refuse such a client before any work.
bool smtwork_untrusted_full();
// The thread ids of the trusted lane's workers that have started (at the
// kernel thread's priority), or of the others (below it); for tests and
// the operator.
std::vector<int> smtwork_worker_threads(bool trusted_lane = false);

// For tests: called by a checks' worker as it takes a check (once for the
// equal ones that share its turn), in the order checks are taken (the agent's lock held: it must not call the
// agent); none by default.  And the longest wait for a worker (0: the default).
using smtwork_take_fn = void (*)(const std::string &address, const std::string &user, bool trusted);
void smtwork_set_take_hook(smtwork_take_fn hook);
void smtwork_set_wait_max_ms(int ms);

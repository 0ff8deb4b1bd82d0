// The log-in gate: every door of the server where a password is checked
// (the web form and URL parameters, SOAP and /rpc, the control port with
// its "ses" and CTI services, LDAP binds, FTP, password-protected web
// paths, the SQLite service) hands the attempt to login_gate_check, and
// nothing else compares a password with its costly hash.  The gate
// - names the account canonically: the resolver installed at start-up
//   gives the account a typed name logs in as (an LDAP bind name reduced
//   to its user by the door first), and every name that is no account
//   counts under one key (LOGIN_GATE_UNKNOWN), so that a flood of ever new
//   names is one name to the throttle and to the workers' per-name bound;
// - trusts an attempt from an address the account logged in from before
//   (kept on disk, see login_gate_keep_trust) or from a browser with
//   one of the account's device cookies (device_cookie.h): trusted checks
//   wait in a lane of the work agent that untrusted ones never fill;
// - takes that trust back from whoever abuses it: each wrong password
//   with a valid cookie counts against that cookie (wherever it comes
//   from), each from a known address against that address's trust for the
//   account it named (failures at other names, made-up or not, take
//   nobody's trust there); LOGIN_GATE_TRUST_FAILURES of them within
//   LOGIN_GATE_TRUST_WINDOW end it for LOGIN_GATE_DISTRUST_SECONDS (also
//   after a restart), and a right log-in with it gives it back.  A lost
//   cookie's checks wait with everyone else's.  A known address is often
//   several people (a NAT): one of them guessing at an account must not
//   put its owner's right password there behind a flood, so the lost
//   address's checks for that account keep their lane, but only a few a
//   minute (LOGIN_GATE_LOST_TURNS at once, then one each
//   LOGIN_GATE_LOST_TURN_SECONDS); one beyond them is answered busy at
//   once, unhashed and uncounted.  A password that matched before in this
//   process needs no turn.  The records are kept in memory,
//   bounded (the one touched longest ago goes), and only failures of a
//   trust make one; the lost ones are kept on disk too;
// - hashes on the password workers, never on the event thread: a check
//   waits its turn there (smtwork.h), or is refused at once when there is
//   no room (busy: not a failure, the client tries again); a secret a door
//   keeps in the clear is compared on the event thread instead, in the
//   address's turn but behind no other address's hashes;
// - counts the outcome with the throttle and logs a failure in one line
//   (door, typed name and address, never the password), and tells the door
//   how long its refusal must wait.
// The door answers in its own protocol; it never calls the throttle for a
// password itself.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "server/kernel/smtlib.h"

// The key all names that are no account share.
constexpr const char *LOGIN_GATE_UNKNOWN = "*";

// The account a name logs in as: its canonical name and stored hash ("" for
// an account without a password, which never logs in).  Installed by the
// server's start-up (the user manager); false for a name that is no account.
struct login_account {
    std::string name;
    std::string hash;
};
using login_gate_resolver = bool (*)(const char *typed, login_account *account);
void login_gate_set_resolver(login_gate_resolver resolver);

// One attempt at a door.
struct login_attempt {
    const char *door = "";            // the service in the log line ("wsx_login", "ldap", ...)
    std::string address;              // the client's address
    std::string name;                 // as the client gave it
    std::string password;             // wiped by the gate
    smt_qid owner{0, 0};              // the connection's queue: its end drops the check
    int socket = -1;                  // the connection, whose close or reset drops the check
    std::vector<std::string> devices; // the device cookies the browser sent
    // A door whose secrets are not the user manager's (FTP accounts, the
    // passwords of web paths) gives the stored secret and its comparison
    // ("" stored: no such account), and the account's name when it is not
    // the name as typed (one secret for any name); such accounts are
    // counted and trusted apart from the user manager's, under the door.
    int (*matches)(const char *stored, const char *given) = nullptr;
    std::string stored;
    std::string account;
    // Such a door's comparison when it needs no hash (a secret kept in the
    // clear): 1 or 0, or -1 when only `matches` on a worker can tell.  An
    // answer it gives is counted and logged like any, but waits for no
    // worker: it is never queued behind a flood of hashes.  A name that is
    // no account there is refused the same way while the door's accounts
    // keep their secrets in the clear (as the last known one showed), and
    // hashed against a stand-in while they keep hashes.
    int (*at_once)(const char *stored, const char *given) = nullptr;
};

enum class login_verdict {
    granted, // the password is right (and still the account's)
    refused, // wrong, or no such account: delay_ms before the answer
    gone,    // the client left before its check ran: nothing was hashed
    busy,    // no worker took the check in time: nothing hashed nor counted,
             // the door answers "busy" as to a check it found no room for
};

struct login_result {
    login_verdict verdict = login_verdict::refused;
    int delay_ms = 0;
    std::string account; // canonical name, when granted
};
using login_gate_done = std::function<void(const login_result &result)>;

// Starts the check.  0: done is called later, on the kernel's thread in
// another turn (an empty password is refused that way too, unhashed).
// LOGIN_GATE_BUSY: no room for the check now, nothing counted, done is
// never called; the door answers "busy".
constexpr int LOGIN_GATE_BUSY = -2;
int login_gate_check(login_attempt attempt, login_gate_done done);

// The same, answered as an event to the queue: its body is "1 <account>"
// when granted, "0 <delay ms>" when refused, "b" when busy, empty when the
// client left.
int login_gate_check_event(login_attempt attempt, const smt_qid *reply_to, const char *event_name);
// Reads such a body back; the event's (none: refused).
login_result login_gate_event_result(const char *body, std::size_t size);
login_result login_gate_event_result(const smt_event *event);

// Failures of one trust that end it, the window they count in, and how
// long it stays lost.
constexpr int LOGIN_GATE_TRUST_FAILURES = 3;
constexpr std::time_t LOGIN_GATE_TRUST_WINDOW = 15 * 60;
constexpr std::time_t LOGIN_GATE_DISTRUST_SECONDS = 15 * 60;
// The hashed checks a known address whose trust for an account is lost may
// have for it: this many at once, and one more each such period.
constexpr int LOGIN_GATE_LOST_TURNS = 2;
constexpr std::time_t LOGIN_GATE_LOST_TURN_SECONDS = 20;
// Trusts with failures remembered at most.
constexpr std::size_t LOGIN_GATE_TRUST_RECORDS = 4096;

// Whether an attempt would wait in the trusted lane (for tests and the
// operator).
bool login_gate_trusted(const char *address, const char *account, const std::vector<std::string> &devices);
// The trusts with failures remembered (for tests and the operator), and
// forgetting them in memory (the file keeps them for the next start); the
// clock of the trust rules (tests drive it; null is
// the system's).
std::size_t login_gate_loss_records();
void login_gate_forget_losses();
void login_gate_set_clock(std::time_t (*now)());

// Where the gate keeps its trust: the known addresses file, the device
// cookies' key and the file of lost trusts, in the server's variable
// directory.  A trust lost before a restart stays lost after it, until its
// time has passed.  1, or 0 when one cannot be read or made (the server
// then trusts nobody from before, or remembers no trust lost before: that
// file is then never written over).  A file of lost trusts that cannot be
// read is said on the console; it is read in one pass within LOGIN_GATE_TRUST_RECORDS (the
// rows read last stay), its numbers brought into their range; one console
// line says what was dropped, skipped or clamped.  A write of it that
// fails is said once, until one goes through again.
int login_gate_keep_trust(const char *known_path, const char *key_path, const char *distrust_path = nullptr);
// Writes the lost trusts not in their file yet (for tests; the kernel's end
// does it): the number of writes so far.
std::uint64_t login_gate_flush_losses();

// The canonical key of a typed name (the account's name, or
// LOGIN_GATE_UNKNOWN).
std::string login_gate_key(const char *typed);

// In a program with the test hooks and JX_LOGIN_COUNTS naming a file, the
// gate keeps there (mapped shared) the magic "JXGATE01", then, 64-bit each
// in the host's order: the untrusted checks the workers took, those taken
// while another of the same address was under way, and those taken before
// the delay of the address's refusal before had passed.

// The SOAP service's core: the one SOAP server object of the process
// (xmlrpc-epi in SOAP 1.1 mode), the table of methods that the desktop
// client calls, the log-in every method performs first, the fault
// convention and the helpers the methods share to read parameters, build
// results and query the contact database.
//
// A method receives the request's parameter struct (members fetched by
// name; a member of the wrong type reads as missing), the request and the
// HTTP request's state (for "REMOTE_ADDR" and "SERVER_URL"), and returns
// one value or none.  Texts reach the methods in ISO-8859-1 (characters
// beyond it as '?') and leave in UTF-8; soap_handle does both conversions.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <sqlite3.h>
#include <xmlrpc.h>

#include "server/codec/soap_body.h"

struct nl_state;
struct safestring;
struct session_object;
struct user_object;

using soap_method = XMLRPC_VALUE (*)(XMLRPC_VALUE params, XMLRPC_REQUEST request, nl_state *state);

// Creates the server object (a second creation is a fatal assertion) and
// writes "Enabled SOAP" to the console.
void soap_server_create();
// Destroys the server object, if any.
void soap_server_free();
// The server object, or none.
XMLRPC_SERVER soap_server();

// Registers every method of the table (contacts, caller list, reminders,
// notes, dialling, extensions, sessions, settings, update check).  Called
// once the contact database is open; without it only "add" answers.
void soap_register_methods(XMLRPC_SERVER server);
// Registers "add", which needs no log-in.
void soap_register_add(XMLRPC_SERVER server);

// A password that a request's log-in needs, hashed off the event thread
// before the request is answered.  soap_handle fills user, password (as
// the methods see it) and hash; the caller sets done and matched once the
// hash ran.
struct soap_login_check {
    std::string user, password;
    std::string session; // the session whose password waits for its check (3)
    bool done = false;
    std::string account; // the account the log-in gate let in, "" when refused
    int delay_ms = 0;    // the refusal's wait
    ~soap_login_check();
};

// A body checked and parsed as a SOAP request, waiting to be answered.
// soap_parse reads no server data and allocates only through the SOAP
// library and the C++ heap, so it may run on a worker thread: a large body
// is parsed there while the event thread serves other clients.  The
// result is answered (soap_handle) and freed on the event thread.
struct soap_parsed {
    XMLRPC_VALUE refused = nullptr; // the fault answering the body, or none
    XMLRPC_REQUEST request = nullptr;
    bool latin1 = false;   // its texts are converted for the methods
    soap_body_counts gate; // what the body gate did: the text in one block (tests read it)
    soap_parsed() = default;
    soap_parsed(const soap_parsed &) = delete;
    soap_parsed &operator=(const soap_parsed &) = delete;
    ~soap_parsed();
};
// The largest SOAP body taken, in UTF-8: above the largest real calls (the
// settings at their per-user bound of 1 MiB written as XML, an import of
// 20 contacts at some 200 KB).  The web server refuses a longer body before
// it is read (wsx_soap); soap_parse refuses it with a fault.
constexpr std::size_t SOAP_MAX_BODY = 4 * 1024 * 1024;
// The most contacts one "contactImportContacts" call takes: the client
// sends 20 a call; an import runs on the event thread to its end.
constexpr int SOAP_MAX_IMPORT = 100;
// The library sees only the text the body gate (server/codec/soap_body.h)
// wrote from its own parse of the body: an envelope with one call of a
// method of the table.  A body with a document type, not well-formed, in
// an encoding expat does not know, of another shape, or beyond the bounds
// of depth, elements and size that real calls stay far below, is refused
// with a fault; a call of an unknown method gets "method not found".
std::unique_ptr<soap_parsed> soap_parse(const char *body, std::size_t length);

// Parses body as a SOAP request (or takes parsed, when given), calls the method it names with state as
// the request state and appends the serialised response (UTF-8) to out.
// Without a server object nothing is appended and 0 is returned.
//
// With check given and not done, a request that carries "user" and "pwd"
// is not answered: check gets the name and password, nothing is appended
// and 2 is returned; the caller hands them to the log-in gate and the same
// body (and parsed, when it gave one) in again with the check done, whose
// outcome the methods take.  A password is never hashed here.  Likewise a
// request whose "sid" names a session with a password set over the control
// port and not yet checked: check->session gets the id and 3 is returned;
// the caller has the session's password checked (session_password.h) and
// hands the body in again.  Once answered, parsed holds nothing more.
int soap_handle(const char *body, std::size_t length, nl_state *state, safestring *out,
                soap_login_check *check = nullptr, soap_parsed *parsed = nullptr);

// Replaces the value in slot (freeing it) by a fault with code -32500 and
// the message; returns it.
XMLRPC_VALUE soap_fault(XMLRPC_VALUE *slot, const char *message);
// The same for a caller's mistake (no or a wrong login, a right it lacks):
// the SOAP fault names the client ("SOAP-ENV:Client") instead of the server.
XMLRPC_VALUE soap_client_fault(XMLRPC_VALUE *slot, const char *message);
// The session of the parameter "sid"; without "sid" and with a slot, the
// slot gets the fault "session required".  An unknown id gives none.
session_object *soap_session_of(XMLRPC_VALUE params, XMLRPC_VALUE *slot);
// The caller: the verified user of the session of "sid", else the user of
// "user" and "pwd".  None puts "invalid login" into the slot when given.
user_object *soap_check_login(XMLRPC_VALUE params, XMLRPC_VALUE *slot);
// The user of name and password as the log-in gate checked them for this
// request (which counted and logged the outcome; a refusal's reply waits
// its delay); none for a wrong password or one the gate did not check.
user_object *soap_password_login(const char *name, const char *password);
// The owner pattern of the access rule: "%" for administrators, else the
// login name.
const char *soap_owner_pattern(user_object *user);
// True when the user may reach the contact with the mask (1 read, 3 write).
bool soap_contact_writable(user_object *user, const char *contact_id, int mask);

// Parameters and members.  none = missing or of another type.
XMLRPC_VALUE soap_member(XMLRPC_VALUE value, const char *name);
const char *soap_string(XMLRPC_VALUE value, const char *name);
// The string member, or "" when missing.
const char *soap_text(XMLRPC_VALUE value, const char *name);
int soap_int(XMLRPC_VALUE value, const char *name);
bool soap_bool(XMLRPC_VALUE value, const char *name);
// Base64 bytes and their count, or none.
const char *soap_base64(XMLRPC_VALUE value, const char *name, int *length);
// The array member (elements via XMLRPC_VectorRewind/Next), or none.
XMLRPC_VALUE soap_array_param(XMLRPC_VALUE value, const char *name);

// Results.  A string member with no text is left out of its struct.
XMLRPC_VALUE soap_struct(const char *name);
XMLRPC_VALUE soap_array(const char *name);
void soap_add(XMLRPC_VALUE vector, XMLRPC_VALUE value);
void soap_add_string(XMLRPC_VALUE vector, const char *name, const char *text);
void soap_add_int(XMLRPC_VALUE vector, const char *name, int number);
void soap_add_bool(XMLRPC_VALUE vector, const char *name, bool truth);
void soap_add_base64(XMLRPC_VALUE vector, const char *name, const std::string &bytes);

// An environment symbol of the HTTP request, or none.
const char *soap_env(nl_state *state, const char *name);

// The bytes of a file, or false when it cannot be read.
bool soap_read_file(const char *path, std::string *bytes);
// Writes bytes to a temporary file beside path and renames it into place
// (mode 0644); false when that fails.
bool soap_write_file(const char *path, const char *bytes, std::size_t length);

/*
 * Moves files over FTP data connections, with one dialog thread per transfer beside a master
 * thread that takes the control side's requests. The master decodes a request and either creates a
 * child named after the connection number or passes the event to the child that already has that
 * name. An active child connects out to the client, while a passive child opens a listening port,
 * reports it, and then accepts the client's connect and the transfer request in whichever order
 * they come. The file itself is moved by the smttran agent, whose closing event makes the child
 * report to the control thread and end. Children share the set of ports in use and the table of
 * control peers, and a passive connect is accepted only if smtftpd_set_peer has recorded its
 * connection first.
 */
#include "server/web/smtftpd.h"

#include "server/kernel/ftpmsg.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/kernel/smttran.h"
#include "server/kernel/tcpserver.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace
{

constexpr const char *kAgentName = "smtftpd";

// Each of these lists is expanded twice: events and states into an enum and a name table, modules
// into an enum and the function table kModules. The dialog is given the tables and uses the enum
// values as their indexes, so an entry is added here and nowhere else, and a module needs a
// function of exactly the name in its first column.
#define FTPD_EVENTS(X)                                                                                       \
    X(ev_abort, "Abort-Event")                                                                               \
    X(ev_active, "Active-Event")                                                                             \
    X(ev_append_file, "Append-File-Event")                                                                   \
    X(ev_append_file_mode, "Append-File-Mode-Event")                                                         \
    X(ev_close_control, "Close-Control-Event")                                                               \
    X(ev_error, "Error-Event")                                                                               \
    X(ev_exception, "Exception-Event")                                                                       \
    X(ev_finished, "Finished-Event")                                                                         \
    X(ev_get_file, "Get-File-Event")                                                                         \
    X(ev_get_file_mode, "Get-File-Mode-Event")                                                               \
    X(ev_master, "Master-Event")                                                                             \
    X(ev_ok, "Ok-Event")                                                                                     \
    X(ev_passive, "Passive-Event")                                                                           \
    X(ev_put_file, "Put-File-Event")                                                                         \
    X(ev_put_file_mode, "Put-File-Mode-Event")                                                               \
    X(ev_shutdown, "Shutdown-Event")                                                                         \
    X(ev_sock_closed, "Sock-Closed-Event")                                                                   \
    X(ev_sock_error, "Sock-Error-Event")                                                                     \
    X(ev_sock_retry, "Sock-Retry-Event")                                                                     \
    X(ev_sock_timeout, "Sock-Timeout-Event")

#define FTPD_STATES(X)                                                                                       \
    X(st_after_init, "After-Init")                                                                           \
    X(st_getting_event, "Getting-Event")                                                                     \
    X(st_after_open_passive, "After-Open-Passive")                                                           \
    X(st_getting_passive_event, "Getting-Passive-Event")                                                     \
    X(st_after_passive_connect, "After-Passive-Connect")                                                     \
    X(st_connection_type, "Connection-Type")                                                                 \
    X(st_before_put, "Before-Put")                                                                           \
    X(st_before_get, "Before-Get")                                                                           \
    X(st_before_append, "Before-Append")                                                                     \
    X(st_end_transfer, "End-Transfer")                                                                       \
    X(st_defaults, "Defaults")

#define FTPD_MODULES(X)                                                                                      \
    X(accept_client_connection, "Accept-Client-Connection")                                                  \
    X(append_file, "Append-File")                                                                            \
    X(check_connection_type, "Check-Connection-Type")                                                        \
    X(close_data_connection, "Close-Data-Connection")                                                        \
    X(connect_to_client, "Connect-To-Client")                                                                \
    X(create_child_thread, "Create-Child-Thread")                                                            \
    X(get_connection_handle, "Get-Connection-Handle")                                                        \
    X(get_file, "Get-File")                                                                                  \
    X(get_message_abort, "Get-Message-Abort")                                                                \
    X(get_message_append_file, "Get-Message-Append-File")                                                    \
    X(get_message_get_file, "Get-Message-Get-File")                                                          \
    X(get_message_passive, "Get-Message-Passive")                                                            \
    X(get_message_put_file, "Get-Message-Put-File")                                                          \
    X(open_listen_socket, "Open-Listen-Socket")                                                              \
    X(put_file, "Put-File")                                                                                  \
    X(send_event_to_child_thread, "Send-Event-To-Child-Thread")                                              \
    X(set_transfer_mode, "Set-Transfer-Mode")                                                                \
    X(signal_abort_to_control, "Signal-Abort-To-Control")                                                    \
    X(signal_connection_failed, "Signal-Connection-Failed")                                                  \
    X(signal_connection_to_control, "Signal-Connection-To-Control")                                          \
    X(signal_end_of_transfer, "Signal-End-Of-Transfer")                                                      \
    X(signal_error, "Signal-Error")                                                                          \
    X(signal_error_in_transfer, "Signal-Error-In-Transfer")                                                  \
    X(signal_passive_open, "Signal-Passive-Open")                                                            \
    X(terminate_the_thread, "Terminate-The-Thread")                                                          \
    X(wait_for_socket_input, "Wait-For-Socket-Input")

enum event_id { FTPD_EVENTS(SMT_ID) event_count };
enum state_id { FTPD_STATES(SMT_ID) state_count };
enum module_id { FTPD_MODULES(SMT_MODULE_ID) module_count };
const char *const kEventNames[] = {FTPD_EVENTS(SMT_NAME)};
const char *const kStateNames[] = {FTPD_STATES(SMT_NAME)};

// What the request held in a thread's context asks for. A passive child starts with rq_passive,
// which set_transfer_mode turns into no event, until a put, get or append request replaces it.
enum request_kind { rq_none, rq_put, rq_get, rq_append, rq_passive };

// Context of one thread, the same type for the master and its children. The master uses its own as
// a scratch area: a request is decoded into it, then copied whole into the new child. file_name
// and pipe are heap strings with one owner at a time.
struct ftpd_tcb {
    int socket; // -1 = none
    int kind;
    // The event that created the thread. Only ev_passive is tested, to recognise a child that may
    // be replaced by a new passive request.
    int thread_type;
    // The queue that reports go to, normally the control thread that sent the request.
    smt_qid reply_q;
    char *file_name;
    char *pipe;
    std::uint16_t type;
    std::uint16_t port;
    std::uint16_t passive;
    std::uint32_t connection;
    std::uint32_t restart;
    std::uint32_t address;
    std::uint32_t max_size;
    bool listening;     // socket is the passive listening socket
    int used_port;      // passive port taken from the used ports, else 0
    bool request_ready; // a transfer request came to a passive thread
    bool busy;          // the passive port was refused for descriptors
    bool master;
};

// Queues of the agents that requests are sent to, filled in by smtftpd_init before the master
// exists.
smt_qid g_operq, g_sockq, g_tranq;
// Ports held by passive children. A port stays listed until its thread ends, even though the
// listening socket is closed as soon as the client is accepted, so another session does not try it
// meanwhile.
std::set<int> g_used_ports;
struct control_peer {
    // In host byte order; accept_client_connection converts the socket's address before comparing.
    std::uint32_t address;
    int write_timeout;  // seconds
    int control_socket; // its data connections count with it
};
// Keyed by connection number. A missing entry is treated differently by each user: attached() lets
// the socket through uncounted, put_file passes a write timeout of 0, and accept_client_connection
// turns the connect away.
std::map<std::uint32_t, control_peer> g_peers;

ftpd_tcb *tcb_of(smt_thread *thread)
{
    return static_cast<ftpd_tcb *>(thread->context);
}

// Replaces a string the context owns. A null text is stored as an empty string. The old string is
// freed before the new one is copied, so text must not point into the slot's present value, and
// the slot must hold null or a heap string.
void replace_text(char **slot, const char *text)
{
    jx_free(*slot);
    *slot = jx_strdup(text ? text : "");
}

// Sends an event without data to the thread's reply queue; the one byte of body is the terminating
// zero of the empty string.
void report(ftpd_tcb *tcb, smt_thread *thread, const char *event)
{
    smt_send_event(&tcb->reply_q, &thread->queue->qid, event, "", 1, nullptr, nullptr, nullptr, 0);
}

void close_own_socket(smt_thread *thread)
{
    ftpd_tcb *tcb = tcb_of(thread);
    if (tcb->socket < 0)
        return;
    // The socket agent's requests for it, made or on their way, go with it.
    close_socket(tcb->socket);
    // Marks the socket as gone, so a second call does nothing. The abort rows depend on this: they
    // close the connection first and then run terminate_the_thread, which calls this function
    // again and could otherwise close a descriptor number that has since been reused.
    tcb->socket = -1;
}

// The master's and each child's fields are set by whoever creates them; the
// thread waits for its first event.
void initialise_the_thread(smt_thread *) {}

// ------------------------------------------------------------ master

void get_message_passive(smt_thread *thread)
{
    // The port in a passive request is where the search for a free port starts, not the port that
    // will be opened; open_listen_socket stores the real one in the child. The decoded message is
    // freed here, so what is needed later is copied into the context.
    ftpd_tcb *tcb = tcb_of(thread);
    ftpd_passive_msg *msg = nullptr;
    if (decode_ftpd_passive(thread->event->body, thread->event->body_size, &msg) != 0) {
        smt_raise_exception(ev_exception);
        return;
    }
    tcb->connection = msg->connection;
    tcb->port = msg->port;
    tcb->address = msg->address;
    tcb->passive = 1;
    tcb->kind = rq_passive;
    tcb->reply_q = thread->event->sender;
    free_ftpd_passive(&msg);
}

// The put, get and append requests carry the same transfer fields; an append
// starts at the file's end rather than at a restart offset, and a put has
// no size limit.
template <typename Msg>
void take_transfer_request(smt_thread *thread, Msg *msg, int kind, std::uint32_t restart,
                           std::uint32_t max_size)
{
    ftpd_tcb *tcb = tcb_of(thread);
    tcb->connection = msg->connection;
    tcb->passive = msg->passive;
    tcb->type = msg->file_type;
    replace_text(&tcb->file_name, msg->file_name);
    tcb->restart = restart;
    // A passive request brings no usable address or port, and the child must keep the ones it is
    // already listening on.
    if (!msg->passive) {
        tcb->address = msg->address;
        tcb->port = msg->port;
    }
    tcb->max_size = max_size;
    replace_text(&tcb->pipe, msg->pipe);
    tcb->kind = kind;
    // The master serves many control threads, so it takes the sender of each new request. A child
    // keeps the reply queue copied from the master and takes the sender only when it has none.
    if (tcb->master || !tcb->reply_q.ident)
        tcb->reply_q = thread->event->sender;
    // Lets a passive child whose client has not connected yet start the transfer as soon as the
    // connect is accepted. It also protects that child from being discarded by a new passive
    // request.
    tcb->request_ready = true;
}

// Put is seen from the server: the file is sent to the client, starting at the restart offset. Get
// is the other direction and stores what the client sends.
void get_message_put_file(smt_thread *thread)
{
    ftpd_put_file_msg *msg = nullptr;
    if (decode_ftpd_put_file(thread->event->body, thread->event->body_size, &msg) != 0) {
        smt_raise_exception(ev_exception);
        return;
    }
    take_transfer_request(thread, msg, rq_put, msg->restart, SMTTRAN_NO_LIMIT);
    free_ftpd_put_file(&msg);
}

void get_message_get_file(smt_thread *thread)
{
    ftpd_get_file_msg *msg = nullptr;
    if (decode_ftpd_get_file(thread->event->body, thread->event->body_size, &msg) != 0) {
        smt_raise_exception(ev_exception);
        return;
    }
    take_transfer_request(thread, msg, rq_get, msg->restart, msg->max_size);
    free_ftpd_get_file(&msg);
}

void get_message_append_file(smt_thread *thread)
{
    ftpd_append_file_msg *msg = nullptr;
    if (decode_ftpd_append_file(thread->event->body, thread->event->body_size, &msg) != 0) {
        smt_raise_exception(ev_exception);
        return;
    }
    take_transfer_request(thread, msg, rq_append, 0, msg->max_size);
    free_ftpd_append_file(&msg);
}

// Runs in the master, which needs the connection number to find the child and the sender to answer
// when there is no child left.
void get_message_abort(smt_thread *thread)
{
    ftpd_tcb *tcb = tcb_of(thread);
    ftpd_abort_msg *msg = nullptr;
    if (decode_ftpd_abort(thread->event->body, thread->event->body_size, &msg) != 0) {
        smt_raise_exception(ev_exception);
        return;
    }
    tcb->connection = msg->connection;
    tcb->reply_q = thread->event->sender;
    free_ftpd_abort(&msg);
}

// Second step of a transfer request in the master. With passive set to 1 the next event is
// ev_passive and the request is handed to the child that is already listening; with 0 it is
// ev_active and a new child is created to connect out.
void check_connection_type(smt_thread *thread)
{
    dialog_next_event = tcb_of(thread)->passive ? ev_passive : ev_active;
}

// Ends a data thread that is not running, outside its dialog.
void discard_thread(smt_thread *thread)
{
    ftpd_tcb *tcb = tcb_of(thread);
    if (tcb->socket >= 0)
        close_socket(tcb->socket);
    // Frees the port for the thread that replaces this one. The discarded thread will not run
    // terminate_the_thread, so its socket, port and strings all have to be released here before it
    // is destroyed.
    if (tcb->used_port)
        g_used_ports.erase(tcb->used_port);
    jx_free(tcb->file_name);
    jx_free(tcb->pipe);
    smt_destroy_thread(thread, 1);
}

// Creates the data thread for the connection in the master's context and starts its dialog with
// the event that the master is handling. If no thread can be created the control thread gets
// FTPD_ERROR, and the strings stay with the master until its next request replaces them.
void create_child_thread(smt_thread *thread)
{
    ftpd_tcb *tcb = tcb_of(thread);
    const std::string name = std::to_string(tcb->connection);
    // A new PASV replaces a passive port that no transfer has used: clients
    // ask for a fresh one before every transfer, also after a refused one.
    if (smt_thread *old = smt_lookup_thread(kAgentName, name.c_str());
        old && thread->the_event == ev_passive) {
        ftpd_tcb *o = tcb_of(old);
        if (o->thread_type == ev_passive && !o->request_ready)
            discard_thread(old);
    }
    smt_thread *child = smt_create_thread(kAgentName, name.c_str());
    if (!child) {
        report(tcb, thread, "FTPD_ERROR");
        return;
    }
    ftpd_tcb *c = tcb_of(child);
    *c = *tcb;
    // The copy above brought the master's own state along, so the fields that describe a thread
    // rather than a request are reset. request_ready matters most: left true from an earlier
    // transfer request, it would make a fresh passive child look as if its transfer had already
    // been asked for, and the next PASV would not replace it.
    c->master = false;
    c->socket = -1;
    c->listening = false;
    c->used_port = 0;
    c->request_ready = false;
    c->busy = false;
    c->thread_type = thread->the_event;
    // The child owns the texts from now on.
    tcb->file_name = nullptr;
    tcb->pipe = nullptr;
    const smt_event *e = thread->event;
    // The event goes on unchanged, but with the control thread as its sender, so answers bypass
    // the master. An active child does not decode the body again, since its context already holds
    // the fields; it goes straight from After-Init to connecting.
    smt_send_event(&child->queue->qid, &tcb->reply_q, e->name, e->body, e->body_size, nullptr, nullptr,
                   nullptr, 0);
}

// Passes the event on to the connection's child with the control thread as sender. The child
// decodes put, get and append bodies itself, because the master's copy of the fields stays in the
// master's context.
void send_event_to_child_thread(smt_thread *thread)
{
    ftpd_tcb *tcb = tcb_of(thread);
    const std::string name = std::to_string(tcb->connection);
    smt_thread *child = smt_lookup_thread(kAgentName, name.c_str());
    if (!child) {
        // Nothing left to abort: the transfer has just ended.  The control
        // thread still waits for an answer.
        if (thread->the_event == ev_abort)
            report(tcb, thread, "FTPD_ABORTED");
        else
            report(tcb, thread, "FTPD_ERROR");
        return;
    }
    const smt_event *e = thread->event;
    smt_send_event(&child->queue->qid, &tcb->reply_q, e->name, e->body, e->body_size, nullptr, nullptr,
                   nullptr, 0);
}

// ------------------------------------------------------- data threads

void connect_to_client(smt_thread *thread)
{
    // Only asks the socket agent to connect. The outcome arrives later as an event, for which the
    // child waits in Before-Put, Before-Get or Before-Append with the request kept in its context.
    ftpd_tcb *tcb = tcb_of(thread);
    send_smtsock_connect(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0, "TCP", "", "",
                         tcb->port, tcb->address, 0);
}

// The session's socket (its passive listener, its data connection) counts
// with its control connection, against the address's bound and the
// descriptors kept for the administrator: one it may not take is closed
// (a passive port is answered busy, a transfer fails as a lost connection).
bool attached(ftpd_tcb *tcb)
{
    // A connection without a recorded peer has nothing to be counted with and passes. After a
    // false result the socket is already closed and set to -1, so callers have only to report the
    // failure or raise it.
    const auto peer = g_peers.find(tcb->connection);
    if (peer == g_peers.end() || tcp_server_attach(peer->second.control_socket, tcb->socket))
        return true;
    close_socket(tcb->socket);
    tcb->socket = -1;
    return false;
}

void get_connection_handle(smt_thread *thread)
{
    ftpd_tcb *tcb = tcb_of(thread);
    sock_done_reply_msg *msg = nullptr;
    if (decode_sock_done_reply(thread->event->body, thread->event->body_size, &msg) != 0) {
        smt_raise_exception(ev_exception);
        return;
    }
    // From here on the descriptor belongs to this thread and is closed by terminate_the_thread if
    // nothing closes it earlier.
    tcb->socket = static_cast<int>(msg->socket);
    free_sock_done_reply(&msg);
    if (!attached(tcb))
        smt_raise_exception(ev_exception);
}

void signal_connection_to_control(smt_thread *thread)
{
    report(tcb_of(thread), thread, "FTPD_CONNECTED");
}

void signal_connection_failed(smt_thread *thread)
{
    ftpd_tcb *tcb = tcb_of(thread);
    in_addr a{};
    // The context holds the address in host byte order and inet_ntop expects network order:
    // 0x7F000001 has to be converted to print as 127.0.0.1.
    a.s_addr = htonl(tcb->address);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    smt_send_text(&g_operq, "ERROR", "smtftpd: could not connect to %s:%d", text, tcb->port);
    report(tcb, thread, "FTPD_ERROR");
}

// The first free port from the one asked for (the control's "ftp:data-port"
// above its port base) on.  The listening socket is a descriptor of the
// session like its data connection, and counts with its control connection
// where it opens: one its standing may not take, or none left at all, is
// answered busy.
void open_listen_socket(smt_thread *thread)
{
    ftpd_tcb *tcb = tcb_of(thread);
    // An int rather than the 16-bit field, so that counting past 65535 ends the loop instead of
    // wrapping round to 0.
    int port = tcb->port;
    int attempts = 0;
    int sock = INVALID_SOCKET;
    for (; attempts < 200 && port <= 65535; ++port) {
        // Ports known to be taken by other children are passed over without using up an attempt.
        // If 5000 is asked for, 5000 is in the set and 5001 is in use by another program, then
        // 5002 is opened on the second attempt.
        if (g_used_ports.count(port))
            continue;
        ++attempts;
        sock = passive_TCP(port, 5);
        if (sock != INVALID_SOCKET)
            break;
        // Only a port in use is a reason to try the next one. Other errors, such as running out of
        // descriptors, would come back for every port, and errno has to survive for the test
        // below.
        if (errno != EADDRINUSE)
            break;
    }
    if (sock == INVALID_SOCKET || attempts >= 200) {
        // Lets signal_error answer FTPD_BUSY when the process or the system has no descriptors
        // left, and FTPD_ERROR for other failures.
        tcb->busy = sock == INVALID_SOCKET && (errno == EMFILE || errno == ENFILE);
        if (sock != INVALID_SOCKET)
            close_socket(sock);
        dialog_next_event = ev_error;
        return;
    }
    tcb->socket = sock;
    // Checked before the port is recorded. On refusal the socket is already closed and used_port
    // is still 0, so ending the thread leaves the set of used ports alone.
    if (!attached(tcb)) {
        tcb->busy = true;
        dialog_next_event = ev_error;
        return;
    }
    tcb->listening = true;
    tcb->used_port = port;
    g_used_ports.insert(port);
    // The port the search ended on, which signal_passive_open reports to the control thread in
    // place of the one asked for.
    tcb->port = static_cast<std::uint16_t>(port);
    dialog_next_event = ev_ok;
}

void signal_passive_open(smt_thread *thread)
{
    ftpd_tcb *tcb = tcb_of(thread);
    send_ftpd_pass_ok(&tcb->reply_q, &thread->queue->qid, nullptr, nullptr, nullptr, 0, tcb->address,
                      tcb->port);
}

void signal_error(smt_thread *thread)
{
    report(tcb_of(thread), thread, tcb_of(thread)->busy ? "FTPD_BUSY" : "FTPD_ERROR");
}

// Input on a listening socket means that a connect is waiting, so the ev_ok this brings leads to
// accept_client_connection. The request is made again after each connect that is turned away.
void wait_for_socket_input(smt_thread *thread)
{
    ftpd_tcb *tcb = tcb_of(thread);
    send_smtsock_input(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                       static_cast<std::uint32_t>(tcb->socket), 0);
}

void accept_client_connection(smt_thread *thread)
{
    ftpd_tcb *tcb = tcb_of(thread);
    int sock = accept_socket(tcb->socket);
    if (sock == INVALID_SOCKET) {
        // EAGAIN means that the waiting connect has gone again before it could be accepted; the
        // listener is still good, so the thread waits for the next one. Other errors end the
        // thread.
        smt_raise_exception(errno == EAGAIN ? ev_sock_retry : ev_exception);
        return;
    }
    // Only the control connection's peer may use the passive port.
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    auto found = g_peers.find(tcb->connection);
    // A connection whose peer entry is missing is turned away like one from a wrong address. The
    // listener stays open in both cases, so the real client can still connect.
    if (getpeername(sock, reinterpret_cast<sockaddr *>(&peer), &length) != 0 || found == g_peers.end() ||
        ntohl(peer.sin_addr.s_addr) != found->second.address) {
        close_socket(sock);
        smt_raise_exception(ev_sock_retry);
        return;
    }
    // A passive port serves one data connection, so the listener is given up as soon as the right
    // client is in. The new socket then has to be counted on its own, and if that is refused the
    // thread ends.
    close_socket(tcb->socket);
    tcb->socket = sock;
    tcb->listening = false;
    if (!attached(tcb))
        smt_raise_exception(ev_exception);
}

// Settles which came first. If the request was already stored while the thread waited for the
// connect, a mode event starts the transfer at once, through rows that do not decode a message. If
// not, no event is set and the thread waits in After-Passive-Connect for the request itself.
void set_transfer_mode(smt_thread *thread)
{
    ftpd_tcb *tcb = tcb_of(thread);
    if (!tcb->request_ready)
        return;
    switch (tcb->kind) {
    case rq_put:
        dialog_next_event = ev_put_file_mode;
        break;
    case rq_get:
        dialog_next_event = ev_get_file_mode;
        break;
    case rq_append:
        dialog_next_event = ev_append_file_mode;
        break;
    default:
        break;
    }
}

void put_file(smt_thread *thread)
{
    ftpd_tcb *tcb = tcb_of(thread);
    const auto peer = g_peers.find(tcb->connection);
    // Set for this direction because the server writes to the client here, and a client that stops
    // reading would otherwise hold the transfer up. signal_error_in_transfer recognises such a
    // timeout.
    socket_set_write_timeout(tcb->socket, peer == g_peers.end() ? 0 : peer->second.write_timeout);
    // Sends from the restart offset to the end of the file. File type 1 sets the flag after the
    // name to 1, and other types set it to 0.
    send_smttran_put_file(&g_tranq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                          static_cast<std::uint32_t>(tcb->socket), tcb->file_name, tcb->type == 1 ? 1 : 0,
                          tcb->restart, SMTTRAN_TO_END, tcb->pipe);
}

void get_file(smt_thread *thread)
{
    ftpd_tcb *tcb = tcb_of(thread);
    send_smttran_get_file(&g_tranq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                          static_cast<std::uint32_t>(tcb->socket), tcb->file_name, tcb->type == 1 ? 1 : 0,
                          tcb->restart, SMTTRAN_TO_END, 0, tcb->max_size, tcb->pipe);
}

// The same request as get_file with the append flag set to 1 and an offset of 0; the size limit
// still applies.
void append_file(smt_thread *thread)
{
    ftpd_tcb *tcb = tcb_of(thread);
    send_smttran_get_file(&g_tranq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                          static_cast<std::uint32_t>(tcb->socket), tcb->file_name, tcb->type == 1 ? 1 : 0, 0,
                          SMTTRAN_TO_END, 1, tcb->max_size, tcb->pipe);
}

void signal_end_of_transfer(smt_thread *thread)
{
    report(tcb_of(thread), thread, "FTPD_END");
}

void signal_error_in_transfer(smt_thread *thread)
{
    // The rest of a download its client stopped taking is dropped with the
    // data connection, not left to the system to deliver.
    if (smttran_timed_out(thread->event) && tcb_of(thread)->socket >= 0)
        socket_reset_on_close(tcb_of(thread)->socket);
    report(tcb_of(thread), thread, "FTPD_ERROR");
}

// Runs ahead of the abort answer, so the data connection is down by the time the control thread
// hears FTPD_ABORTED.
void close_data_connection(smt_thread *thread)
{
    close_own_socket(thread);
}

// Answers the sender of the abort event, or the stored reply queue when the event names no sender.
void signal_abort_to_control(smt_thread *thread)
{
    ftpd_tcb *tcb = tcb_of(thread);
    // The abort came through the master with the control thread as sender.
    smt_qid to = thread->event && thread->event->sender.ident ? thread->event->sender : tcb->reply_q;
    smt_send_event(&to, &thread->queue->qid, "FTPD_ABORTED", "", 1, nullptr, nullptr, nullptr, 0);
}

// Releases what the thread holds and ends its dialog. It stands last in every row that uses it,
// because reports need the context and, after a timeout, the open socket. It copes with a thread
// that has no socket, port or strings.
void terminate_the_thread(smt_thread *thread)
{
    ftpd_tcb *tcb = tcb_of(thread);
    close_own_socket(thread);
    if (tcb->used_port)
        g_used_ports.erase(tcb->used_port);
    tcb->used_port = 0;
    jx_free(tcb->file_name);
    jx_free(tcb->pipe);
    tcb->file_name = tcb->pipe = nullptr;
    if (tcb->master)
        g_used_ports.clear();
    dialog_next_event = SMT_TERMINATE_EVENT;
}

const smt_module_entry kModules[] = {FTPD_MODULES(SMT_MODULE)};

constexpr int SAME = SMT_SAME_STATE;

// Builds the dialog table: state, events, next state, and the modules to run in order. The master
// moves between Getting-Event and Connection-Type, and the other working states belong to
// children. Both begin in After-Init, where ev_master tells the master apart.
std::vector<smt_dialog_row> dialog_rows()
{
    const std::vector<int> connect_failed = {m_signal_connection_failed, m_terminate_the_thread};
    // A connect ended without a connection is reported too, so that the
    // control session never waits for ever.
    const std::vector<int> connect_lost = {m_signal_error, m_terminate_the_thread};
    // A passive download runs as follows: After-Init opens the port, ev_ok reports it and waits
    // for input, and the connect is accepted in Getting-Passive-Event. FTPD_CONNECTED is then sent
    // and put_file started, and ev_finished in End-Transfer sends FTPD_END and ends the thread. An
    // active one replaces the steps before FTPD_CONNECTED with a connect and Before-Put.
    std::vector<smt_dialog_row> rows = {
        {st_after_init, {ev_append_file}, st_before_append, {m_connect_to_client}},
        {st_after_init, {ev_error}, SAME, {m_terminate_the_thread}},
        {st_after_init, {ev_get_file}, st_before_get, {m_connect_to_client}},
        {st_after_init, {ev_master}, st_getting_event, {}},
        {st_after_init, {ev_passive}, st_after_open_passive, {m_open_listen_socket}},
        {st_after_init, {ev_put_file}, st_before_put, {m_connect_to_client}},

        {st_getting_event, {ev_abort}, SAME, {m_get_message_abort, m_send_event_to_child_thread}},
        {st_getting_event,
         {ev_append_file},
         st_connection_type,
         {m_get_message_append_file, m_check_connection_type}},
        {st_getting_event,
         {ev_get_file},
         st_connection_type,
         {m_get_message_get_file, m_check_connection_type}},
        {st_getting_event, {ev_passive}, SAME, {m_get_message_passive, m_create_child_thread}},
        {st_getting_event,
         {ev_put_file},
         st_connection_type,
         {m_get_message_put_file, m_check_connection_type}},
        {st_getting_event, {ev_exception}, SAME, {}},

        {st_after_open_passive, {ev_error}, SAME, {m_signal_error, m_terminate_the_thread}},
        {st_after_open_passive,
         {ev_ok},
         st_getting_passive_event,
         {m_signal_passive_open, m_wait_for_socket_input}},

        {st_getting_passive_event, {ev_append_file}, SAME, {m_get_message_append_file}},
        {st_getting_passive_event, {ev_get_file}, SAME, {m_get_message_get_file}},
        {st_getting_passive_event, {ev_put_file}, SAME, {m_get_message_put_file}},
        {st_getting_passive_event,
         {ev_ok},
         st_after_passive_connect,
         {m_accept_client_connection, m_set_transfer_mode}},
        // A connect from another address, or none after all: wait again.
        {st_getting_passive_event, {ev_sock_retry}, SAME, {m_wait_for_socket_input}},
        {st_getting_passive_event, {ev_sock_closed, ev_sock_error, ev_sock_timeout}, SAME, connect_lost},

        {st_after_passive_connect,
         {ev_append_file},
         st_end_transfer,
         {m_get_message_append_file, m_signal_connection_to_control, m_append_file}},
        {st_after_passive_connect,
         {ev_append_file_mode},
         st_end_transfer,
         {m_signal_connection_to_control, m_append_file}},
        {st_after_passive_connect,
         {ev_get_file},
         st_end_transfer,
         {m_get_message_get_file, m_signal_connection_to_control, m_get_file}},
        {st_after_passive_connect,
         {ev_get_file_mode},
         st_end_transfer,
         {m_signal_connection_to_control, m_get_file}},
        {st_after_passive_connect,
         {ev_put_file},
         st_end_transfer,
         {m_get_message_put_file, m_signal_connection_to_control, m_put_file}},
        {st_after_passive_connect,
         {ev_put_file_mode},
         st_end_transfer,
         {m_signal_connection_to_control, m_put_file}},

        {st_connection_type, {ev_active}, st_getting_event, {m_create_child_thread}},
        {st_connection_type, {ev_passive}, st_getting_event, {m_send_event_to_child_thread}},

        {st_end_transfer,
         {ev_abort},
         SAME,
         {m_close_data_connection, m_signal_abort_to_control, m_terminate_the_thread}},
        {st_end_transfer, {ev_finished}, SAME, {m_signal_end_of_transfer, m_terminate_the_thread}},
        {st_end_transfer,
         {ev_sock_closed, ev_sock_error},
         SAME,
         {m_signal_error_in_transfer, m_terminate_the_thread}},

        {st_defaults,
         {ev_abort},
         SAME,
         {m_close_data_connection, m_signal_abort_to_control, m_terminate_the_thread}},
        {st_defaults, {ev_close_control, ev_exception, ev_shutdown}, SAME, {m_terminate_the_thread}},
    };
    // The three states that wait for an outgoing connect have the same rows and differ only in the
    // transfer they start.
    for (int state : {st_before_put, st_before_get, st_before_append}) {
        const int transfer = state == st_before_put   ? m_put_file
                             : state == st_before_get ? m_get_file
                                                      : m_append_file;
        // The order matters: the handle must be in the context before the transfer uses it, and
        // FTPD_CONNECTED goes out before the transfer starts, so the control thread hears it ahead
        // of FTPD_END.
        rows.push_back({state,
                        {ev_ok},
                        st_end_transfer,
                        {m_get_connection_handle, m_signal_connection_to_control, transfer}});
        // A connect error also tells the operator which address and port failed; the outcomes in
        // the next row only send FTPD_ERROR to the control thread.
        rows.push_back({state, {ev_sock_error}, SAME, connect_failed});
        rows.push_back({state, {ev_sock_closed, ev_sock_retry, ev_sock_timeout}, SAME, connect_lost});
    }
    return rows;
}

// Maps the names of incoming events to dialog events. Several names share one event, and the state
// gives it its meaning: ev_ok is a finished connect in Before-Put but a waiting client in
// Getting-Passive-Event. The transfer agent's closed and error events share those of the socket
// agent, so one row in End-Transfer covers both.
const smt_method_entry kMethods[] = {
    {"SHUTDOWN", ev_shutdown, 255},
    {"SOCK_INPUT_OK", ev_ok, 0},
    {"SOCK_OUTPUT_OK", ev_ok, 0},
    {"SOCK_READ_OK", ev_ok, 0},
    {"SOCK_WRITE_OK", ev_ok, 0},
    {"SOCK_CLOSED", ev_sock_closed, 0},
    {"SOCK_ERROR", ev_sock_error, 0},
    {"SOCK_TIMEOUT", ev_sock_timeout, 0},
    {"TRAN_PUTF_OK", ev_finished, 200},
    {"TRAN_GETF_OK", ev_finished, 200},
    {"TRAN_CLOSED", ev_sock_closed, 200},
    {"TRAN_ERROR", ev_sock_error, 200},
    {"FTPD_PASSIVE", ev_passive, 50},
    {"FTPD_PUT_FILE", ev_put_file, 100},
    {"FTPD_GET_FILE", ev_get_file, 100},
    {"FTPD_APPEND_FILE", ev_append_file, 100},
    {"FTPD_ABORT", ev_abort, 200},
    {"FTPD_CLOSECTRL", ev_close_control, 200},
    {"_MASTER", ev_master, 0},
};

} // namespace

// The agent's whole declaration: its dialog, methods and master thread.
int smtftpd_init()
{
    if (smt_lookup_agent(kAgentName))
        return 0;
    // The context size makes each thread's context an ftpd_tcb, which tcb_of relies on for its
    // cast.
    smt_agent_def def{
        .name = kAgentName, .priority = 100, .max_threads = 0, .context_size = sizeof(ftpd_tcb)};
    def.dialog = {initialise_the_thread, kModules,    kStateNames, kEventNames,
                  dialog_rows(),         st_defaults, st_defaults};
    def.methods = kMethods;
    if (!smt_declare(def))
        return -1;
    // These agents have to be running before their queues can be looked up below.
    if (smtoper_init() != 0 || smtsock_init() != 0 || smttime_init() != 0 || smttran_init() != 0)
        return -1;
    g_operq = smt_agent_queue("smtoper");
    g_sockq = smt_agent_queue("smtsock");
    // Transfers are addressed to the queue of the thread with the empty name, the name this agent
    // also gives its own master.
    smt_thread *tran = smt_lookup_thread("smttran", "");
    if (!g_operq.ident || !g_sockq.ident || !tran)
        return -1;
    g_tranq = tran->queue->qid;
    smt_thread *master = smt_create_thread(kAgentName, "");
    if (!master)
        return -1;
    ftpd_tcb *tcb = tcb_of(master);
    // Must be set explicitly, since 0 is a valid descriptor and close_own_socket would close it.
    tcb->socket = -1;
    tcb->master = true;
    tcb->thread_type = ev_master;
    // Takes the master from After-Init to Getting-Event. It must be the first event in the queue:
    // a transfer request arriving in After-Init would be handled as if the master were a child,
    // and it would connect out itself.
    smt_send_event(&master->queue->qid, nullptr, "_MASTER", "", 1, nullptr, nullptr, nullptr, 0);
    g_used_ports.clear();
    g_peers.clear();
    return 0;
}

// Records or replaces the peer of a control connection, or removes it when the address is 0. The
// address is in host byte order. It has to be set before the connection's data sockets open, or
// they are not counted and passive connects are turned away; after removal, a child still
// listening accepts no one.
void smtftpd_set_peer(std::uint32_t connection, std::uint32_t address, int write_timeout, int control_socket)
{
    if (address)
        g_peers[connection] = control_peer{address, write_timeout, control_socket};
    else
        g_peers.erase(connection);
}

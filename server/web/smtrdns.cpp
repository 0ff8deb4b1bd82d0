/*
 * Resolves IPv4 addresses to host names and host names to addresses, using threads driven by one
 * dialog table. A master thread loads the hosts file and name servers, decodes requests and either
 * adds the requester to a running lookup of the same subject or creates a lookup thread. That
 * thread tries the shared g_cache, then works through its list of dns_request entries, one server
 * at a time over UDP, adding requests when an answer leads to another server. Its done flag allows
 * one answer, sent to all its requesters. smtrdns_init must come first, as it finds the agents
 * used here.
 */
#include "server/web/smtrdns.h"

#include "server/kernel/dnsmsg.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_socket.h"
#include "server/platform/jx_strtab.h"
#include "server/web/xixlog.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

// Threads of this agent are told apart by name: the master has the empty name, and a lookup thread
// bears the address or host name it looks up.
const char *const kAgentName = "smtrdns";
// 6000 hundredths are 60 seconds. The alarm is set once, when the cache has no answer, so the time
// is shared by all servers the lookup tries.
constexpr std::uint32_t kLookupAlarm = 6000;   // hundredths: the whole lookup
// 60000 hundredths are 600 seconds, so expired entries are swept out every ten minutes.
constexpr std::uint32_t kRefreshAlarm = 60000; // hundredths: cache refresh
// Within this time a repeated request for a failed subject gets HOST_END from the cache, without a
// query to a server.
constexpr long kBadResultLife = 120;           // seconds a failure stays cached

// clang-format off
#define SMTRDNS_EVENTS(X)                                       \
    X(cancel_event, "Cancel-Event")                             \
    X(client_event, "Client-Event")                             \
    X(end_event, "End-Event")                                   \
    X(error_event, "Error-Event")                               \
    X(exception_event, "Exception-Event")                       \
    X(fatal_event, "Fatal-Event")                               \
    X(found_event, "Found-Event")                               \
    X(found_bad_event, "Found-Bad-Event")                       \
    X(get_host_event, "Get-Host-Event")                         \
    X(get_ip_event, "Get-Ip-Event")                             \
    X(host_name_event, "Host-Name-Event")                       \
    X(initialisation_error_event, "Initialisation-Error-Event") \
    X(input_ok_event, "Input-Ok-Event")                         \
    X(invalid_event, "Invalid-Event")                           \
    X(ip_value_event, "Ip-Value-Event")                         \
    X(master_event, "Master-Event")                             \
    X(name_server_event, "Name-Server-Event")                   \
    X(name_server_ip_event, "Name-Server-Ip-Event")             \
    X(not_found_event, "Not-Found-Event")                       \
    X(ok_event, "Ok-Event")                                     \
    X(read_more_event, "Read-More-Event")                       \
    X(shutdown_event, "Shutdown-Event")                         \
    X(sock_closed_event, "Sock-Closed-Event")                   \
    X(sock_error_event, "Sock-Error-Event")                     \
    X(sock_retry_event, "Sock-Retry-Event")                     \
    X(sock_timeout_event, "Sock-Timeout-Event")                 \
    X(timer_event, "Timer-Event")

// The enum and kEventNames expand the same list, so both keep the same order. Add or move an event
// in the list, not in one of the two.
enum { SMTRDNS_EVENTS(SMT_ID) event_count };
// clang-format on
// clang-format off
#define SMTRDNS_STATES(X)                                 \
    X(after_init, "After-Init")                           \
    X(master_input, "Master-Input")                       \
    X(after_thread_search, "After-Thread-Search")         \
    X(request_type, "Request-Type")                       \
    X(host_name_in_cache, "Host-Name-In-Cache")           \
    X(ip_address_in_cache, "Ip-Address-In-Cache")         \
    X(server_connection, "Server-Connection")             \
    X(server_connected, "Server-Connected")               \
    X(query_type, "Query-Type")                           \
    X(after_send_query, "After-Send-Query")               \
    X(read_answer, "Read-Answer")                         \
    X(recursive_check, "Recursive-Check")                 \
    X(get_answer, "Get-Answer")                           \
    X(answer_for_host_request, "Answer-For-Host-Request") \
    X(answer_for_ip_request, "Answer-For-Ip-Request")     \
    X(after_next_request, "After-Next-Request")           \
    X(validate_request, "Validate-Request")               \
    X(end_thread, "End-Thread")                           \
    X(defaults, "Defaults")

// The entry defaults is no step of a lookup: its rows in dialog_rows serve events for which the
// current state has no row.
enum { SMTRDNS_STATES(SMT_ID) state_count };
// clang-format on
// clang-format off
// The dialog's modules, each written once with its name: the enum and
// the module table come from this list.
#define SMTRDNS_MODULES(X)                                                            \
    X(load_host_file_in_cache, "Load-Host-File-In-Cache")                             \
    X(load_name_server_config, "Load-Name-Server-Config")                             \
    X(set_refresh_cache_timer, "Set-Refresh-Cache-Timer")                             \
    X(get_host_message_value, "Get-Host-Message-Value")                               \
    X(get_ip_message_value, "Get-Ip-Message-Value")                                   \
    X(search_thread_for_request, "Search-Thread-For-Request")                         \
    X(refresh_cache, "Refresh-Cache")                                                 \
    X(add_user_data_in_client_thread, "Add-User-Data-In-Client-Thread")               \
    X(create_request_thread, "Create-Request-Thread")                                 \
    X(free_all_server_resources, "Free-All-Server-Resources")                         \
    X(prepare_client_thread, "Prepare-Client-Thread")                                 \
    X(get_current_request_type, "Get-Current-Request-Type")                           \
    X(signal_error, "Signal-Error")                                                   \
    X(check_thread_type, "Check-Thread-Type")                                         \
    X(lookup_ip_in_cache, "Lookup-Ip-In-Cache")                                       \
    X(lookup_host_in_cache, "Lookup-Host-In-Cache")                                   \
    X(check_server_address, "Check-Server-Address")                                   \
    X(send_host_name_value, "Send-Host-Name-Value")                                   \
    X(signal_end_of_search, "Signal-End-Of-Search")                                   \
    X(create_timeout_alarm, "Create-Timeout-Alarm")                                   \
    X(send_ip_address_value, "Send-Ip-Address-Value")                                 \
    X(connect_to_server, "Connect-To-Server")                                         \
    X(get_socket_handle, "Get-Socket-Handle")                                         \
    X(get_next_request, "Get-Next-Request")                                           \
    X(make_reverse_query_buffer, "Make-Reverse-Query-Buffer")                         \
    X(make_ip_query_buffer, "Make-Ip-Query-Buffer")                                   \
    X(send_query_to_server, "Send-Query-To-Server")                                   \
    X(wait_for_socket_input, "Wait-For-Socket-Input")                                 \
    X(read_answer_from_server, "Read-Answer-From-Server")                             \
    X(check_if_answer_is_complete, "Check-If-Answer-Is-Complete")                     \
    X(check_recursive_value, "Check-Recursive-Value")                                 \
    X(set_new_value_of_recursive, "Set-New-Value-Of-Recursive")                       \
    X(clean_previous_request_resource, "Clean-Previous-Request-Resource")             \
    X(get_number_of_rr, "Get-Number-Of-Rr")                                           \
    X(get_main_request_type, "Get-Main-Request-Type")                                 \
    X(get_answer_result, "Get-Answer-Result")                                         \
    X(add_to_cache, "Add-To-Cache")                                                   \
    X(create_host_request, "Create-Host-Request")                                     \
    X(purge_equivalent_request_from_stack, "Purge-Equivalent-Request-From-Stack")     \
    X(create_ip_request, "Create-Ip-Request")                                         \
    X(add_bad_result_to_cache, "Add-Bad-Result-To-Cache")                             \
    X(check_request_in_invalid_server_table, "Check-Request-In-Invalid-Server-Table") \
    X(signal_timeout, "Signal-Timeout")                                               \
    X(flush_timeout_alarm, "Flush-Timeout-Alarm")                                     \
    X(terminate_the_thread, "Terminate-The-Thread")

// The m_ constants used in dialog_rows come from here, in the order of kModules, which expands the
// same list.
enum module_id { SMTRDNS_MODULES(SMT_MODULE_ID) module_count };
// clang-format on

smt_qid g_operator{0, 0};
// This queue and the timer's are filled in by smtrdns_init. An ident of 0 means that the agent's
// thread was not found.
smt_qid g_socket{0, 0};
smt_qid g_timer{0, 0};
std::uint32_t g_query_counter = 0; // process-wide; ids are its low 16 bits
std::string g_hosts_file = "/etc/hosts";

// The cache: host name to address text (none for a failure by name), in
// the order entered.  Expiry -1 never comes.
struct cache_entry {
    std::string name;
    std::string address;
    bool has_address;
    // Absolute time in seconds on the clock of now_seconds, not a remaining lifetime.
    long expiry;
};
// Shared by the master and the lookup threads. Both lookups scan from the front and take the first
// match, so of several names for one address the one entered first is returned.
std::vector<cache_entry> g_cache;

long now_seconds()
{
    return static_cast<long>(std::time(nullptr));
}

bool expired(const cache_entry &e)
{
    // An entry is still valid during the second of its expiry: one stored at 1000 with a lifetime
    // of 0 is found at 1000 and expired at 1001.
    return e.expiry != -1 && e.expiry < now_seconds();
}

// The name alone is the key, compared exactly, including case. A new result for a known name
// overwrites address and expiry in place, so the entry keeps its position in the search order.
void cache_put(const std::string &name, const std::string &address, bool has_address, long expiry)
{
    for (cache_entry &e : g_cache)
        if (e.name == name) {
            e = {name, address, has_address, expiry};
            return;
        }
    g_cache.push_back({name, address, has_address, expiry});
}

// The separate declaration carries the format attribute, with which the compiler checks callers'
// arguments against the format string.
void debug_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void debug_line(const char *format, ...)
{
    if (!dns_debug)
        return;
    // A longer message is cut to 255 characters, as vsnprintf keeps room for the NUL.
    char line[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    jx_console_print(line);
}

smtrdns_tcb *tcb_of(smt_thread *thread)
{
    return static_cast<smtrdns_tcb *>(thread->context);
}

const char *text_of(const char *text)
{
    return text ? text : "";
}

// Returns the address in network byte order. Null and unreadable text give 0, the value that other
// code here takes as no address.
std::uint32_t address_of(const char *text)
{
    in_addr a{};
    return text && inet_pton(AF_INET, text, &a) == 1 ? a.s_addr : 0;
}

std::string text_of_address(std::uint32_t address)
{
    char text[16];
    dns_address_text(address, text, sizeof text);
    return text;
}

// Replaces an owned string; a null text just clears it. The old string is freed before the new one
// is copied, so text must not point into the old one.
void replace_text(char **slot, const char *text)
{
    jx_free(*slot);
    *slot = text ? jx_strdup(text) : nullptr;
}

// The socket goes back to nobody: closed through the socket layer, it takes
// the socket agent's requests for it along, also those still on their way,
// before the number can be reused.
void close_socket(smtrdns_tcb *tcb)
{
    if (tcb->socket < 0)
        return;
    ::close_socket(tcb->socket);
    // With -1 stored, a second call returns at once and cannot close a descriptor that has been
    // given out again in the meantime.
    tcb->socket = -1;
}

void free_slots(smtrdns_tcb *tcb)
{
    jx_free(tcb->slots);
    tcb->slots = nullptr;
    tcb->slot_count = 0;
}

// Gives back what a thread's tcb owns. It serves both the normal end in terminate_the_thread and
// release_all_threads, so the freed pointers and counts are reset for whichever comes second. It
// sends no answers; that must be done before the requester list goes.
void release_tcb(smtrdns_tcb *tcb)
{
    close_socket(tcb);
    jx_free(tcb->address_text);
    tcb->address_text = nullptr;
    jx_free(tcb->host_name);
    tcb->host_name = nullptr;
    jx_free(tcb->buffer);
    tcb->buffer = nullptr;
    dns_request_free_all(&tcb->requests);
    // current points into the request list just freed, so it is cleared rather than freed itself.
    tcb->current = nullptr;
    jx_free(tcb->requesters);
    tcb->requesters = nullptr;
    tcb->requester_count = 0;
    jx_strtab_free(tcb->invalid);
    tcb->invalid = nullptr;
    free_slots(tcb);
}

// Grows the list by one through a new array. With two requesters it allocates three places, copies
// two and puts the new one at index 2. The queue id is stored by value, so it outlasts the event
// it came from.
void add_requester(smtrdns_tcb *tcb, const smt_qid &queue, std::uint32_t tag)
{
    auto *list = static_cast<smtrdns_requester *>(
        jx_alloc(sizeof(smtrdns_requester) * static_cast<std::size_t>(tcb->requester_count + 1)));
    if (tcb->requester_count)
        std::memcpy(list, tcb->requesters,
                    sizeof(smtrdns_requester) * static_cast<std::size_t>(tcb->requester_count));
    list[tcb->requester_count++] = {queue, tag};
    jx_free(tcb->requesters);
    tcb->requesters = list;
}

// One answer to every requester; a lookup answers once.
void answer_all(smtrdns_tcb *tcb, const char *event)
{
    if (tcb->done)
        return;
    // Set before sending. Besides stopping a second answer, it tells search_thread_for_request
    // that this lookup can take no further requesters.
    tcb->done = 1;
    for (int i = 0; i < tcb->requester_count; ++i)
        smt_send_event(&tcb->requesters[i].queue, nullptr, event, "", 1, nullptr, nullptr, nullptr, 0);
}

// For the master, which must answer a request directly when there is no lookup thread to do so.
void send_empty(const smt_qid &to, const char *event)
{
    smt_send_event(&to, nullptr, event, "", 1, nullptr, nullptr, nullptr, 0);
}

// Compares without regard to case, as host names are compared in DNS. A null matches nothing, not
// even another null.
bool same_text(const char *a, const char *b)
{
    return a && b && strcasecmp(a, b) == 0;
}

// --------------------------------------------------------------- master

void initialise_the_thread(smt_thread *thread)
{
    // Descriptor 0 would count as an open socket in close_socket, so the field must hold -1 until
    // a connection exists.
    tcb_of(thread)->socket = -1;
    // No event is supplied here: the thread stays in after_init until the _MASTER or _CLIENT
    // message arrives.
    dialog_next_event = SMT_NULL_EVENT;
}

void load_host_file_in_cache(smt_thread *)
{
    std::ifstream in(g_hosts_file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string address, name;
        if (!(words >> address) || address[0] == '#')
            continue;
        // A word starting with # ends the line's names; a # inside a word does not.
        while (words >> name && name[0] != '#') {
            bool known = false;
            for (const cache_entry &e : g_cache)
                known = known || e.name == name;
            // The first line that gives a name wins; a later address for it is ignored.
            if (!known)
                g_cache.push_back({name, address, true, -1});
        }
    }
}

void load_name_server_config(smt_thread *)
{
    // Fills the table from which prepare_client_thread builds the request list of each new lookup.
    dns_load_name_servers(&dns_name_servers);
}

// Runs at the start and again after each refresh_cache, since every timer event is answered by
// setting the next alarm.
void set_refresh_cache_timer(smt_thread *thread)
{
    send_smttime_alarm(&g_timer, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0, kRefreshAlarm, 0,
                       nullptr);
}

void refresh_cache(smt_thread *)
{
    // Entries with expiry -1, those from the hosts file, survive the sweep.
    std::erase_if(g_cache, expired);
}

void free_all_server_resources(smt_thread *)
{
    g_cache.clear();
}

// Decodes an address-to-name request into the master's tcb. That tcb serves one request after
// another, so the fields used later are all set anew, and replace_text frees the values of the
// request before.
void get_host_message_value(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    const smt_event *e = thread->event;
    smtrdns_get_host_name_msg *msg = nullptr;
    if (!e || decode_smtrdns_get_host_name(e->body, e->body_size, &msg) != 0) {
        // ok_event has no row in master_input; its row under defaults runs no modules, so the
        // search module is not reached with old values.
        smt_raise_exception(ok_event); // a malformed request is dropped
        return;
    }
    tcb->reply_to = e->sender;
    tcb->tag = msg->tag;
    tcb->kind = DNS_KIND_NAME;
    tcb->address = htonl(msg->address);
    // The thread is named by the text; an address given only as a number
    // gets its dotted text.
    if (*text_of(msg->address_text))
        replace_text(&tcb->address_text, msg->address_text);
    else
        replace_text(&tcb->address_text, msg->address ? text_of_address(tcb->address).c_str() : nullptr);
    // Left in place, a name from an earlier request would be copied into the new lookup thread by
    // create_request_thread.
    replace_text(&tcb->host_name, nullptr);
    free_smtrdns_get_host_name(&msg);
}

// The counterpart for name-to-address requests: the host name is the subject and the address
// fields are cleared. An empty name is stored as null, which search_thread_for_request answers
// with HOST_ERROR.
void get_ip_message_value(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    const smt_event *e = thread->event;
    smtrdns_get_host_ip_msg *msg = nullptr;
    if (!e || decode_smtrdns_get_host_ip(e->body, e->body_size, &msg) != 0) {
        smt_raise_exception(ok_event);
        return;
    }
    tcb->reply_to = e->sender;
    tcb->tag = msg->tag;
    tcb->kind = DNS_KIND_ADDRESS;
    tcb->address = 0;
    replace_text(&tcb->address_text, nullptr);
    replace_text(&tcb->host_name, *text_of(msg->host_name) ? msg->host_name : nullptr);
    free_smtrdns_get_host_ip(&msg);
}

// The text a lookup is about, which is also the name of its thread. It is null when the request
// named nothing to look up.
const char *subject_of(const smtrdns_tcb *tcb)
{
    return tcb->kind == DNS_KIND_NAME ? tcb->address_text : tcb->host_name;
}

// Decides whether the request can share a running lookup. The thread found must have the same
// kind, since a name and an address could be the same text, and must not be done, since it would
// send the new requester nothing.
void search_thread_for_request(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    const char *subject = subject_of(tcb);
    if (!subject) {
        // Nothing to look up: the requester still gets its one answer.
        send_empty(tcb->reply_to, "HOST_ERROR");
        smt_raise_exception(ok_event);
        return;
    }
    smt_thread *client = smt_lookup_thread(kAgentName, subject);
    const smtrdns_tcb *other = client ? tcb_of(client) : nullptr;
    dialog_next_event =
        other && other != tcb && !other->done && other->kind == tcb->kind ? found_event : not_found_event;
}

// Adds the requester to the thread just found; its answer then goes to this queue too, with this
// request's own tag.
void add_user_data_in_client_thread(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    smt_thread *client = smt_lookup_thread(kAgentName, subject_of(tcb));
    if (client)
        add_requester(tcb_of(client), tcb->reply_to, tcb->tag);
}

// Copies the request from the master's tcb into a new lookup thread. Strings are duplicated
// because the master overwrites its own with the next request.
void create_request_thread(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    smt_thread *client = smt_create_thread(kAgentName, subject_of(tcb));
    // Without a thread nobody else would answer, so the master does it here.
    if (!client) {
        send_empty(tcb->reply_to, "HOST_ERROR");
        return;
    }
    smtrdns_tcb *c = tcb_of(client);
    c->thread_type = client_event;
    c->kind = tcb->kind;
    c->address = tcb->address;
    c->address_text = tcb->address_text ? jx_strdup(tcb->address_text) : nullptr;
    c->host_name = tcb->host_name ? jx_strdup(tcb->host_name) : nullptr;
    // The first requester and the fields above are in place before _CLIENT is sent, because
    // prepare_client_thread works from the tcb and not from the message body.
    add_requester(c, tcb->reply_to, tcb->tag);
    const smt_event *e = thread->event;
    smt_send_event(&client->queue->qid, &tcb->reply_to, "_CLIENT", e ? e->body : nullptr,
                   e ? e->body_size : 0, nullptr, nullptr, nullptr, 0);
}

// ---------------------------------------------------------- lookup thread

void prepare_client_thread(smt_thread *thread)
{
    // Builds one request for the subject per configured name server. Their recursion flags are
    // taken from the shared table, which may have been changed by earlier lookups.
    smtrdns_tcb *tcb = tcb_of(thread);
    if (dns_name_servers.count == 0) {
        smt_raise_exception(initialisation_error_event);
        return;
    }
    for (int i = 0; i < dns_name_servers.count; ++i) {
        const dns_name_server &s = dns_name_servers.entry[i];
        dns_request *r = dns_request_new(tcb->address, tcb->address_text, tcb->host_name, tcb->kind);
        if (!r)
            continue;
        r->server_address = s.address;
        r->server_port = s.port;
        r->recursion = s.recursion;
        r->configured = 1;
        // Remembers the table row, so that set_new_value_of_recursive can correct it when this
        // server turns out not to recurse.
        r->config_index = i;
        dns_request_link(&tcb->requests, nullptr, r);
    }
    tcb->current = tcb->requests.head;
    tcb->invalid = jx_strtab_new();
    // Reached with an empty list when none of the requests could be created.
    if (!tcb->current)
        smt_raise_exception(initialisation_error_event);
}

// Tells a request for the subject itself from one that looks for a name server's address on the
// way to it.
bool asks_subject(const smtrdns_tcb *tcb, const dns_request *r)
{
    if (r->kind == DNS_KIND_NAME)
        return same_text(r->address_text, tcb->address_text);
    return same_text(r->name, tcb->host_name);
}

// Runs twice in a lookup's course: first to choose which way to search the cache, then after each
// connection to choose the query. Reverse queries are made for host_name_event, address queries
// for the other two.
void get_current_request_type(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    dns_request *r = tcb->current;
    if (!r) {
        dialog_next_event = error_event;
        return;
    }
    // A request with a server but no question of its own takes over the subject's address text.
    if (!r->address_text && !r->name && r->server_address)
        replace_text(&r->address_text, tcb->address_text);
    if (asks_subject(tcb, r))
        dialog_next_event = r->kind == DNS_KIND_NAME ? host_name_event : ip_value_event;
    else
        dialog_next_event = name_server_ip_event;
}

void signal_error(smt_thread *thread)
{
    answer_all(tcb_of(thread), "HOST_ERROR");
}

void signal_end_of_search(smt_thread *thread)
{
    answer_all(tcb_of(thread), "HOST_END");
}

void signal_timeout(smt_thread *thread)
{
    answer_all(tcb_of(thread), "HOST_TIMEOUT");
}

// Supplies the event for end_thread, where a lookup thread and the master are cleaned up by
// different rows.
void check_thread_type(smt_thread *thread)
{
    dialog_next_event = tcb_of(thread)->thread_type == master_event ? master_event : client_event;
}

// Searches by address. A hit fills host_name for send_host_name_value; an entry whose name equals
// its address is a remembered failure and gives found_bad_event, so the lookup ends with HOST_END
// and sends no query.
void lookup_ip_in_cache(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    dialog_next_event = not_found_event;
    const std::string subject = text_of(tcb->address_text);
    for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
        if (!it->has_address || it->address != subject)
            continue;
        if (expired(*it)) {
            // erase invalidates the iterator, so the function must return and cannot go on with
            // the loop. The lookup then asks the servers.
            g_cache.erase(it);
            return;
        }
        debug_line("Found in cache");
        if (it->name == it->address)
            dialog_next_event = found_bad_event;
        else {
            replace_text(&tcb->host_name, it->name.c_str());
            dialog_next_event = found_event;
        }
        return;
    }
}

// Searches by name, where the match is exact in case. A hit without an address is a remembered
// failure; otherwise the address is stored both as text and as a number, since the answer is sent
// from the number.
void lookup_host_in_cache(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    dialog_next_event = not_found_event;
    const std::string subject = text_of(tcb->host_name);
    for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
        if (it->name != subject)
            continue;
        if (expired(*it)) {
            g_cache.erase(it);
            return;
        }
        debug_line("Found in cache");
        if (it->has_address) {
            replace_text(&tcb->address_text, it->address.c_str());
            tcb->address = address_of(it->address.c_str());
            dialog_next_event = found_event;
        } else
            dialog_next_event = found_bad_event;
        return;
    }
}

// A request without a server address cannot be connected; error_event then ends the lookup with
// HOST_ERROR.
void check_server_address(smt_thread *thread)
{
    const dns_request *r = tcb_of(thread)->current;
    dialog_next_event = r && r->server_address ? ok_event : error_event;
}

// Answers with a name. Every requester gets its own tag back, by which it can match the answer to
// its request.
void send_host_name_value(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    if (tcb->done)
        return;
    tcb->done = 1;
    // A request may have given the address only as text; the number is then derived from it. ntohl
    // below turns it back into the byte order of messages.
    std::uint32_t address = tcb->address ? tcb->address : address_of(tcb->address_text);
    for (int i = 0; i < tcb->requester_count; ++i)
        send_host_name(&tcb->requesters[i].queue, nullptr, nullptr, nullptr, nullptr, 0, ntohl(address),
                       text_of(tcb->host_name), tcb->requesters[i].tag);
}

// Answers with the address found by the cache or by get_answer_result, and like the other answers
// does nothing when one has been sent already.
void send_ip_address_value(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    if (tcb->done)
        return;
    tcb->done = 1;
    for (int i = 0; i < tcb->requester_count; ++i)
        send_host_ip(&tcb->requesters[i].queue, nullptr, nullptr, nullptr, nullptr, 0, ntohl(tcb->address),
                     text_of(tcb->host_name), tcb->requesters[i].tag);
}

// Called on a cache miss only, so a lookup answered from the cache never sets an alarm. When it
// fires, the timer row under defaults answers HOST_TIMEOUT and remembers the failure.
void create_timeout_alarm(smt_thread *thread)
{
    send_smttime_alarm(&g_timer, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0, kLookupAlarm, 0,
                       nullptr);
}

// Relies on check_server_address having run first, as current is used without a test. Port and
// address are kept in network order and converted for the message.
void connect_to_server(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    const dns_request *r = tcb->current;
    tcb->server_address = r->server_address;
    debug_line("Connect to : %s (%s) port %d", text_of_address(r->server_address).c_str(),
               text_of(r->server_name), ntohs(r->server_port));
    send_smtsock_connect(&g_socket, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 30, "udp", "", "",
                         ntohs(r->server_port), ntohl(r->server_address), 0);
}

// A reply that cannot be decoded leaves the socket at its earlier value, normally -1, which
// send_query_to_server then turns into sock_error_event.
void get_socket_handle(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    const smt_event *e = thread->event;
    sock_done_reply_msg *msg = nullptr;
    if (e && decode_sock_done_reply(e->body, e->body_size, &msg) == 0) {
        tcb->socket = static_cast<int>(msg->socket);
        free_sock_done_reply(&msg);
    }
}

// Builds the query for the current server. A reverse query always asks for the subject's address,
// while an address query asks for the request's own name, which may be that of a name server.
void make_query(smt_thread *thread, bool reverse)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    const dns_request *r = tcb->current;
    jx_free(tcb->buffer);
    // The cast keeps the low 16 bits, the size of the id in a DNS header: counter 0x12345 gives id
    // 0x2345. check_if_answer_is_complete compares the answer with it.
    tcb->query_id = static_cast<std::uint16_t>(g_query_counter);
    std::size_t length = 0;
    tcb->buffer = reverse ? dns_make_ptr_query(tcb->address_text, tcb->query_id, &length, r->recursion)
                          : dns_make_a_query(r->name, tcb->query_id, &length, r->recursion);
    tcb->query_length = length;
}

void make_reverse_query_buffer(smt_thread *thread)
{
    make_query(thread, true);
}

void make_ip_query_buffer(smt_thread *thread)
{
    make_query(thread, false);
}

// Needs the buffer from make_query and the socket from get_socket_handle; if either is absent, no
// write is requested.
void send_query_to_server(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    if (!tcb->buffer || tcb->socket < 0) {
        smt_raise_exception(sock_error_event);
        return;
    }
    send_smtsock_write(&g_socket, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 5,
                       static_cast<std::uint32_t>(tcb->socket), static_cast<std::uint16_t>(tcb->query_length),
                       tcb->buffer, 0);
    // The same buffer later receives the answer, so reading starts again at its beginning.
    tcb->answer_size = 0;
}

// A server asked to recurse gets the larger value, since it may have to query other servers itself
// before it can answer.
void wait_for_socket_input(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    const dns_request *r = tcb->current;
    send_smtsock_input(&g_socket, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                       r && r->recursion ? 40 : 10, static_cast<std::uint32_t>(tcb->socket), 0);
}

// Appends what has arrived to the bytes already held. A full buffer counts as a closed connection,
// so this server is given up and the next request is tried.
void read_answer_from_server(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    if (tcb->socket < 0 || !tcb->buffer || tcb->answer_size >= DNS_BUFFER_SIZE) {
        smt_raise_exception(sock_closed_event);
        return;
    }
    long n;
    // A call interrupted by a signal has read nothing and is simply repeated.
    do
        n = recv(tcb->socket, tcb->buffer + tcb->answer_size, DNS_BUFFER_SIZE - tcb->answer_size, 0);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        tcb->answer_size += static_cast<std::size_t>(n);
        return;
    }
    if (n == 0 || errno == EPIPE || errno == ECONNRESET)
        smt_raise_exception(sock_closed_event);
    else if (errno == EAGAIN || errno == EWOULDBLOCK)
        smt_raise_exception(read_more_event); // nothing there after all: wait again
    else {
        debug_line("Socket error: %s", std::strerror(errno));
        smt_raise_exception(sock_error_event);
    }
}

// Checks the header's first bytes: two for the id, high byte first, then the flags, whose top bit
// marks a response. The bytes 12 34 81 fit query id 0x1234; 12 34 01 is a query and is dropped.
void check_if_answer_is_complete(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    // An answer to another query (or no answer at all) is dropped.
    if (tcb->answer_size >= 3 &&
        ((tcb->buffer[0] << 8 | tcb->buffer[1]) != tcb->query_id || !(tcb->buffer[2] & 0x80))) {
        // Dropping means that the next read overwrites these bytes. An incomplete answer, in
        // contrast, keeps answer_size, so that the next read appends to it.
        tcb->answer_size = 0;
        smt_raise_exception(read_more_event);
        return;
    }
    if (!dns_answer_complete(tcb->buffer, tcb->answer_size))
        smt_raise_exception(read_more_event);
}

// A server that was asked to recurse but does not offer it gives invalid_event, and the same
// request is sent to it again without recursion.
void check_recursive_value(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    const dns_request *r = tcb->current;
    dialog_next_event = r && r->recursion && !dns_recursion_available(tcb->buffer, tcb->answer_size)
                            ? invalid_event
                            : ok_event;
}

// Clears the flag in the request, so the repeated query and its wait follow, and in the shared
// table, so later lookups do not ask this server to recurse. Servers learnt during a lookup have
// no table row, hence the test for configured.
void set_new_value_of_recursive(smt_thread *thread)
{
    dns_request *r = tcb_of(thread)->current;
    if (!r)
        return;
    r->recursion = 0;
    if (r->configured && r->config_index >= 0 && r->config_index < dns_name_servers.count)
        dns_name_servers.entry[r->config_index].recursion = 0;
}

// Runs before each new connection after the first. Socket and answer belong to one server, and
// leftover bytes would be taken for the start of the next answer.
void clean_previous_request_resource(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    close_socket(tcb);
    jx_free(tcb->buffer);
    tcb->buffer = nullptr;
    tcb->answer_size = 0;
}

// Sizes the slot array to the answer at hand, so it runs for each complete answer and before
// get_answer_result. The array of an earlier answer is freed first.
void get_number_of_rr(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    free_slots(tcb);
    // Slot 0 holds the name asked for; the records' slots follow it.
    tcb->slot_count = dns_slot_count(tcb->buffer, tcb->answer_size) + 1;
    tcb->slots =
        static_cast<dns_slot *>(jx_calloc(sizeof(dns_slot) * static_cast<std::size_t>(tcb->slot_count)));
}

// Chooses by the kind of the whole lookup, not of the current request, which may only be looking
// for a name server.
void get_main_request_type(smt_thread *thread)
{
    dialog_next_event = tcb_of(thread)->kind == DNS_KIND_NAME ? host_name_event : ip_value_event;
}

// Turns the parsed answer into an event. When the request was about the subject, the result is
// copied to the tcb and the event matches the lookup's kind, which leads to the answer. When it
// was about a name server, the opposite event is given, and its row creates a request to that
// server. An answer of no use gives name_server_event and moves on to the next request.
void get_answer_result(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    dns_request *r = tcb->current;
    if (!r || !dns_parse_answer(tcb->buffer, tcb->answer_size, &tcb->requests, r, tcb->invalid, tcb->slots,
                                tcb->slot_count)) {
        dialog_next_event = name_server_event;
        return;
    }
    const bool subject = asks_subject(tcb, r);
    if (tcb->kind == DNS_KIND_NAME) {
        if (subject) {
            replace_text(&tcb->host_name, r->name);
            dialog_next_event = host_name_event;
        } else
            dialog_next_event = ip_value_event;
    } else {
        if (subject) {
            tcb->address = r->address;
            replace_text(&tcb->address_text, r->address_text);
            dialog_next_event = ip_value_event;
        } else
            dialog_next_event = host_name_event;
    }
}

// Stores a result after it has been sent. Both texts are needed, the name as key and the address
// as value; current must still be the request that found them, as the lifetime comes from it.
void add_to_cache(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    if (!tcb->host_name || !tcb->address_text)
        return;
    // The record's time to live in seconds: a ttl of 300 at time 1000 gives expiry 1300.
    const long ttl = tcb->current ? tcb->current->ttl : 0;
    // A found name replaces a cached failure of the same address.
    std::erase_if(g_cache,
                  [tcb](const cache_entry &e) { return e.name == e.address && e.name == tcb->address_text; });
    cache_put(tcb->host_name, tcb->address_text, true, now_seconds() + ttl);
}

// Remembers a failure in the form that the matching cache search recognises. It is limited to
// lookup threads because the timer row under defaults names no thread type.
void add_bad_result_to_cache(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    if (tcb->thread_type != client_event)
        return;
    const long expiry = now_seconds() + kBadResultLife;
    if (tcb->kind == DNS_KIND_ADDRESS && tcb->host_name)
        cache_put(tcb->host_name, "", false, expiry);
    else if (tcb->kind == DNS_KIND_NAME && tcb->address_text)
        cache_put(tcb->address_text, tcb->address_text, true, expiry);
}

// A name server's address was found: ask it for the subject next.
void create_referred_request(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    dns_request *found = tcb->current;
    // The new request asks for the subject again, not for the server's name; only the server to
    // ask is taken from the request just answered.
    dns_request *r = dns_request_new(tcb->address, tcb->address_text, tcb->host_name, tcb->kind);
    if (!found || !r) {
        dns_request_free(nullptr, r);
        return;
    }
    // The address just found becomes the server to ask, with the general DNS server port instead
    // of one from the configuration.
    r->server_address = found->address;
    r->server_port = dns_server_port();
    r->server_name = found->name ? jx_strdup(found->name) : nullptr;
    dns_request_link(&tcb->requests, found, r);
}

void create_host_request(smt_thread *thread)
{
    create_referred_request(thread);
}

void create_ip_request(smt_thread *thread)
{
    create_referred_request(thread);
}

// Once a name server's address is known, other requests for the same name are needless and are
// removed from the list. It must run between creating the referred request and get_next_request,
// which frees the current one.
void purge_equivalent_request_from_stack(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    dns_request *found = tcb->current;
    if (!found || !found->next || !found->name)
        return;
    // Starts two links behind the current request, to spare the referred request just linked after
    // it.
    for (dns_request *r = found->next->next; r;) {
        // The link is read first, because the request may be freed below.
        dns_request *next = r->next;
        if (r->kind == DNS_KIND_ADDRESS && same_text(r->name, found->name))
            dns_request_free(&tcb->requests, r);
        r = next;
    }
}

// Frees the finished request and takes the head of the list. An empty list gives end_event, which
// answers HOST_END and stores the failure.
void get_next_request(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    dns_request *r = tcb->current;
    if (r) {
        // Notes the name just asked for, so later requests for it are skipped. The subject of a
        // name lookup is exempt: with two configured servers both requests carry that name, and
        // noting it after the first would discard the second.
        if (r->name && *r->name && !(tcb->kind == DNS_KIND_ADDRESS && same_text(r->name, tcb->host_name)))
            jx_strtab_set(tcb->invalid, r->name, "");
        dns_request_free(&tcb->requests, r);
    }
    // The next query gets a new id, so a late answer to the previous one no longer matches.
    ++g_query_counter;
    tcb->current = tcb->requests.head;
    dialog_next_event = tcb->current ? ok_event : end_event;
}

// Skips a request whose name has been dealt with before, which keeps name servers that refer to
// each other from being looked up in turn without end. Requests without a name pass.
void check_request_in_invalid_server_table(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    const dns_request *r = tcb->current;
    dialog_next_event = r && r->name && jx_strtab_get(tcb->invalid, r->name) ? invalid_event : ok_event;
}

// Sent with this thread's queue as the sender, the same queue for which create_timeout_alarm set
// the alarm.
void flush_timeout_alarm(smt_thread *thread)
{
    smt_send_event(&g_timer, &thread->queue->qid, "FLUSH", nullptr, 0, nullptr, nullptr, nullptr, 0);
}

// A lookup that ends unanswered (a failure in a state that does not handle
// it, or shutdown) still answers its requesters, which would otherwise
// wait for ever.
void terminate_the_thread(smt_thread *thread)
{
    smtrdns_tcb *tcb = tcb_of(thread);
    // Does nothing when an answer has gone out already. It must precede release_tcb, which frees
    // the requester list. The master has no requesters of its own to answer.
    if (tcb->thread_type == client_event)
        answer_all(tcb, "HOST_ERROR");
    release_tcb(tcb);
    dialog_next_event = SMT_TERMINATE_EVENT;
}

// The agent's termination handler, set in smtrdns_init. It visits every thread on every queue of
// the agent and frees what the tcbs still own, without sending answers.
void release_all_threads()
{
    smt_agent *agent = smt_lookup_agent(kAgentName);
    if (agent)
        for (smt_queue *q = agent->queues; q; q = q->next)
            for (smt_thread *t = q->threads; t; t = t->next)
                if (t->context)
                    release_tcb(tcb_of(t));
    g_cache.clear();
}

// ---------------------------------------------------------------- dialog

constexpr int SAME = SMT_SAME_STATE;

// Each row gives a state, the events it takes there, the next state and the modules to run in
// order. A module sets dialog_next_event for the next state, while an exception is taken by the
// state the row started from: read_more_event, raised on the way to recursive_check, has its row
// in read_answer. Order within a row matters, since modules use what earlier ones left in the tcb.
std::vector<smt_dialog_row> dialog_rows()
{
    const std::vector<int> next = {m_get_next_request};
    // Rows leading to end_thread finish with this module, because end_thread has only a client and
    // a master row and needs one of these events.
    const std::vector<int> end = {m_check_thread_type};
    // The answer is sent before the thread type is checked, as long as the requester list still
    // exists.
    const std::vector<int> failed = {m_signal_error, m_check_thread_type};
    // A lookup goes from the cache states through connection, query and answer to
    // after_next_request, and round again until a result is found or the list is empty.
    return {
        {after_init, {client_event}, request_type, {m_prepare_client_thread, m_get_current_request_type}},
        {after_init, {initialisation_error_event}, end_thread, failed},
        {after_init,
         {master_event},
         master_input,
         {m_load_host_file_in_cache, m_load_name_server_config, m_set_refresh_cache_timer}},

        {master_input,
         {get_host_event},
         after_thread_search,
         {m_get_host_message_value, m_search_thread_for_request}},
        {master_input,
         {get_ip_event},
         after_thread_search,
         {m_get_ip_message_value, m_search_thread_for_request}},
        {master_input, {timer_event}, SAME, {m_refresh_cache, m_set_refresh_cache_timer}},

        {after_thread_search, {found_event}, master_input, {m_add_user_data_in_client_thread}},
        {after_thread_search, {not_found_event}, master_input, {m_create_request_thread}},

        {request_type, {host_name_event}, host_name_in_cache, {m_lookup_ip_in_cache}},
        {request_type, {ip_value_event}, ip_address_in_cache, {m_lookup_host_in_cache}},
        {request_type, {name_server_ip_event}, server_connection, {m_check_server_address}},

        {host_name_in_cache, {found_event}, end_thread, {m_send_host_name_value, m_check_thread_type}},
        {host_name_in_cache, {found_bad_event}, end_thread, {m_signal_end_of_search, m_check_thread_type}},
        {host_name_in_cache,
         {not_found_event},
         server_connection,
         {m_create_timeout_alarm, m_check_server_address}},

        {ip_address_in_cache, {found_event}, end_thread, {m_send_ip_address_value, m_check_thread_type}},
        {ip_address_in_cache, {found_bad_event}, end_thread, {m_signal_end_of_search, m_check_thread_type}},
        {ip_address_in_cache,
         {not_found_event},
         server_connection,
         {m_create_timeout_alarm, m_check_server_address}},

        {server_connection, {error_event}, end_thread, failed},
        {server_connection, {ok_event}, server_connected, {m_connect_to_server}},

        {server_connected, {ok_event}, query_type, {m_get_socket_handle, m_get_current_request_type}},
        {server_connected,
         {sock_closed_event, sock_error_event, sock_timeout_event},
         after_next_request,
         next},

        {query_type,
         {host_name_event},
         after_send_query,
         {m_make_reverse_query_buffer, m_send_query_to_server}},
        {query_type,
         {ip_value_event, name_server_ip_event},
         after_send_query,
         {m_make_ip_query_buffer, m_send_query_to_server}},

        {after_send_query, {ok_event}, read_answer, {m_wait_for_socket_input}},
        {after_send_query,
         {sock_closed_event, sock_error_event, sock_timeout_event},
         after_next_request,
         next},
        {after_send_query, {sock_retry_event}, SAME, {m_send_query_to_server}},

        {read_answer,
         {input_ok_event},
         recursive_check,
         {m_read_answer_from_server, m_check_if_answer_is_complete, m_check_recursive_value}},
        {read_answer, {read_more_event}, SAME, {m_wait_for_socket_input}},
        {read_answer, {sock_closed_event, sock_error_event, sock_timeout_event}, after_next_request, next},

        {recursive_check,
         {invalid_event},
         server_connection,
         {m_set_new_value_of_recursive, m_clean_previous_request_resource, m_check_server_address}},
        {recursive_check, {ok_event}, get_answer, {m_get_number_of_rr, m_get_main_request_type}},

        {get_answer, {host_name_event}, answer_for_host_request, {m_get_answer_result}},
        {get_answer, {ip_value_event}, answer_for_ip_request, {m_get_answer_result}},

        {answer_for_host_request,
         {host_name_event},
         end_thread,
         {m_send_host_name_value, m_add_to_cache, m_check_thread_type}},
        {answer_for_host_request,
         {ip_value_event},
         after_next_request,
         {m_create_host_request, m_purge_equivalent_request_from_stack, m_get_next_request}},
        {answer_for_host_request, {name_server_event}, after_next_request, next},

        {answer_for_ip_request,
         {host_name_event},
         after_next_request,
         {m_create_ip_request, m_purge_equivalent_request_from_stack, m_get_next_request}},
        {answer_for_ip_request,
         {ip_value_event},
         end_thread,
         {m_send_ip_address_value, m_add_to_cache, m_check_thread_type}},
        {answer_for_ip_request, {name_server_event}, after_next_request, next},

        {after_next_request,
         {end_event},
         end_thread,
         {m_signal_end_of_search, m_add_bad_result_to_cache, m_check_thread_type}},
        {after_next_request,
         {error_event},
         end_thread,
         {m_signal_error, m_add_bad_result_to_cache, m_check_thread_type}},
        {after_next_request, {ok_event}, validate_request, {m_check_request_in_invalid_server_table}},

        {validate_request, {invalid_event}, after_next_request, next},
        {validate_request,
         {ok_event},
         server_connection,
         {m_clean_previous_request_resource, m_check_server_address}},

        {defaults,
         {cancel_event, exception_event, fatal_event, shutdown_event, sock_closed_event, sock_retry_event,
          sock_timeout_event},
         end_thread,
         end},
        {defaults, {error_event, sock_error_event}, end_thread, failed},
        {defaults, {input_ok_event, ok_event}, defaults, {}},
        {defaults,
         {timer_event},
         end_thread,
         {m_signal_timeout, m_add_bad_result_to_cache, m_check_thread_type}},

        {end_thread, {client_event}, SAME, {m_flush_timeout_alarm, m_terminate_the_thread}},
        {end_thread, {master_event}, SAME, {m_free_all_server_resources, m_terminate_the_thread}},
    };
}

// Must stay in step with the enums above, as the dialog is given numbers and these tables; using
// the same lists ensures it.
const smt_module_entry kModules[] = {SMTRDNS_MODULES(SMT_MODULE)};
const char *const kStateNames[] = {SMTRDNS_STATES(SMT_NAME)};
const char *const kEventNames[] = {SMTRDNS_EVENTS(SMT_NAME)};

// Finds the queue of an agent's unnamed thread. The zero id returned without one is what
// smtrdns_init tests for.
smt_qid thread_queue(const char *agent)
{
    smt_thread *t = smt_lookup_thread(agent, "");
    return t ? t->queue->qid : smt_qid{0, 0};
}

} // namespace

// Takes effect only when called before the master thread handles its _MASTER event, as the file is
// read once there. Null restores the usual path.
void smtrdns_set_hosts_file(const char *path)
{
    g_hosts_file = path ? path : "/etc/hosts";
}

int smtrdns_init()
{
    // A repeated call finds the agent declared and returns without creating a second master.
    if (smt_lookup_agent(kAgentName))
        return 0;
    // Maps message names to dialog events. The output, read and write replies share ok_event,
    // since the state already tells which was awaited; SOCK_INPUT_OK has its own event, as it
    // announces data to be read.
    static constexpr smt_method_entry kMethods[] = {
        {"SHUTDOWN", shutdown_event, 255},    {"SOCK_INPUT_OK", input_ok_event, 0},
        {"SOCK_OUTPUT_OK", ok_event, 0},      {"SOCK_READ_OK", ok_event, 0},
        {"SOCK_WRITE_OK", ok_event, 0},       {"SOCK_CLOSED", sock_closed_event, 0},
        {"SOCK_ERROR", sock_error_event, 0},  {"SOCK_TIMEOUT", sock_timeout_event, 0},
        {"GET_HOST_NAME", get_host_event, 0}, {"GET_HOST_IP", get_ip_event, 0},
        {"TIME_ALARM", timer_event, 50},      {"_MASTER", master_event, 0},
        {"_CLIENT", client_event, 0},
    };
    smt_agent_def def{.name = kAgentName, .priority = 100, .context_size = sizeof(smtrdns_tcb)};
    // defaults is given as the state whose rows catch events that the current state does not
    // handle.
    def.dialog = {initialise_the_thread, kModules, kStateNames, kEventNames,
                  dialog_rows(),         defaults, defaults};
    def.methods = kMethods;
    def.term = release_all_threads;
    if (!smt_declare(def))
        return -1;

    // These agents must be started before the lines below look up their threads.
    smtoper_init();
    smtsock_init();
    smttime_init();
    g_operator = thread_queue("smtoper");
    g_socket = thread_queue("smtsock");
    g_timer = thread_queue("smttime");
    // A lookup needs the socket and timer queues for each of its steps, so initialisation fails
    // here rather than at the first request.
    if (!g_operator.ident || !g_socket.ident || !g_timer.ident)
        return -1;
    // Query ids continue from a random start, so that answers cannot be
    // forged by guessing them.
    if (g_query_counter == 0 &&
        getrandom(&g_query_counter, sizeof g_query_counter, 0) != sizeof g_query_counter)
        g_query_counter = static_cast<std::uint32_t>(std::time(nullptr));
    xixlog_set_rdns_handler(dns_set_name_servers);

    smt_thread *master = smt_create_thread(kAgentName, "");
    if (!master)
        return -1;
    // The type is set before the event is sent: check_thread_type and the cleanup rows depend on
    // it, also if the thread ends early.
    tcb_of(master)->thread_type = master_event;
    if (smt_send_event(&master->queue->qid, nullptr, "_MASTER", "", 1, nullptr, nullptr, nullptr, 0) != 0)
        return -1;
    return 0;
}

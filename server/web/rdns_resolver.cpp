/*
 * Builds DNS queries for the name of an address or the address of a name, and turns received
 * messages into a result or further requests; it sends and receives nothing itself. A message can
 * be tested with dns_answer_complete until enough bytes are there, then dns_slot_count bounds the
 * slots and dns_parse_answer walks the records into them. The slots must start zeroed, since an
 * empty name marks a free one. The server list, port, configuration path and debug flag are
 * process-wide, and the port is copied into requests and list entries when they are made, so it
 * must be set first.
 */
#include "server/web/rdns_resolver.h"

#include "server/platform/jx_console.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_strtab.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <strings.h>

dns_name_server_list dns_name_servers{};
int dns_debug = 0;

namespace
{

constexpr std::size_t kHeader = 12;
// Counted from the start of the message, not of the name. Buffers may hold 1536 bytes, so a name
// lying beyond byte 512 can still be stepped over by skip_name but makes its record unreadable to
// expand_name.
constexpr std::size_t kExpandLimit = 512; // names are expanded within these bytes
constexpr std::size_t kMaxText = 1025;    // longest name text
constexpr int kMaxHops = 127;             // compression pointers followed per name

std::string g_resolv_conf = "/etc/resolv.conf";
// Kept in host byte order; dns_server_port converts it, and the requests and list entries hold the
// converted value.
std::uint16_t g_port = 53;
// One flag for the process, not one per list: whichever of loading and configuring comes first
// stops a later load.
bool g_servers_set = false; // loaded from the file or configured

void debug_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Callers evaluate their arguments even with debugging off, so whoever must do real work for a
// line tests dns_debug itself, as debug_record does.
void debug_line(const char *format, ...)
{
    if (!dns_debug)
        return;
    char line[256]; // longer lines are cut to 255 characters
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    jx_console_print(line);
}

// Most significant byte first, so bytes 1 and 44 give 300. There is no bounds check here: the
// caller must know that at + 1 lies within the message.
unsigned get16(const unsigned char *m, std::size_t at)
{
    return static_cast<unsigned>(m[at]) << 8 | m[at + 1];
}

unsigned long get32(const unsigned char *m, std::size_t at)
{
    return static_cast<unsigned long>(get16(m, at)) << 16 | get16(m, at + 2);
}

void put16(unsigned char *m, std::size_t at, unsigned value)
{
    m[at] = static_cast<unsigned char>(value >> 8);
    m[at + 1] = static_cast<unsigned char>(value);
}

// Sections 0 to 3 are questions, answers, authority and additional records, with their counts at
// offsets 4, 6, 8 and 10. The full 12-byte header must be present, which the callers test first.
std::size_t section_count(const unsigned char *m, int section)
{
    return get16(m, 4 + 2 * static_cast<std::size_t>(section));
}

// Steps over a name without reading it: the position after it, -1 for a
// label byte of 64 to 191, -2 when the name runs past the data.
long skip_name(const unsigned char *m, std::size_t size, std::size_t pos)
{
    while (true) {
        if (pos >= size)
            return -2;
        unsigned b = m[pos];
        if (b == 0)
            return static_cast<long>(pos + 1);
        if (b >= 192)
            return pos + 2 > size ? -2 : static_cast<long>(pos + 2);
        if (b >= 64)
            return -1;
        pos += 1 + b;
    }
}

// Expands a possibly compressed name at pos into its text form; false for
// a pointer loop, a bad label byte, or a label or pointer outside the
// first 512 bytes or the bytes read.  *next is the position after the name
// where it was found.
bool expand_name(const unsigned char *m, std::size_t size, std::size_t pos, std::string *out,
                 std::size_t *next)
{
    const std::size_t limit = std::min(size, kExpandLimit);
    out->clear();
    // Fixed at the first pointer or, without one, at the closing zero. Later jumps must not move
    // it, because the caller goes on reading after the name where it stood, not where the pointers
    // led.
    std::size_t end = 0;
    bool jumped = false;
    int hops = 0;
    while (true) {
        if (pos >= limit)
            return false;
        unsigned b = m[pos];
        if (b == 0) {
            if (!jumped)
                end = pos + 1;
            break;
        }
        if (b >= 192) {
            // Pointers may lead forward or back, so only the hop count ends a loop: the 128th
            // pointer of one name fails.
            if (pos + 1 >= limit || ++hops > kMaxHops)
                return false;
            if (!jumped)
                end = pos + 2;
            jumped = true;
            // The low 6 bits and the next byte form an offset from the start of the message: bytes
            // 192 and 12 lead to 12, the first byte after the header.
            pos = (b & 0x3Fu) << 8 | m[pos + 1];
            continue;
        }
        // The label's bytes are pos + 1 to pos + b, so this one test covers all the reads of the
        // loop below.
        if (b >= 64 || pos + 1 + b > limit)
            return false;
        if (!out->empty())
            *out += '.';
        for (std::size_t i = pos + 1; i <= pos + b; ++i) {
            unsigned char c = m[i];
            // strchr also finds the terminating zero of its text, so the second test sends a zero
            // byte to the numeric form below.
            if (std::strchr("\".;@$\\", c) && c)
                *out += '\\', *out += static_cast<char>(c);
            else if (c >= '!' && c <= '~')
                *out += static_cast<char>(c);
            else {
                char code[8];
                // Three digits always, since encode_name reads exactly three back: a space becomes
                // \032. This keeps a name found in one answer usable as the question of the next
                // query.
                std::snprintf(code, sizeof code, "\\%03u", c);
                *out += code;
            }
        }
        if (out->size() > kMaxText)
            return false;
        pos += 1 + b;
    }
    if (out->empty())
        *out = ".";
    *next = end;
    return true;
}

// The data stays in the message and is kept as an offset, because names inside it may hold
// pointers that count from the start of the message.
struct dns_record {
    std::string owner;
    unsigned type;
    unsigned dns_class;
    long ttl;
    std::size_t data;
    std::size_t length;
};

// Reads the fixed part of a resource record; false when it is unreadable.
bool read_record(const unsigned char *m, std::size_t size, std::size_t pos, dns_record *r, std::size_t *next)
{
    std::size_t p = 0;
    // Ten fixed bytes follow the owner name: type at 0, class at 2, time to live at 4 and data
    // length at 8, so the data begins at p + 10.
    if (!expand_name(m, size, pos, &r->owner, &p) || p + 10 > size)
        return false;
    r->type = get16(m, p);
    r->dns_class = get16(m, p + 2);
    r->ttl = static_cast<long>(get32(m, p + 4));
    r->length = get16(m, p + 8);
    r->data = p + 10;
    // From here on the data is known to lie within the message, and parse_record and debug_record
    // rely on it when they copy an address from it.
    if (r->data + r->length > size)
        return false;
    *next = r->data + r->length;
    return true;
}

// Cuts the name to 255 characters, although an expanded name may be longer because of its escapes.
void copy_name(dns_slot *slot, const std::string &name)
{
    std::snprintf(slot->name, sizeof slot->name, "%s", name.c_str());
}

void debug_record(const unsigned char *m, std::size_t size, const dns_record &r, const std::string &data_name)
{
    if (!dns_debug)
        return;
    debug_line("name:%s TTL:%ld %s %s", r.owner.c_str(), r.ttl, dns_class_text(static_cast<int>(r.dns_class)),
               dns_type_text(static_cast<int>(r.type)));
    if (r.type == 1 && r.length == 4) {
        char text[16];
        std::uint32_t address;
        std::memcpy(&address, m + r.data, 4);
        dns_address_text(address, text, sizeof text);
        debug_line("%s", text);
    } else if (r.type == 6) {
        std::string mname, rname;
        // Five 32-bit numbers follow the two names, hence the 20 bytes that must still fit in the
        // record's data before they are read.
        std::size_t p = 0, q = 0;
        if (expand_name(m, size, r.data, &mname, &p) && expand_name(m, size, p, &rname, &q) &&
            q + 20 <= r.data + r.length)
            debug_line("%s %s (\n\t\t\t%ld\t;serial (version)\n\t\t\t%ld\t;refresh period\n\t\t\t%ld\t;retry "
                       "refresh this often\n\t\t\t%ld\t;expiration period\n\t\t\t%ld\t;minimum TTL\n\t\t\t)",
                       mname.c_str(), rname.c_str(), static_cast<long>(get32(m, q)),
                       static_cast<long>(get32(m, q + 4)), static_cast<long>(get32(m, q + 8)),
                       static_cast<long>(get32(m, q + 12)), static_cast<long>(get32(m, q + 16)));
    } else if (!data_name.empty())
        debug_line("%s", data_name.c_str());
}

// Parses one record into the slots: the position after it, or 0 when the
// record is unreadable (which ends the walk).  *found is the domain name
// the record's data gave, *found_type the record's type.
std::size_t parse_record(const unsigned char *m, std::size_t size, std::size_t pos, dns_slot *slots,
                         int count, std::string *found, unsigned *found_type)
{
    dns_record r;
    std::size_t next = 0;
    if (!read_record(m, size, pos, &r, &next))
        return 0;
    std::string name;
    // The types listed with type 2 all have a single domain name as their data. Other types leave
    // the slots alone but still return the next position, so the walk goes on past them.
    switch (r.type) {
    case 1: // A
        if (r.length == 4) {
            dns_slot *slot = dns_find_slot(r.owner.c_str(), slots, count);
            // A slot that already has a name keeps it. In the answer section slot 0 carries the
            // name asked for, or its canonical name, while the address may come from a record with
            // another owner.
            if (!slot->name[0])
                copy_name(slot, r.owner);
            std::memcpy(&slot->address, m + r.data, 4);
            slot->ttl = r.ttl;
        }
        break;
    case 2:
    case 5:
    case 7:
    case 8:
    case 9:
    case 12: {
        std::size_t after = 0;
        if (!expand_name(m, size, r.data, &name, &after))
            return 0;
        // Slot 0 is renamed first, so the search below finds the name there and takes no second
        // slot. If no address follows, dns_parse_answer makes a new address request from this
        // name.
        if (r.type == 5) { // the canonical name is what an address is asked for
            copy_name(&slots[0], name);
            slots[0].ttl = r.ttl;
        }
        dns_slot *slot = dns_find_slot(name.c_str(), slots, count);
        copy_name(slot, name);
        slot->ttl = r.ttl;
        *found = name;
        *found_type = r.type;
        break;
    }
    default:
        break;
    }
    debug_record(m, size, r, name);
    return next;
}

// With a name, compares names without regard to case; without one, compares server addresses. The
// kind must match in both cases, so one server can be asked for a name and for an address within
// the same lookup.
bool request_exists(const dns_request_list *list, int kind, std::uint32_t server, const char *name)
{
    for (const dns_request *r = list->head; r; r = r->next) {
        if (r->kind != kind)
            continue;
        if (name ? r->name && strcasecmp(r->name, name) == 0 : r->server_address == server)
            return true;
    }
    return false;
}

char *dup_or_null(const char *text)
{
    return text ? jx_strdup(text) : nullptr;
}

// A name in wire form; false when a label is longer than 63 bytes or the
// name 256 bytes or more.
bool encode_name(const char *text, std::string *wire)
{
    wire->clear();
    std::string label;
    auto close_label = [&]() {
        if (label.size() > 63)
            return false;
        *wire += static_cast<char>(label.size());
        *wire += label;
        label.clear();
        return true;
    };
    const char *p = text;
    while (*p) {
        char c = *p++;
        if (c == '.') {
            if (label.empty())
                return false; // an empty label cannot be written
            if (!close_label())
                return false;
            continue;
        }
        if (c == '\\' && *p) {
            // The tests run from left to right and stop at the first byte that is no digit, so the
            // closing NUL is never passed.
            if (std::isdigit(static_cast<unsigned char>(p[0])) &&
                std::isdigit(static_cast<unsigned char>(p[1])) &&
                std::isdigit(static_cast<unsigned char>(p[2]))) {
                int value = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
                if (value > 255)
                    return false;
                // The byte goes into the label as data: \046 gives a point within the label, not a
                // separator.
                c = static_cast<char>(value);
                p += 3;
            } else
                c = *p++;
        }
        label += c;
        if (label.size() > 63)
            return false;
    }
    if (!label.empty() && !close_label())
        return false;
    *wire += '\0';
    // The size includes the length bytes and the closing zero, so 255 is the largest accepted.
    return wire->size() < 256;
}

// The wire name must already end with its zero byte. The zero-filled buffer supplies the three
// record counts, so just the set fields are written; the longest encoded name gives 12 + 255 + 4 =
// 271 bytes, well within the buffer.
unsigned char *make_query(const std::string &wire, unsigned type, std::uint16_t id, std::size_t *length,
                          int recursion)
{
    auto *buffer = static_cast<unsigned char *>(jx_calloc(DNS_BUFFER_SIZE));
    put16(buffer, 0, id);
    // Bit 0 of byte 2 asks the server to recurse; the zeros around it make the message a standard
    // query.
    buffer[2] = static_cast<unsigned char>(recursion & 1);
    put16(buffer, 4, 1);
    std::memcpy(buffer + kHeader, wire.data(), wire.size());
    std::size_t at = kHeader + wire.size();
    put16(buffer, at, type);
    put16(buffer, at + 2, 1);
    if (length)
        *length = at + 4;
    return buffer;
}

} // namespace

// ---------------------------------------------------------------- requests

dns_request *dns_request_new(std::uint32_t address, const char *address_text, const char *name, int kind)
{
    if ((kind == DNS_KIND_NAME && !address_text) || (kind == DNS_KIND_ADDRESS && !name) ||
        (kind != DNS_KIND_NAME && kind != DNS_KIND_ADDRESS))
        return nullptr;
    dns_request *r = jx_new(dns_request);
    r->address = address;
    r->address_text = dup_or_null(address_text);
    r->name = dup_or_null(name);
    r->kind = kind;
    r->server_port = dns_server_port();
    return r;
}

// A given predecessor must already be in this list. Putting X after A in A, B gives A, X, B; with
// an empty list both ends become X. The neighbour on each side, or the list's end when there is
// none, is updated.
void dns_request_link(dns_request_list *list, dns_request *after, dns_request *request)
{
    if (!after)
        after = list->tail;
    request->prev = after;
    request->next = after ? after->next : list->head;
    if (request->next)
        request->next->prev = request;
    else
        list->tail = request;
    if (after)
        after->next = request;
    else
        list->head = request;
}

void dns_request_free(dns_request_list *list, dns_request *request)
{
    if (!request)
        return;
    // Without a list the request is just freed. The comparisons with head and tail leave the
    // list's ends alone when the request was never linked into it.
    if (list) {
        if (request->prev)
            request->prev->next = request->next;
        else if (list->head == request)
            list->head = request->next;
        if (request->next)
            request->next->prev = request->prev;
        else if (list->tail == request)
            list->tail = request->prev;
    }
    jx_free(request->name);
    jx_free(request->address_text);
    jx_free(request->server_name);
    jx_free(request);
}

void dns_request_free_all(dns_request_list *list)
{
    // Each call moves the head to the next request, so the loop ends with both ends of the list
    // null.
    while (list->head)
        dns_request_free(list, list->head);
}

// ------------------------------------------------------------ name servers

void dns_load_name_servers(dns_name_server_list *list)
{
    if (g_servers_set)
        return;
    // Set before the file is opened, so a missing file is not tried again by later calls.
    g_servers_set = true;
    list->count = 0;
    std::ifstream in(g_resolv_conf);
    std::string line;
    while (list->count < DNS_MAX_SERVERS && std::getline(in, line)) {
        char keyword[16] = "", address[64] = "";
        // The widths leave room for the NUL in both arrays. Comments, other keywords and addresses
        // that are not dotted IPv4 are passed over without using up one of the three entries.
        if (std::sscanf(line.c_str(), " %15s %63s", keyword, address) != 2 ||
            std::strcmp(keyword, "nameserver") != 0)
            continue;
        in_addr a{};
        if (inet_pton(AF_INET, address, &a) != 1)
            continue;
        dns_name_server &e = list->entry[list->count++];
        e.address = a.s_addr;
        e.port = dns_server_port();
        e.recursion = 0;
    }
}

void dns_set_name_servers(const char *primary, const char *secondary, int recurse, int debug)
{
    g_servers_set = true;
    const char *texts[] = {primary, secondary};
    for (int i = 0; i < 2; ++i) {
        in_addr a{};
        if (!texts[i] || inet_pton(AF_INET, texts[i], &a) != 1)
            a.s_addr = 0xFFFFFFFFu;
        dns_name_servers.entry[i] = {a.s_addr, dns_server_port(),
                                     static_cast<std::uint16_t>(recurse ? 1 : 0)};
    }
    // Both entries count even if a text was unreadable, so the primary stays at index 0 and the
    // secondary at index 1.
    dns_name_servers.count = 2;
    dns_debug = debug ? 1 : 0;
}

void dns_set_test_paths(const char *resolv_conf, std::uint16_t port)
{
    g_resolv_conf = resolv_conf ? resolv_conf : "/etc/resolv.conf";
    g_port = port ? port : 53;
    // The next load fills the list again, with the new port; entries and requests made earlier
    // keep the port they were given.
    g_servers_set = false;
    dns_name_servers.count = 0;
    dns_debug = 0;
}

std::uint16_t dns_server_port()
{
    return htons(g_port);
}

// ----------------------------------------------------------------- queries

unsigned char *dns_make_ptr_query(const char *address_text, std::uint16_t id, std::size_t *length,
                                  int recursion)
{
    // Up to four decimal numbers separated by points, written in reverse.
    std::string labels[4];
    int count = 0;
    const char *p = address_text ? address_text : "";
    while (count < 4 && std::isdigit(static_cast<unsigned char>(*p))) {
        unsigned long value = 0;
        int digits = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            // Digits after the ninth are read but dropped, so the value cannot overflow and each
            // label stays within 9 characters.
            if (++digits <= 9)
                value = value * 10 + static_cast<unsigned long>(*p - '0');
            ++p;
        }
        labels[count++] = std::to_string(value);
        if (*p != '.')
            break;
        ++p;
    }
    std::string wire;
    for (int i = count - 1; i >= 0; --i) {
        wire += static_cast<char>(labels[i].size());
        wire += labels[i];
    }
    wire += "\007in-addr\004arpa";
    wire += '\0';
    debug_line("Request ip address %s", address_text ? address_text : "");
    return make_query(wire, 12, id, length, recursion);
}

unsigned char *dns_make_a_query(const char *name, std::uint16_t id, std::size_t *length, int recursion)
{
    std::string wire;
    if (!encode_name(name ? name : "", &wire))
        wire.assign(1, '\0'); // an invalid name asks for the root
    debug_line("Request ip address for host name %s", name ? name : "");
    return make_query(wire, 1, id, length, recursion);
}

// ----------------------------------------------------------------- answers

bool dns_answer_complete(const unsigned char *answer, std::size_t size)
{
    if (!answer || size < kHeader)
        return false;
    std::size_t pos = kHeader;
    for (std::size_t i = 0; i < section_count(answer, 0); ++i) {
        long next = skip_name(answer, size, pos);
        if (next == -1)
            return true; // unreadable: more data would not help
        if (next < 0 || static_cast<std::size_t>(next) + 4 > size)
            return false;
        pos = static_cast<std::size_t>(next) + 4;
    }
    for (int section = 1; section <= 3; ++section)
        for (std::size_t i = 0; i < section_count(answer, section); ++i) {
            long next = skip_name(answer, size, pos);
            if (next == -1)
                return true;
            if (next < 0 || static_cast<std::size_t>(next) + 10 > size)
                return false;
            std::size_t data = static_cast<std::size_t>(next) + 10;
            // The data length is the last two of the ten fixed bytes, just before the data.
            std::size_t length = get16(answer, data - 2);
            if (data + length > size)
                return false;
            pos = data + length;
        }
    return pos + 4 >= size;
}

bool dns_recursion_available(const unsigned char *answer, std::size_t size)
{
    return answer && size >= 4 && (answer[3] & 0x80) != 0;
}

int dns_slot_count(const unsigned char *answer, std::size_t size)
{
    if (!answer || size < kHeader)
        return 0;
    std::size_t count = section_count(answer, 1);
    if (count == 0)
        count = std::max(section_count(answer, 2), section_count(answer, 3));
    // The counts are the sender's word: a record takes at least 11 bytes
    // (root name, type, class, time to live, data length), so no more
    // records than that can lie in the bytes received.
    constexpr std::size_t kSmallestRecord = 11;
    // With 100 bytes received, a claimed count of 65535 comes down to (100 - 12) / 11 = 8.
    return static_cast<int>(std::min(count, (size - kHeader) / kSmallestRecord));
}

// Returns the slot with this name, else the one after the last named slot, else the last slot when
// no free one follows. Slot 0 is passed over while nothing is named, unless it is the only one.
// The caller fills in the name; slot_count must be at least 1.
dns_slot *dns_find_slot(const char *name, dns_slot *slots, int slot_count)
{
    int last = -1;
    for (int i = 0; i < slot_count; ++i) {
        if (!slots[i].name[0])
            continue;
        if (name && strcasecmp(slots[i].name, name) == 0)
            return &slots[i];
        last = i;
    }
    if (last < 0)
        return slot_count > 1 ? &slots[1] : &slots[0];
    return last == slot_count - 1 ? &slots[last] : &slots[last + 1];
}

bool dns_parse_answer(const unsigned char *answer, std::size_t size, dns_request_list *list,
                      dns_request *current, const jx_strtab *invalid, dns_slot *slots, int slot_count)
{
    if (!answer || size < kHeader || !current || !slots || slot_count <= 0)
        return false;
    const std::size_t ancount = section_count(answer, 1);
    const std::size_t nscount = section_count(answer, 2);
    const std::size_t arcount = section_count(answer, 3);
    if (ancount + nscount + arcount == 0)
        return false;
    // The low four bits of byte 3 are the server's return code. With an error code the records are
    // still walked, which shows them in the debug output, but they give neither a result nor
    // referrals.
    const int rcode = answer[3] & 0x0F;
    debug_line("Return code = %d (%s), ancount=%zu", rcode, dns_rcode_text(rcode), ancount);

    std::size_t pos = kHeader;
    for (std::size_t i = 0; i < section_count(answer, 0); ++i) {
        long next = skip_name(answer, size, pos);
        if (next < 0 || static_cast<std::size_t>(next) + 4 > size)
            return false;
        pos = static_cast<std::size_t>(next) + 4;
    }

    // Answer section, one slot: slot 0.
    if (!(answer[2] & 0x04))
        debug_line("The following answer is not authoritative:");
    // Puts the question into slot 0, so the names found later go to slot 1 and after.
    if (current->kind == DNS_KIND_ADDRESS)
        std::snprintf(slots[0].name, sizeof slots[0].name, "%s", current->name ? current->name : "");
    bool readable = true;
    for (std::size_t i = 0; readable && i < ancount; ++i) {
        std::string found;
        unsigned type = 0;
        // With a count of 1 dns_find_slot can return nothing but slot 0, so whatever the answer
        // section gives, including its time to live, ends up there.
        std::size_t next = parse_record(answer, size, pos, slots, 1, &found, &type);
        if (!next) {
            readable = false;
            break;
        }
        pos = next;
        if (rcode != 0)
            continue;
        // A zero address counts as none, since zero marks an empty slot.
        if (current->kind == DNS_KIND_ADDRESS && slots[0].address) {
            char text[16];
            dns_address_text(slots[0].address, text, sizeof text);
            current->address = slots[0].address;
            jx_free(current->address_text);
            current->address_text = jx_strdup(text);
            current->ttl = slots[0].ttl;
            return true;
        }
        // Only a pointer record names an address; a nickname would log an
        // in-addr.arpa name as the client.
        if (current->kind == DNS_KIND_NAME && type == 12 && !found.empty()) {
            jx_free(current->name);
            current->name = jx_strdup(found.c_str());
            current->ttl = slots[0].ttl;
            return true;
        }
    }

    // Authority and additional sections, all slots: name servers and their
    // addresses meet in the slots.
    for (int section = 2; readable && section <= 3; ++section) {
        debug_line(section == 2 ? "For authoritative answers, see:" : "Additional information:");
        for (std::size_t i = 0; i < section_count(answer, section); ++i) {
            std::string found;
            unsigned type = 0;
            std::size_t next = parse_record(answer, size, pos, slots, slot_count, &found, &type);
            if (!next) {
                readable = false;
                break;
            }
            pos = next;
        }
    }
    if (rcode != 0)
        return false;

    // Referrals, each after the one added before.
    dns_request *after = current;
    for (int i = 0; i < slot_count; ++i) {
        const dns_slot &slot = slots[i];
        if (!slot.name[0] && !slot.address)
            continue;
        // Tested before the address, so a name in the invalid table is left out even when its
        // address is known.
        if (slot.name[0] && jx_strtab_get(invalid, slot.name))
            continue;
        dns_request *r = nullptr;
        // A known address gets the current question again, sent to that server. A name without an
        // address must be looked up first, so it becomes an address request to the current server;
        // this is also how a canonical name in slot 0 is followed.
        if (slot.address) {
            if (request_exists(list, current->kind, slot.address, nullptr))
                continue;
            r = dns_request_new(current->address, current->address_text, current->name, current->kind);
            if (!r)
                continue;
            r->server_address = slot.address;
            r->server_name = slot.name[0] ? jx_strdup(slot.name) : nullptr;
        } else {
            if (request_exists(list, DNS_KIND_ADDRESS, 0, slot.name))
                continue;
            r = dns_request_new(0, nullptr, slot.name, DNS_KIND_ADDRESS);
            if (!r)
                continue;
            r->server_address = current->server_address;
            r->server_port = current->server_port;
            r->server_name = dup_or_null(current->server_name);
        }
        // Moving after along keeps slot order and puts the referrals ahead of requests already
        // waiting: current, B with referrals S1 and S2 becomes current, S1, S2, B.
        dns_request_link(list, after, r);
        after = r;
    }
    return false;
}

// ------------------------------------------------------------------- texts

const char *dns_rcode_text(int rcode)
{
    switch (rcode) {
    case 0:
        return "Success";
    case 1:
        return "Format error";
    case 2:
        return "Server failed";
    case 3:
        return "Non-existent domain";
    case 4:
        return "Not implemented";
    case 5:
        return "Query refused";
    case -1:
        return "Timed out";
    case -2:
        return "No information";
    case -3:
        return "Unspecified error";
    case -4:
        return "Non-authoritative answer";
    default:
        return "BAD ERROR VALUE";
    }
}

const char *dns_type_text(int type)
{
    // Indexed by the record type number, so the order matters and even unused types need their
    // place: entry 12 is the pointer record, entry 28 the IPv6 address. Types from 251 up are
    // handled by the switch instead of a long gap here.
    static constexpr const char *kTexts[] = {
        "",
        "has address",
        "name server",
        "mail destination (deprecated)",
        "mail forwarder (deprecated)",
        "is a nickname for",
        "start of authority",
        "mailbox",
        "mail group member",
        "mail rename",
        "null",
        "well-known service (deprecated)",
        "domain name pointer",
        "host information",
        "mailbox information",
        "mail is handled",
        "descriptive text",
        "responsible person",
        "DCE or AFS service from",
        "X25 address",
        "ISDN address",
        "router",
        "nsap address",
        "domain name pointer",
        "signature",
        "key",
        "mapping information",
        "geographical position (withdrawn)",
        "IPv6 address",
        "location",
        "next valid name (unimplemented)",
        "endpoint identifier (unimplemented)",
        "NIMROD locator (unimplemented)",
        "server selection",
        "ATM address (unimplemented)",
        "URN Naming Authority",
    };
    if (type >= 0 && type < static_cast<int>(std::size(kTexts)))
        return kTexts[type];
    switch (type) {
    case 251:
        return "incremental zone transfer";
    case 252:
        return "zone transfer";
    case 253:
        return "mailbox-related data (deprecated)";
    case 254:
        return "mail agent (deprecated)";
    case 255:
        return "\"any\"";
    default:
        return "";
    }
}

const char *dns_class_text(int dns_class)
{
    return dns_class == 1 ? "IN" : dns_class == 4 ? "HS" : "";
}

void dns_address_text(std::uint32_t address, char *text, std::size_t size)
{
    in_addr a{};
    a.s_addr = address;
    if (!inet_ntop(AF_INET, &a, text, static_cast<socklen_t>(size)) && size)
        text[0] = '\0';
}

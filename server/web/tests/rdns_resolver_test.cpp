// Tests the DNS resolver: queries byte for byte and answer parsing.
#include "server/web/rdns_resolver.h"

#include "dns_packets.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_strtab.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using namespace dnstest;

// Takes ownership of a buffer the resolver allocated: the bytes are copied out first, then the
// buffer is freed with its matching jx_free.
bytes taken(unsigned char *buffer, std::size_t length)
{
    bytes out(buffer, buffer + length);
    jx_free(buffer);
    return out;
}

bytes ptr_query(const char *text, std::uint16_t id, int recursion, std::size_t *length)
{
    // The call fills in *length, so it needs a statement of its own before the length is read.
    unsigned char *buffer = dns_make_ptr_query(text, id, length, recursion);
    return taken(buffer, *length);
}

bytes a_query(const char *text, std::uint16_t id, int recursion, std::size_t *length)
{
    unsigned char *buffer = dns_make_a_query(text, id, length, recursion);
    return taken(buffer, *length);
}

// Gives the address in network byte order, as the resolver's request and server entries hold it. A
// text that does not parse leaves zero.
std::uint32_t addr(const char *text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// A lookup's request list with one current request and the slots an
// answer needs, as the agent makes them.
struct parse_run {
    dns_request_list list{nullptr, nullptr};
    dns_request *current = nullptr;
    jx_strtab *invalid = jx_strtab_new();
    std::vector<dns_slot> slots;
    bool answered = false;

    // The kind decides which side is known: a name lookup starts from an address and leaves the
    // name empty, an address lookup the reverse. The parser fills in the empty side.
    parse_run(int kind, const char *subject)
    {
        current = kind == DNS_KIND_NAME ? dns_request_new(0, subject, nullptr, kind)
                                        : dns_request_new(0, nullptr, subject, kind);
        // A recognisable server address, so that tests can tell requests sent back to the current
        // server from those sent to a referred one.
        current->server_address = addr("127.0.0.9");
        // Once linked, the request belongs to the list, and the destructor frees it there together
        // with any the parser adds.
        dns_request_link(&list, nullptr, current);
    }
    ~parse_run()
    {
        dns_request_free_all(&list);
        jx_strtab_free(invalid);
    }
    bool parse(const bytes &m)
    {
        // One slot more than the count, because slot 0 is kept for the question. It also means the
        // parser gets a real slot when the count is 0.
        slots.assign(static_cast<std::size_t>(dns_slot_count(m.data(), m.size()) + 1), dns_slot{});
        answered = dns_parse_answer(m.data(), m.size(), &list, current, invalid, slots.data(),
                                    static_cast<int>(slots.size()));
        return answered;
    }
    // The parser links new requests behind the current one, so everything after it came from the
    // answers parsed so far.
    std::vector<const dns_request *> added() const
    {
        std::vector<const dns_request *> out;
        for (const dns_request *r = current->next; r; r = r->next)
            out.push_back(r);
        return out;
    }
};

const bytes kPtrQuestion = name("5.1.168.192.in-addr.arpa");

// ------------------------------------------------------------------ queries

TEST(DnsQuery, PointerQueryByteForByte)
{
    std::size_t length = 0;
    bytes q = ptr_query("192.168.1.5", 0x1234, 1, &length);
    // The id comes first, high byte ahead of low. The 0x01 after it asks for recursion, and the
    // next pair counts one question.
    bytes expect = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    bytes question = name("5.1.168.192.in-addr.arpa");
    expect.insert(expect.end(), question.begin(), question.end());
    // Type 12 asks for a pointer record and class 1 is Internet; both follow the name as two-byte
    // values.
    expect.insert(expect.end(), {0, 12, 0, 1});
    EXPECT_EQ(q, expect);
    EXPECT_EQ(length, 12 + question.size() + 4);

    q = ptr_query("10.1.2.3", 7, 0, &length);
    EXPECT_EQ(q[2], 0); // no recursion asked
    bytes reversed = name("3.2.1.10.in-addr.arpa");
    EXPECT_EQ(bytes(q.begin() + 12, q.begin() + 12 + static_cast<long>(reversed.size())), reversed);
}

// A name that cannot be encoded does not make the query fail: its question becomes the root, a
// single zero byte. Callers get a well-formed packet either way, so its length is 12 + 1 + 4 = 17.
TEST(DnsQuery, AddressQueryNames)
{
    const std::string label63(63, 'a'), label64(64, 'b');
    // The loop stops at 260 characters, made of nine-letter labels. Every label is legal, so only
    // the limit on the whole name can reject it.
    std::string long_name;
    while (long_name.size() < 260)
        long_name += "abcdefghi.";
    struct {
        const char *text;
        bytes wire;
    } cases[] = {
        {"pbx.example.org", name("pbx.example.org")},
        {"pbx.example.org.", name("pbx.example.org")}, // a final point is allowed
        {"a\\.b.c", {3, 'a', '.', 'b', 1, 'c', 0}},    // escaped point stays in the label
        {"\\065x", {2, 'A', 'x', 0}},                  // three digits give a byte
        {label63.c_str(), name(label63)},
        {label64.c_str(), {0}},   // label too long: the root
        {long_name.c_str(), {0}}, // name too long: the root
        {"a..b", {0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::size_t length = 0;
        bytes q = a_query(c.text, 1, 1, &length);
        ASSERT_EQ(length, 12 + c.wire.size() + 4);
        // Cuts away the 12-byte header and the 4 bytes of type and class, leaving just the encoded
        // name.
        EXPECT_EQ(bytes(q.begin() + 12, q.end() - 4), c.wire);
        EXPECT_EQ(bytes(q.end() - 4, q.end()), (bytes{0, 1, 0, 1}));
    }
}

// ------------------------------------------------------------ completeness

TEST(DnsAnswer, CompletenessFollowsTheCounts)
{
    bytes full = message(1, 0x8180, kPtrQuestion, PTR, {{pointer(12), PTR, 60, name("host.example")}});
    struct {
        const char *what;
        bytes m;
        bool complete;
    } cases[] = {
        {"eleven bytes", bytes(full.begin(), full.begin() + 11), false},
        {"header only, no counts", bytes{0, 1, 0x81, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"whole answer", full, true},
        {"one byte short", bytes(full.begin(), full.end() - 1), false},
        {"question only", bytes(full.begin(), full.begin() + 12 + static_cast<long>(kPtrQuestion.size()) + 4),
         false},
        {"four bytes of trailing data",
         [&] {
             bytes m = full;
             m.insert(m.end(), 4, 0);
             return m;
         }(),
         true},
        {"five bytes of trailing data",
         [&] {
             bytes m = full;
             m.insert(m.end(), 5, 0);
             return m;
         }(),
         false},
        {"counts far beyond the data",
         [&] {
             // Byte 6 is the high half of the answer count, so one answer becomes 0xFF01, or
             // 65,281, with data for only one.
             bytes m = full;
             m[6] = 0xFF;
             return m;
         }(),
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dns_answer_complete(c.m.data(), c.m.size()), c.complete);
    }
}

// ---------------------------------------------------------------- results

TEST(DnsAnswer, PointerRecordGivesNameAndTtl)
{
    parse_run run(DNS_KIND_NAME, "192.168.1.5");
    // Offset 12 is where the question name starts, right after the header, so this pointer makes
    // the record's owner the name that was asked for.
    bytes m = message(1, 0x8580, kPtrQuestion, PTR, {{pointer(12), PTR, 3600, name("pbx.example.org")}});
    ASSERT_TRUE(run.parse(m));
    EXPECT_STREQ(run.current->name, "pbx.example.org");
    EXPECT_EQ(run.current->ttl, 3600);
    EXPECT_TRUE(run.added().empty());
}

// The address record belongs to the alias's target, not to the name asked for, so the parser has
// to connect the two. The lifetime comes from the address record, 120, and not from the alias,
// 300.
TEST(DnsAnswer, CanonicalNameThenAddress)
{
    parse_run run(DNS_KIND_ADDRESS, "www.example.org");
    bytes q = name("www.example.org");
    bytes m = message(1, 0x8180, q, A,
                      {{pointer(12), CNAME, 300, name("web.example.org")},
                       {name("web.example.org"), A, 120, ipv4(192, 0, 2, 44)}});
    ASSERT_TRUE(run.parse(m));
    EXPECT_STREQ(run.current->address_text, "192.0.2.44");
    EXPECT_EQ(run.current->address, addr("192.0.2.44"));
    EXPECT_EQ(run.current->ttl, 120);
}

// An alias only says where the pointer record may be found. Without that record the parse reports
// no answer, and the request's name stays null.
TEST(DnsAnswer, NicknameAloneDoesNotNameAnAddress)
{
    parse_run run(DNS_KIND_NAME, "192.168.1.5");
    bytes m = message(1, 0x8180, kPtrQuestion, PTR,
                      {{pointer(12), CNAME, 60, name("5.0-25.1.168.192.in-addr.arpa")}});
    EXPECT_FALSE(run.parse(m));
    EXPECT_EQ(run.current->name, nullptr);
}

// What a referral leads to depends on whether the server's address came along. The extra section
// gives one for ns1, so the original question can go straight to it. There is none for ns2, so its
// address has to be looked up first.
TEST(DnsAnswer, ReferralAddsRequestsForTheNameServers)
{
    parse_run run(DNS_KIND_NAME, "192.168.1.5");
    bytes m = message(1, 0x8000, kPtrQuestion, PTR, {},
                      {{name("168.192.in-addr.arpa"), NS, 86400, name("ns1.example.net")},
                       {name("168.192.in-addr.arpa"), NS, 86400, name("ns2.example.net")}},
                      {{name("ns1.example.net"), A, 86400, ipv4(198, 51, 100, 1)}});
    EXPECT_FALSE(run.parse(m));
    auto added = run.added();
    ASSERT_EQ(added.size(), 2u);
    // Same question to the first server's address ...
    EXPECT_EQ(added[0]->kind, DNS_KIND_NAME);
    EXPECT_STREQ(added[0]->address_text, "192.168.1.5");
    EXPECT_EQ(added[0]->server_address, addr("198.51.100.1"));
    EXPECT_STREQ(added[0]->server_name, "ns1.example.net");
    EXPECT_EQ(added[0]->server_port, htons(53));
    // ... and the second server's address, asked of the current server.
    EXPECT_EQ(added[1]->kind, DNS_KIND_ADDRESS);
    EXPECT_STREQ(added[1]->name, "ns2.example.net");
    EXPECT_EQ(added[1]->server_address, addr("127.0.0.9"));

    // The same referral again adds nothing: both requests exist.
    EXPECT_FALSE(run.parse(m));
    EXPECT_EQ(run.added().size(), 2u);
}

// Neither referral carries a server address, so each would normally add a lookup for ns1. An error
// code in the low flag bits prevents that, and so does finding ns1 in the table of invalid names.
TEST(DnsAnswer, NoReferralOnErrorOrForTriedNames)
{
    auto referral = [](unsigned rcode) {
        return message(1, 0x8000 | rcode, kPtrQuestion, PTR, {},
                       {{name("168.192.in-addr.arpa"), NS, 60, name("ns1.example.net")}});
    };
    {
        parse_run run(DNS_KIND_NAME, "192.168.1.5");
        EXPECT_FALSE(run.parse(referral(3)));
        EXPECT_TRUE(run.added().empty());
    }
    {
        parse_run run(DNS_KIND_NAME, "192.168.1.5");
        jx_strtab_set(run.invalid, "ns1.example.net", "");
        EXPECT_FALSE(run.parse(referral(0)));
        EXPECT_TRUE(run.added().empty());
    }
}

// Hostile answers end the walk with no result and never read outside the
// bytes given (the sanitizer build checks the reads).
TEST(DnsAnswer, MalformedAnswersGiveNoResult)
{
    // Owner name pointing at itself.
    bytes loop = {0,  1, 0x81, 0x80, 0, 0, 0, 1, 0,  0, 0, 0,    0xC0,
                  12, 0, 12,   0,    1, 0, 0, 0, 60, 0, 2, 0xC0, 12};
    // 200 pointers, each to the one before: a valid name, but too many hops.
    bytes chain = {0, 1, 0x81, 0x80, 0, 0, 0, 2, 0, 0, 0, 0};
    {
        chain.push_back(0); // owner of the first record: the root
        put16(chain, TXT);
        put16(chain, 1);
        put32(chain, 60);
        // The text record's data holds the root name and all 200 two-byte pointers, 401 bytes. A
        // parser that skips records by their stated length steps over them to the second record.
        put16(chain, 1 + 2 * 200);
        chain.push_back(0); // offset 23: a root name
        // The 12-byte header, the one-byte owner and 10 fixed bytes put the first data byte at 23.
        unsigned previous = 23;
        for (int i = 0; i < 200; ++i) {
            // The offset is taken before the pointer is appended, so it marks where this pointer
            // starts and the next one can aim at it. The last starts at 24 + 2 * 199 = 422, still
            // within the first 512 bytes, so the number of hops is what stops the parser.
            unsigned here = static_cast<unsigned>(chain.size());
            bytes p = pointer(previous);
            chain.insert(chain.end(), p.begin(), p.end());
            previous = here;
        }
        bytes owner = pointer(previous);
        chain.insert(chain.end(), owner.begin(), owner.end());
        put16(chain, PTR);
        put16(chain, 1);
        put32(chain, 60);
        put16(chain, 2);
        bytes data = pointer(23);
        chain.insert(chain.end(), data.begin(), data.end());
    }
    bytes forward = message(1, 0x8180, kPtrQuestion, PTR, {{pointer(4000), PTR, 60, name("x.example")}});
    // The two top bits of 0x41 are 01, which marks neither a plain label, 00, nor a pointer, 11.
    bytes bad_label =
        message(1, 0x8180, kPtrQuestion, PTR, {{bytes{0x41, 'a', 0}, PTR, 60, name("x.example")}});
    bytes long_data = message(1, 0x8180, kPtrQuestion, PTR, {{pointer(12), PTR, 60, name("x.example")}});
    // The message ends with the two length bytes and the 11 bytes of the name, so this index hits
    // the high byte of the length. The stated length becomes 0xFF0B, or 65,291.
    long_data[long_data.size() - name("x.example").size() - 2] = 0xFF; // rdlength past the end
    bytes short_a = message(1, 0x8180, name("h.example"), A, {{pointer(12), A, 60, bytes{1, 2}}});
    // A name beyond the first 512 bytes cannot be expanded.
    bytes padding(600, 0);
    // The 600 bytes of padding push the second record past offset 512 while the message itself
    // stays well formed.
    bytes far = message(1, 0x8180, kPtrQuestion, PTR,
                        {{pointer(12), TXT, 60, padding}, {pointer(12), PTR, 60, name("far.example")}});
    struct {
        const char *what;
        int kind;
        const char *subject;
        bytes m;
    } cases[] = {
        {"pointer loop", DNS_KIND_NAME, "192.168.1.5", loop},
        {"pointer chain", DNS_KIND_NAME, "192.168.1.5", chain},
        {"pointer past the data", DNS_KIND_NAME, "192.168.1.5", forward},
        {"label byte 65", DNS_KIND_NAME, "192.168.1.5", bad_label},
        {"record data past the end", DNS_KIND_NAME, "192.168.1.5", long_data},
        {"address of two bytes", DNS_KIND_ADDRESS, "h.example", short_a},
        {"name beyond 512 bytes", DNS_KIND_NAME, "192.168.1.5", far},
        {"header only", DNS_KIND_NAME, "192.168.1.5", bytes(12, 0)},
        {"nothing", DNS_KIND_NAME, "192.168.1.5", bytes()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts with a fresh request list, so a request added by one answer cannot be
        // blamed on the next.
        parse_run run(c.kind, c.subject);
        EXPECT_FALSE(run.parse(c.m));
        EXPECT_TRUE(run.added().empty());
        (void)dns_answer_complete(c.m.data(), c.m.size());
    }
}

TEST(DnsAnswer, SlotRules)
{
    dns_slot slots[3]{};
    EXPECT_EQ(dns_find_slot("a", slots, 1), &slots[0]); // one slot: always slot 0
    EXPECT_EQ(dns_find_slot("a", slots, 3), &slots[1]); // slot 0 is kept for the question
    // A slot counts as taken once its name is set, which the test does by hand here.
    std::snprintf(slots[1].name, sizeof slots[1].name, "a");
    EXPECT_EQ(dns_find_slot("A", slots, 3), &slots[1]); // names compare without case
    EXPECT_EQ(dns_find_slot("b", slots, 3), &slots[2]);
    std::snprintf(slots[2].name, sizeof slots[2].name, "b");
    // A full table never gives null: further names share the last slot, so the caller always has
    // somewhere to write.
    EXPECT_EQ(dns_find_slot("c", slots, 3), &slots[2]); // full: the last slot again
}

TEST(DnsAnswer, SlotCountAndRecursionBit)
{
    bytes m = message(1, 0x8180, kPtrQuestion, PTR, {},
                      {{bytes{0}, NS, 1, name("a")}, {bytes{0}, NS, 1, name("b")}},
                      {{name("a"), A, 1, ipv4(1, 2, 3, 4)}});
    // The two authority records set the count, and the additional address record does not raise it
    // to 3.
    EXPECT_EQ(dns_slot_count(m.data(), m.size()), 2);
    EXPECT_TRUE(dns_recursion_available(m.data(), m.size()));
    // The top bit of byte 3 says whether the server offers recursion; clearing the byte removes
    // it.
    m[3] = 0;
    EXPECT_FALSE(dns_recursion_available(m.data(), m.size()));
    // Eleven bytes are shorter than a header, so no counts can be read and the result is 0.
    EXPECT_EQ(dns_slot_count(m.data(), 11), 0);
}

// Counts that the received bytes cannot hold never size the slots: 13 bytes
// claiming 65535 answers once made 17.8 MB of slots per lookup.
TEST(DnsAnswer, SlotCountBoundedByTheBytesReceived)
{
    const bytes tiny = {0x12, 0x34, 0x81, 0x80, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 0x40};
    EXPECT_TRUE(dns_answer_complete(tiny.data(), tiny.size())); // more bytes would not help
    EXPECT_EQ(dns_slot_count(tiny.data(), tiny.size()), 0);
    bytes big = tiny;
    // The smallest record takes 11 bytes: one for a root owner and 10 fixed ones. With 55 bytes
    // after the header, at most five can exist, whatever the count claims.
    big.resize(12 + 5 * 11);
    EXPECT_EQ(dns_slot_count(big.data(), big.size()), 5);
    big[6] = big[7] = 0;
    big[8] = 0xff; // authority count alone
    EXPECT_EQ(dns_slot_count(big.data(), big.size()), 5);
    parse_run run(DNS_KIND_ADDRESS, "x");
    EXPECT_FALSE(run.parse(tiny));
    // The count was 0, so only the question's slot was made.
    EXPECT_EQ(run.slots.size(), 1u);
}

// ------------------------------------------------------------ name servers

class DnsServers : public ::testing::Test
{
  protected:
    std::string path;
    void SetUp() override
    {
        // mkstemp writes the chosen name into this array, so it has to be writable, and path is
        // copied from it only afterwards.
        char pattern[] = "/tmp/rdns_resolv_XXXXXX";
        int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        path = pattern;
    }
    void TearDown() override
    {
        std::remove(path.c_str());
        // The path and port overrides last for the whole process, so they are cleared for
        // whichever test runs next.
        dns_set_test_paths(nullptr, 0);
    }
};

TEST_F(DnsServers, ResolverFileGivesUpToThree)
{
    std::ofstream(path) << "# comment\nsearch example.org\nnameserver 192.0.2.1\n  nameserver\t192.0.2.2\n"
                           "nameserver ::1\nnameserver bogus\nnameserver 192.0.2.3\nnameserver 192.0.2.4\n";
    dns_set_test_paths(path.c_str(), 0);
    dns_load_name_servers(&dns_name_servers);
    ASSERT_EQ(dns_name_servers.count, 3);
    EXPECT_EQ(dns_name_servers.entry[0].address, addr("192.0.2.1"));
    EXPECT_EQ(dns_name_servers.entry[1].address, addr("192.0.2.2"));
    EXPECT_EQ(dns_name_servers.entry[2].address, addr("192.0.2.3"));
    EXPECT_EQ(dns_name_servers.entry[0].port, htons(53));
    EXPECT_EQ(dns_name_servers.entry[0].recursion, 0);

    // Once per process.
    std::ofstream(path) << "nameserver 192.0.2.9\n";
    dns_load_name_servers(&dns_name_servers);
    EXPECT_EQ(dns_name_servers.count, 3);
}

TEST_F(DnsServers, ConfiguredServersWin)
{
    std::ofstream(path) << "nameserver 192.0.2.1\n";
    // A port other than 0 replaces the standard 53 for configured servers too, as the check of
    // entry 0 shows.
    dns_set_test_paths(path.c_str(), 5353);
    dns_set_name_servers("127.0.0.53", "", 1, 1);
    dns_load_name_servers(&dns_name_servers); // comes later: changes nothing
    ASSERT_EQ(dns_name_servers.count, 2);
    EXPECT_EQ(dns_name_servers.entry[0].address, addr("127.0.0.53"));
    EXPECT_EQ(dns_name_servers.entry[1].address, 0xFFFFFFFFu); // empty: all ones
    EXPECT_EQ(dns_name_servers.entry[0].recursion, 1);
    EXPECT_EQ(dns_name_servers.entry[0].port, htons(5353));
    EXPECT_EQ(dns_debug, 1);

    // Setting the test paths also lets the next load start afresh; without that, the two
    // configured servers would remain. A resolver file that cannot be opened then leaves the list
    // empty.
    dns_set_test_paths("/nonexistent/resolv.conf", 0);
    dns_load_name_servers(&dns_name_servers);
    EXPECT_EQ(dns_name_servers.count, 0);
}

// Codes missing from a table still give a text and never null: a fixed message for result codes,
// an empty string for types and classes. Negative result codes have entries of their own, beside
// those a packet can carry.
TEST(DnsTexts, Tables)
{
    EXPECT_STREQ(dns_rcode_text(3), "Non-existent domain");
    EXPECT_STREQ(dns_rcode_text(-4), "Non-authoritative answer");
    EXPECT_STREQ(dns_rcode_text(9), "BAD ERROR VALUE");
    EXPECT_STREQ(dns_type_text(12), "domain name pointer");
    EXPECT_STREQ(dns_type_text(23), "domain name pointer");
    EXPECT_STREQ(dns_type_text(255), "\"any\"");
    EXPECT_STREQ(dns_type_text(99), "");
    EXPECT_STREQ(dns_class_text(1), "IN");
    EXPECT_STREQ(dns_class_text(4), "HS");
    EXPECT_STREQ(dns_class_text(3), "");
}

} // namespace

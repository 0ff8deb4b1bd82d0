// Tests the BER reader and writer and the LDAP request decoders and
// response encoders, with hostile input next to the valid cases.
#include "server/shell/ldap_message.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{

using bytes = std::vector<unsigned char>;

// The reader reports success as 1 and failure as 0, and value is compared only for rows with ok
// set, so the 0 in the failing rows is a filler.
struct integer_case {
    bytes in;
    int ok;
    long value;
};

TEST(BerRead, IntegersAndLengths)
{
    // Content is big-endian two's complement: FF 7F is 65407 - 65536 = -129, while 00 80 needs its
    // leading zero to stay 128 instead of turning negative. A fifth octet passes only as such a
    // zero, so 00 FF FF FF FF gives 4294967295, which needs a long wider than 32 bits.
    const integer_case cases[] = {
        {{0x02, 0x01, 0x05}, 1, 5},
        {{0x02, 0x02, 0x00, 0x80}, 1, 128},
        {{0x02, 0x02, 0xFF, 0x7F}, 1, -129},
        {{0x02, 0x01, 0xFF}, 1, -1},
        {{0x02, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 1, 4294967295L},
        {{0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}, 1, 2147483647L},
        {{0x02, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05}, 0, 0}, // five significant octets
        {{0x02, 0x00}, 0, 0},                               // empty content
        {{0x02, 0x03, 0x01}, 0, 0},                         // content past the end
        {{0x02, 0x81, 0x01, 0x07}, 1, 7},                   // long-form length
        {{0x02, 0x85, 0, 0, 0, 0, 1, 7}, 0, 0},             // five-octet length field
        {{0x02, 0x80, 0x01, 0x00, 0x00}, 0, 0},             // indefinite length
        {{0x02, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 1}, 0, 0},    // oversized length
        {{0x02}, 0, 0},
        {{}, 0, 0},
    };
    for (const auto &c : cases) {
        ber_reader r;
        ber_reader_init(&r, c.in.data(), c.in.size());
        long v = 0;
        EXPECT_EQ(ber_expect_integer(&r, BER_TAG_INTEGER, &v), c.ok) << testing::PrintToString(c.in);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
            // Reaching the end shows that tag, length and content were all consumed; a reader that
            // stopped early would misread the next element.
            EXPECT_EQ(r.pos, r.end);
        } else {
            EXPECT_EQ(r.pos, r.start); // a failed read moves nothing
        }
    }
}

TEST(BerRead, LongFormLengthOf128)
{
    // The input starts at the length field, without a tag. 0x81 says that one length octet follows
    // and 0x80 is its value, 128; lengths below 128 fit in a single octet with the top bit clear.
    bytes in = {0x81, 0x80};
    in.resize(2 + 128, 'x');
    ber_reader r;
    ber_reader_init(&r, in.data(), in.size());
    long len = 0;
    ASSERT_EQ(ber_read_length(&r, &len), 1);
    EXPECT_EQ(len, 128);
    // One octet less leaves 127 behind a declared length of 128. The length read itself has to
    // notice this, so that callers may rely on the content being there.
    ber_reader_init(&r, in.data(), in.size() - 1); // content passes the end
    EXPECT_EQ(ber_read_length(&r, &len), 0);
}

// The output is the range from start to pos, not from the front of data, because room for the
// envelope is kept ahead of the body. The octets are copied, so the result outlives ber_buf_free.
bytes written(ber_buf &b)
{
    return bytes(b.data + b.start, b.data + b.pos);
}

TEST(BerWrite, IntegersLengthsAndEnvelope)
{
    struct {
        long value;
        bytes out;
    } cases[] = {
        {0, {0x02, 0x01, 0x00}},
        {127, {0x02, 0x01, 0x7F}},
        {128, {0x02, 0x02, 0x00, 0x80}},
        {256, {0x02, 0x02, 0x01, 0x00}},
        {0x7FFFFFFF, {0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}},
        {-1, {0x02, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}}, // written as unsigned 32 bits
    };
    // The returned count covers tag, length and content, so 127 gives 3 and 128 gives 4. A null
    // buffer must give the same count without writing, since ldap_write_entry is later called that
    // way to size its buffer.
    for (const auto &c : cases) {
        ber_buf b;
        ASSERT_EQ(ber_buf_init(&b, 64, 8), 1);
        EXPECT_EQ(ber_write_integer(&b, BER_TAG_INTEGER, c.value), (int)c.out.size());
        EXPECT_EQ(ber_write_integer(nullptr, BER_TAG_INTEGER, c.value), (int)c.out.size());
        EXPECT_EQ(written(b), c.out) << c.value;
        ber_buf_free(&b);
    }
    // The writer has to pick the shortest form: 127 fits the single octet, 128 needs the 0x81
    // prefix, and 70000 is 0x011170, hence 0x83 and three octets.
    const std::pair<std::size_t, bytes> lengths[] = {{0, {0x00}},
                                                     {127, {0x7F}},
                                                     {128, {0x81, 0x80}},
                                                     {256, {0x82, 0x01, 0x00}},
                                                     {70000, {0x83, 0x01, 0x11, 0x70}}};
    for (const auto &[len, out] : lengths) {
        ber_buf b;
        ber_buf_init(&b, 16, 4);
        EXPECT_EQ(ber_write_length(&b, len), (int)out.size());
        EXPECT_EQ(written(b), out);
        ber_buf_free(&b);
    }
}

TEST(BerWrite, BindResponseInTwoSteps)
{
    // The body is written first, behind 128 octets of headroom, and ldap_finish_message then puts
    // the envelope in front of it once the body length is known. Here the result code takes 3
    // octets, the empty DN 2 and "ok" 4, giving 0x09; adding the 2-octet operation header and the
    // 4-octet id gives 0x0F.
    ber_buf b;
    ber_buf_init(&b, 1024, 128);
    ldap_write_result(&b, 0, "", "ok");
    ASSERT_EQ(ldap_finish_message(&b, 128, LDAP_OP_BIND_RESPONSE), 1);
    const bytes want = {0x30, 0x0F, 0x02, 0x02, 0x00, 0x80, 0x61, 0x09, 0x0A,
                        0x01, 0x00, 0x04, 0x00, 0x04, 0x02, 'o',  'k'};
    EXPECT_EQ(written(b), want);
    ber_buf_free(&b);
}

TEST(BerWrite, OverflowIsFlaggedAndDropped)
{
    ber_buf b;
    // Of the 16 octets 4 are headroom, which leaves 12 for the body. Tag and length take 2 and the
    // text fills the last 10, so pos stops at 16 and the remaining six characters are dropped.
    ber_buf_init(&b, 16, 4);
    ber_write_string(&b, BER_TAG_OCTET_STRING, "0123456789abcdef");
    EXPECT_EQ(b.overflow, 1);
    EXPECT_EQ(b.pos, 16u);
    ber_buf_free(&b);

    ber_buf_init(&b, 16, 4);
    // An empty reservation is refused and flagged as well, just like one larger than the headroom
    // of 4.
    EXPECT_EQ(ber_buf_reserve(&b, 0), 0);
    EXPECT_EQ(b.overflow, 1);
    ber_buf_free(&b);
    ber_buf_init(&b, 16, 4);
    EXPECT_EQ(ber_buf_reserve(&b, 5), 0); // past the front
    EXPECT_EQ(b.overflow, 1);
    ber_buf_free(&b);

    // Once the reservation is written, the message is closed: a further
    // write neither lands behind the body nor anywhere else.
    ber_buf_init(&b, 16, 4);
    // 'x' lands at offset 4 and the reservation of 2 moves writing back to offset 2. The octets
    // 0x30 and 0x01 fill offsets 2 and 3, so the following 'y' would overwrite 'x' at offset 4 if
    // the buffer did not refuse it.
    ber_write_byte(&b, 'x');
    ASSERT_EQ(ber_buf_reserve(&b, 2), 1);
    ber_write_byte(&b, 0x30);
    ber_write_byte(&b, 0x01);
    EXPECT_EQ(b.overflow, 0);
    ber_write_byte(&b, 'y');
    ber_write_bytes(&b, "zz", 2);
    EXPECT_EQ(b.overflow, 1);
    EXPECT_EQ(written(b), (bytes{0x30, 0x01, 'x'}));
    // A rewound buffer takes a new message.
    ber_buf_rewind(&b);
    // This write lands only if the rewind has cleared both the overflow flag and the closed state
    // left by the reservation.
    ber_write_byte(&b, 'n');
    EXPECT_EQ(b.overflow, 0);
    EXPECT_EQ(written(b), bytes{'n'});
    ber_buf_free(&b);
}

TEST(LdapRead, MessageIdsOutsideTheirRangeAreProtocolErrors)
{
    // The last two ids are well-formed integers that the BER reader accepts as positive numbers,
    // as the integer test shows for 2^32-1. Refusing them is therefore the job of the message
    // reader, which allows 0 to 2^31-1.
    const struct {
        bytes id;
        int ok;
    } cases[] = {
        {{0x02, 0x01, 0x00}, 1},
        {{0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}, 1},       // 2^31-1
        {{0x02, 0x01, 0xFF}, 0},                         // -1
        {{0x02, 0x04, 0x80, 0x00, 0x00, 0x00}, 0},       // -2^31
        {{0x02, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00}, 0}, // 2^31
        {{0x02, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 0}, // 2^32-1
    };
    for (const auto &c : cases) {
        // The envelope is put together by hand so that the id octets go in unchanged. The longest
        // id takes 7 octets and the unbind 2, so a single length octet is enough.
        bytes inner = c.id;
        const bytes op = {0x42, 0x00}; // unbind
        inner.insert(inner.end(), op.begin(), op.end());
        bytes msg = {0x30, static_cast<unsigned char>(inner.size())};
        msg.insert(msg.end(), inner.begin(), inner.end());
        ber_reader r;
        ber_reader_init(&r, msg.data(), msg.size());
        long id = -7, len = 0;
        int operation = -1;
        EXPECT_EQ(ldap_read_message(&r, &id, &operation, &len), c.ok) << testing::PrintToString(c.id);
        if (!c.ok) {
            // The outer sequence is read before the bad id is found, so the reader has to go back
            // to the start instead of stopping halfway.
            EXPECT_EQ(r.pos, r.start);
        }
    }
}

// --- requests -------------------------------------------------------------

bytes tlv(unsigned char tag, const bytes &content)
{
    // Uses the shortest length form that fits: 300 octets of content become 0x82 0x01 0x2C.
    // Content must stay below 2^24 octets, as the longest form here has three length octets.
    bytes out = {tag};
    const std::size_t n = content.size();
    if (n < 128) {
        out.push_back((unsigned char)n);
    } else if (n < 256) {
        out.push_back(0x81);
        out.push_back((unsigned char)n);
    } else if (n < 65536) {
        out.push_back(0x82);
        out.push_back((unsigned char)(n >> 8));
        out.push_back((unsigned char)n);
    } else {
        out.push_back(0x83);
        out.push_back((unsigned char)(n >> 16));
        out.push_back((unsigned char)(n >> 8));
        out.push_back((unsigned char)n);
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
// The default tag is the universal octet string. Context tags replace it where the position in a
// choice gives the meaning, such as 0x80 for a simple password or 0x87 for a presence filter.
bytes str(const std::string &s, unsigned char tag = 0x04)
{
    return tlv(tag, bytes(s.begin(), s.end()));
}
bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The id is cast to a single octet, so it must stay within 0 to 127; 128 would be encoded as 0x80
// and read back as negative.
bytes message(long id, unsigned char op, const bytes &body)
{
    return tlv(0x30, cat({tlv(0x02, {(unsigned char)id}), tlv(op, body)}));
}
// The fixed fields are, in order, base, scope 2 (whole subtree), alias dereferencing, size limit,
// time limit and types-only, the last four being zero. Filter and list arrive already encoded, so
// a test can pass in malformed ones.
bytes search_raw(const bytes &filter, const bytes &list)
{
    return message(2, 0x63,
                   cat({str("dc=contact"), tlv(0x0A, {2}), tlv(0x0A, {0}), tlv(0x02, {0}), tlv(0x02, {0}),
                        tlv(0x01, {0}), filter, list}));
}
bytes search(const bytes &filter, const std::vector<std::string> &attrs = {})
{
    bytes list;
    for (const auto &a : attrs)
        list = cat({list, str(a)});
    return search_raw(filter, tlv(0x30, list));
}

// The decoded texts in s point into the message, which must outlive any use of them. After a
// successful parse the caller has to release s with ldap_search_free.
struct parsed {
    int ok = 0;
    ldap_search s;
};

parsed parse_search(const bytes &msg)
{
    parsed p;
    ber_reader r;
    ber_reader_init(&r, msg.data(), msg.size());
    long id, len;
    int op;
    // Reading the envelope leaves the cursor at the operation's content, where the request decoder
    // begins. The order of the two checks matters, because op has no value if the envelope was
    // refused.
    if (!ldap_read_message(&r, &id, &op, &len) || op != LDAP_OP_SEARCH_REQUEST)
        return p;
    p.ok = ldap_read_search_request(&r, &p.s);
    return p;
}

TEST(LdapRead, BindRequest)
{
    const bytes msg =
        message(1, 0x60, cat({tlv(0x02, {3}), str("uid=anna,dc=contact"), str("geheim", 0x80)}));
    EXPECT_EQ(ldap_message_size(msg.data(), msg.size()), (long)msg.size());
    ber_reader r;
    ber_reader_init(&r, msg.data(), msg.size());
    long id, len, version;
    int op;
    ASSERT_EQ(ldap_read_message(&r, &id, &op, &len), 1);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(op, LDAP_OP_BIND_REQUEST);
    ber_string name, pw;
    ASSERT_EQ(ldap_read_bind_request(&r, &version, &name, &pw), 1);
    EXPECT_EQ(version, 3);
    // The text has no terminator and is followed directly by the tag of the next element, so it
    // has to be built from pointer and length.
    EXPECT_EQ(std::string(name.text, name.len), "uid=anna,dc=contact");
    EXPECT_EQ(std::string(pw.text, pw.len), "geheim");

    // SASL (constructed context tag 3) is not a simple password.
    const bytes sasl = message(1, 0x60, cat({tlv(0x02, {3}), str(""), tlv(0xA3, str("PLAIN"))}));
    ber_reader_init(&r, sasl.data(), sasl.size());
    ASSERT_EQ(ldap_read_message(&r, &id, &op, &len), 1);
    // The envelope of the SASL bind is valid and was accepted just before; the refusal comes from
    // the credentials' tag, 0xA3 instead of 0x80.
    EXPECT_EQ(ldap_read_bind_request(&r, &version, &name, &pw), 0);
}

TEST(LdapRead, SearchWithFilters)
{
    // (&(cn=Hans*)(|(objectClass=*)(!(sn=x))))  with an initial and a final piece
    const bytes f = tlv(
        0xA0,
        cat({tlv(0xA4, cat({str("cn"), tlv(0x30, cat({str("Ha", 0x80), str("ns", 0x82)}))})),
             tlv(0xA1, cat({str("objectClass", 0x87), tlv(0xA2, tlv(0xA3, cat({str("sn"), str("x")})))}))}));
    const bytes msg = search(f, {"cn", "mail"}); // decoded texts point into it
    parsed p = parse_search(msg);
    ASSERT_EQ(p.ok, 1);
    EXPECT_EQ(std::string(p.s.base.text, p.s.base.len), "dc=contact");
    EXPECT_EQ(p.s.scope, 2);
    const ldap_filter *top = p.s.filter;
    ASSERT_EQ(top->type, LDAP_FILTER_AND);
    // A filter's operands form a list: children is the first one and next leads to its sibling, in
    // the order of the message.
    const ldap_filter *sub = top->children;
    ASSERT_EQ(sub->type, LDAP_FILTER_SUBSTRINGS);
    ASSERT_NE(sub->substrings, nullptr);
    EXPECT_EQ(sub->substrings->kind, LDAP_SUBSTRING_INITIAL);
    EXPECT_EQ(sub->substrings->next->kind, LDAP_SUBSTRING_FINAL);
    const ldap_filter *orf = sub->next;
    ASSERT_EQ(orf->type, LDAP_FILTER_OR);
    // A presence filter has no inner element; the content of tag 0x87 is the attribute name
    // itself.
    EXPECT_EQ(orf->children->type, LDAP_FILTER_PRESENT);
    EXPECT_EQ(std::string(orf->children->attribute.text, orf->children->attribute.len), "objectClass");
    EXPECT_EQ(orf->children->next->type, LDAP_FILTER_NOT);
    EXPECT_EQ(orf->children->next->children->type, LDAP_FILTER_EQUALITY);
    ASSERT_NE(p.s.attributes, nullptr);
    EXPECT_EQ(std::string(p.s.attributes->text, p.s.attributes->len), "cn");
    EXPECT_EQ(std::string(p.s.attributes->next->text, p.s.attributes->next->len), "mail");
    ldap_search_free(&p.s);

    // An AND without operands (A0 00) is accepted. The message is a temporary that is gone after
    // this line, so no decoded text of empty_and may be read.
    parsed empty_and = parse_search(search(tlv(0xA0, {})));
    EXPECT_EQ(empty_and.ok, 1);
    ldap_search_free(&empty_and.s);
}

bytes nested_not(int depth)
{
    // Built from the inside out: the presence filter is the innermost level and each pass wraps it
    // in one more NOT, so the result is depth + 1 levels deep.
    bytes f = str("objectClass", 0x87);
    for (int i = 0; i < depth; ++i)
        f = tlv(0xA2, f);
    return f;
}

TEST(LdapRead, HostileSearchesAreRefused)
{
    std::vector<std::string> attrs(LDAP_MAX_ATTRIBUTES + 1, "cn");
    bytes wide_or;
    for (int i = 0; i < LDAP_MAX_FILTER_NODES + 1; ++i)
        wide_or = cat({wide_or, str("cn", 0x87)});
    // Each row breaks one rule within otherwise valid framing. In the overrunning list the header
    // declares 2 octets while the string in it takes 6; the outer lengths are right, so only a
    // check against the list's own end finds it. The last row shows that the list is mandatory,
    // even if empty.
    const struct {
        const char *what;
        bytes msg;
    } cases[] = {
        {"NOT nested 10000 deep", search(nested_not(10000))},
        {"NOT nested 33 deep", search(nested_not(33))},
        {"OR of 1025 nodes", search(tlv(0xA1, wide_or))},
        {"257 attribute names", search(str("cn", 0x87), attrs)},
        {"extensible match", search(tlv(0xA9, str("x", 0x81)))},
        {"NOT with two children", search(tlv(0xA2, cat({str("a", 0x87), str("b", 0x87)})))},
        {"substring piece 3", search(tlv(0xA4, cat({str("cn"), tlv(0x30, str("x", 0x83))})))},
        {"universal filter tag", search(str("cn"))},
        {"attribute not a string", search_raw(str("cn", 0x87), tlv(0x30, tlv(0x02, {1})))},
        {"attribute list overruns", search_raw(str("cn", 0x87), cat({bytes{0x30, 0x02}, str("mail")}))},
        {"no attribute list", search_raw(str("cn", 0x87), {})},
    };
    for (const auto &c : cases) {
        parsed p = parse_search(c.msg);
        EXPECT_EQ(p.ok, 0) << c.what;
        // The loop frees nothing for a refused search, so the decoder must release what it had
        // built, such as the first child of a NOT with two, and leave both pointers null.
        EXPECT_EQ(p.s.filter, nullptr) << c.what;
        EXPECT_EQ(p.s.attributes, nullptr) << c.what;
    }
    // The presence filter counts as a level too, so this many NOTs reach exactly the allowed
    // depth.
    parsed deep_ok = parse_search(search(nested_not(LDAP_MAX_FILTER_DEPTH - 1)));
    EXPECT_EQ(deep_ok.ok, 1);
    ldap_search_free(&deep_ok.s);
}

TEST(LdapMessageSize, ShortCompleteAndMalformed)
{
    const bytes msg = message(1, 0x60, cat({tlv(0x02, {3}), str(""), str("", 0x80)}));
    // A result of 0 means that more octets are needed, which holds for each proper prefix of the
    // message, the empty one included; -1 means that waiting is pointless.
    for (std::size_t n = 0; n < msg.size(); ++n)
        EXPECT_EQ(ldap_message_size(msg.data(), n), 0) << n;
    bytes two = cat({msg, msg});
    EXPECT_EQ(ldap_message_size(two.data(), two.size()), (long)msg.size());

    // The five-octet field is refused for its width although its value is just 5. 0x040001 is
    // 262145, one over the limit, and is refused from the header alone, before any content has
    // arrived.
    const bytes five_octets = {0x30, 0x85, 0, 0, 0, 0, 5};
    const bytes too_big = {0x30, 0x83, 0x04, 0x00, 0x01};
    const bytes indefinite = {0x30, 0x80};
    const bytes garbage = {'G', 'E', 'T', ' '};
    for (const bytes *b : {&five_octets, &too_big, &indefinite, &garbage})
        EXPECT_EQ(ldap_message_size(b->data(), b->size()), -1);
    const bytes at_limit = {0x30, 0x83, 0x04, 0x00, 0x00};
    EXPECT_EQ(ldap_message_size(at_limit.data(), at_limit.size()), 0); // 256 KiB is still allowed: wait
}

TEST(LdapRead, SeededMutationsNeverCrash)
{
    const bytes f = tlv(
        0xA0,
        cat({tlv(0xA4, cat({str("cn"), tlv(0x30, cat({str("Ha", 0x80), str("x", 0x81), str("ns", 0x82)}))})),
             tlv(0xA1, cat({str("objectClass", 0x87), tlv(0xA3, cat({str("sn"), str("x")})),
                            tlv(0xA2, tlv(0xA5, cat({str("id"), str("7")})))}))}));
    const bytes seeds[] = {search(f, {"cn", "mail"}),
                           message(1, 0x60, cat({tlv(0x02, {3}), str("uid=a"), str("pw", 0x80)}))};
    // The fixed seed and the plain use of rng() with %, instead of a library distribution, make a
    // failing round repeatable.
    std::mt19937 rng(39);
    for (const bytes &seed : seeds) {
        for (int round = 0; round < 20000; ++round) {
            // Each round starts from the intact seed, so edits do not pile up and many messages
            // stay close enough to valid to reach the inner decoders.
            bytes m = seed;
            const int edits = 1 + rng() % 4;
            for (int e = 0; e < edits; ++e) {
                const std::size_t at = rng() % m.size();
                switch (rng() % 3) {
                case 0:
                    m[at] = (unsigned char)rng();
                    break;
                case 1:
                    m.erase(m.begin() + at);
                    break;
                default:
                    m.insert(m.begin() + at, (unsigned char)rng());
                    break;
                }
                // An empty message would make the next rng() % m.size() divide by zero.
                if (m.empty())
                    m.push_back(0x30);
            }
            const long size = ldap_message_size(m.data(), m.size());
            if (size <= 0)
                continue;
            ber_reader r;
            // The reader is limited to the first message, since an edited length may leave further
            // octets behind it.
            ber_reader_init(&r, m.data(), (std::size_t)size);
            long id, len, version;
            int op;
            if (!ldap_read_message(&r, &id, &op, &len))
                continue;
            ASSERT_LE(r.pos, r.end);
            if (op == LDAP_OP_SEARCH_REQUEST) {
                ldap_search s;
                if (ldap_read_search_request(&r, &s))
                    ldap_search_free(&s);
            } else if (op == LDAP_OP_BIND_REQUEST) {
                ber_string name, pw;
                if (ldap_read_bind_request(&r, &version, &name, &pw)) {
                    // The name comes before the password, so these two bounds check the outer
                    // edges of both texts against the message.
                    ASSERT_GE(name.text, (const char *)m.data());
                    ASSERT_LE(pw.text + pw.len, (const char *)m.data() + size);
                }
            }
        }
    }
}

TEST(LdapWrite, EntryRoundTripsThroughTheReader)
{
    ldap_entry e;
    // The entry refers to a string literal here, so ldap_entry_free must leave dn alone.
    e.dn = "id=7";
    e.dn_len = 4;
    ldap_attribute *oc = ldap_add_attribute(&e.attributes, "objectClass");
    ldap_add_value(&oc->values, "person");
    ldap_add_value(&oc->values, "inetOrgPerson");
    std::string big(3000, 'x'); // long values need long-form lengths
    ldap_attribute *cn = ldap_add_attribute(&e.attributes, "cn");
    ldap_add_value(&cn->values, big.c_str());
    ldap_add_attribute(&e.attributes, "mail"); // no value
    // This first pass only measures. The buffer then gets 128 octets of headroom for the envelope,
    // the body and 16 spare octets, and the second pass must return the same count.
    const int body = ldap_write_entry(nullptr, &e);
    ber_buf b;
    ber_buf_init(&b, 128 + body + 16, 128);
    EXPECT_EQ(ldap_write_entry(&b, &e), body);
    ASSERT_EQ(ldap_finish_message(&b, 300, LDAP_OP_SEARCH_ENTRY), 1);
    const bytes out = written(b);
    EXPECT_EQ(ldap_message_size(out.data(), out.size()), (long)out.size());

    ber_reader r;
    ber_reader_init(&r, out.data(), out.size());
    long id, len;
    int op;
    ASSERT_EQ(ldap_read_message(&r, &id, &op, &len), 1);
    EXPECT_EQ(id, 300);
    EXPECT_EQ(op, LDAP_OP_SEARCH_ENTRY);
    ber_string dn;
    ASSERT_EQ(ber_read_octet_string(&r, &dn), 1);
    EXPECT_EQ(std::string(dn.text, dn.len), "id=7");
    long seq;
    ASSERT_EQ(ber_expect_constructed(&r, BER_TAG_SEQUENCE, &seq), 1);
    // The attribute list is the last part of an entry, so it must end exactly where the message
    // does; the loop below relies on that when it runs to r.end.
    EXPECT_EQ(r.pos + seq, r.end);
    std::vector<std::string> seen;
    while (r.pos < r.end) {
        long a, set;
        ber_string type, v;
        ASSERT_EQ(ber_expect_constructed(&r, BER_TAG_SEQUENCE, &a), 1);
        ASSERT_EQ(ber_read_octet_string(&r, &type), 1);
        ASSERT_EQ(ber_expect_constructed(&r, BER_TAG_SET, &set), 1);
        // The end of the set is taken right after its header has been read. For "mail" the set is
        // empty, so end equals r.pos, the inner loop does not run and the line keeps the bare
        // name.
        const unsigned char *end = r.pos + set;
        std::string line(type.text, type.len);
        while (r.pos < end) {
            ASSERT_EQ(ber_read_octet_string(&r, &v), 1);
            line += ":" + std::to_string(v.len);
        }
        seen.push_back(line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"objectClass:6:13", "cn:3000", "mail"}));
    ber_buf_free(&b);
    ldap_entry_free(&e);
}

} // namespace

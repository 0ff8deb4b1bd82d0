// Builds DNS messages byte by byte for the resolver and agent tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace dnstest
{

using bytes = std::vector<unsigned char>;

// Builds a DNS message as a plain byte vector, with numbers in network byte order and class 1
// (Internet) throughout. Callers make names with name() or pointer(), wrap them in records, and
// hand these to message(), which writes the header, the optional question and the three record
// sections. Nothing is checked against the DNS rules, so a test can also build a malformed
// message.
enum : unsigned { A = 1, NS = 2, CNAME = 5, SOA = 6, PTR = 12, TXT = 16 };

inline void put16(bytes &m, unsigned v)
{
    m.push_back(static_cast<unsigned char>(v >> 8));
    m.push_back(static_cast<unsigned char>(v));
}

inline void put32(bytes &m, unsigned long v)
{
    put16(m, static_cast<unsigned>(v >> 16));
    put16(m, static_cast<unsigned>(v & 0xFFFF));
}

// Wire form of a dotted name (no escapes).
inline bytes name(const std::string &text)
{
    // "ab.c" becomes 2 'a' 'b' 1 'c' 0. A trailing dot adds no label, and empty text gives the
    // root name, a single zero byte.
    bytes out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t dot = text.find('.', at);
        if (dot == std::string::npos)
            dot = text.size();
        out.push_back(static_cast<unsigned char>(dot - at));
        out.insert(out.end(), text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(dot));
        at = dot + 1;
    }
    out.push_back(0);
    return out;
}

inline bytes pointer(unsigned offset)
{
    // The two top bits mark a compression pointer, leaving 14 for the offset. Offset 12, just
    // after the header, gives C0 0C: the question's name.
    return {static_cast<unsigned char>(0xC0 | (offset >> 8)), static_cast<unsigned char>(offset)};
}

inline bytes ipv4(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return {static_cast<unsigned char>(a), static_cast<unsigned char>(b), static_cast<unsigned char>(c),
            static_cast<unsigned char>(d)};
}

struct record {
    bytes owner;
    unsigned type;
    unsigned long ttl;
    bytes data;
};

// flags: the two bytes after the id (QR 0x8000, AA 0x0400, RD 0x0100,
// RA 0x0080, rcode in the low four bits).
inline bytes message(std::uint16_t id, unsigned flags, const bytes &question_name, unsigned qtype,
                     std::initializer_list<record> answers, std::initializer_list<record> authority = {},
                     std::initializer_list<record> additional = {})
{
    bytes m;
    put16(m, id);
    put16(m, flags);
    // An empty vector leaves the question out; the root name still counts as one, being one byte
    // long.
    put16(m, question_name.empty() ? 0 : 1);
    put16(m, static_cast<unsigned>(answers.size()));
    put16(m, static_cast<unsigned>(authority.size()));
    put16(m, static_cast<unsigned>(additional.size()));
    if (!question_name.empty()) {
        m.insert(m.end(), question_name.begin(), question_name.end());
        put16(m, qtype);
        put16(m, 1);
    }
    for (auto section : {answers, authority, additional})
        for (const record &r : section) {
            m.insert(m.end(), r.owner.begin(), r.owner.end());
            put16(m, r.type);
            put16(m, 1);
            put32(m, r.ttl);
            put16(m, static_cast<unsigned>(r.data.size()));
            m.insert(m.end(), r.data.begin(), r.data.end());
        }
    return m;
}

} // namespace dnstest

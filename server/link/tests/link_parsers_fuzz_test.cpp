// Hostile PBX answers against the parsers that take bytes from the PBX:
// frame extraction, version fields, module lists and listing records.
// Each parser gets a table of hand-made cases and a seeded loop of mutated
// valid answers; every input lies in a buffer of its exact size, so that
// the sanitizer build sees any read past its end.
#include "server/codec/pbx_frame.h"
#include "server/link/job_rvd.h"
#include "server/link/job_set_r.h"
#include "server/link/link_agent.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

using bytes = std::vector<std::uint8_t>;

// Bytes that matter to the parsers come up more often than chance would have them.
std::uint8_t pick_byte(std::mt19937 &rng)
{
    // NUL ends a version text, TAB splits its fields, 0x0D is escaped inside a frame, and two 0xFF
    // bytes in a row open the extended module list. The digits feed count-like texts.
    static const std::uint8_t kSpecial[] = {0x00, 0x02, 0x03, 0x0C, 0x0D, '\t',
                                            ';',  '=',  0xFF, 0x80, '0',  '9'};
    // Half of the draws come from the table and the other half can be any byte value, so ordinary
    // bytes still turn up. sizeof gives the number of entries because each entry is one byte.
    if (rng() % 2)
        return kSpecial[rng() % sizeof kSpecial];
    return static_cast<std::uint8_t>(rng());
}

// One random damage: a byte changed, inserted or removed, the input cut
// short, a run repeated, or a length byte set to a limit.
void mutate(bytes *b, std::mt19937 &rng)
{
    // An empty input needs its own branch, since a remainder by zero is undefined. With at = 0 on
    // an empty buffer, the insert still works, the cut and the repeat do nothing, and the other
    // cases check for emptiness themselves.
    const std::size_t at = b->empty() ? 0 : rng() % b->size();
    switch (rng() % 6) {
    case 0:
        if (!b->empty())
            (*b)[at] = pick_byte(rng);
        break;
    case 1:
        b->insert(b->begin() + static_cast<long>(at), pick_byte(rng));
        break;
    case 2:
        if (!b->empty())
            b->erase(b->begin() + static_cast<long>(at));
        break;
    case 3:
        // at is below the size of a non-empty buffer, so the cut removes at least one byte and can
        // leave nothing at all.
        b->resize(at);
        break;
    case 4: {
        // The run is clipped to what lies behind at: with 10 bytes, at = 7 and a drawn length of
        // 8, only 3 bytes are repeated. It is copied out first because inserting a vector's own
        // range into itself is not allowed.
        const std::size_t n = std::min<std::size_t>(b->size() - at, 1 + rng() % 8);
        bytes run(b->begin() + static_cast<long>(at), b->begin() + static_cast<long>(at + n));
        b->insert(b->begin() + static_cast<long>(at), run.begin(), run.end());
        break;
    }
    default:
        if (!b->empty())
            (*b)[at] = (rng() % 2) ? 0 : 255;
        break;
    }
}

// Takes its input by value, so the caller's valid sample stays intact for the next round. One to
// four damages add up, and they may cancel out or change nothing; callers therefore must not
// expect the result to be invalid.
bytes mutated(bytes b, std::mt19937 &rng)
{
    for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n)
        mutate(&b, rng);
    return b;
}

// Escaping can double each data byte, hence two bytes per data byte plus 16 for the rest of the
// line. The buffer is then cut to the length frame_build_line reports.
bytes frame_line(int block, int opcode, int value, const bytes &data)
{
    bytes out(2 * data.size() + 16);
    const int n = frame_build_line(out.data(), static_cast<int>(out.size()), 0, block, opcode, value,
                                   data.data(), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// ------------------------------------------------------------ frame_extract

// Runs frame_extract over input the way the framer does (dropping what each
// call consumed) and checks what every call may promise.
void extract_all(const bytes &input, std::vector<pbx_frame> *frames)
{
    bytes rest = input;
    for (int calls = 0;; ++calls) {
        // Each result that keeps the loop going must consume at least one byte, so n input bytes
        // allow at most n such calls and one that ends the loop. A parser that stands still fails
        // here instead of hanging the test.
        ASSERT_LE(calls, static_cast<int>(input.size()) + 1) << "no progress";
        bytes exact(rest); // no slack behind the last byte
        pbx_frame f{};
        // Starts at -1 so that a call which leaves consumed unset fails the next check.
        int consumed = -1;
        const frame_extract_result r =
            frame_extract(exact.data(), static_cast<int>(exact.size()), &f, &consumed);
        ASSERT_GE(consumed, 0);
        ASSERT_LE(consumed, static_cast<int>(exact.size()));
        switch (r) {
        case FRAME_COMPLETE:
            ASSERT_GE(consumed, 5);
            EXPECT_EQ(exact[static_cast<std::size_t>(consumed - 1)], FRAME_END);
            ASSERT_GE(f.body_length, 0);
            ASSERT_LE(f.body_length, FRAME_DECODED_SIZE);
            frames->push_back(f);
            break;
        case FRAME_MALFORMED:
            ASSERT_GE(consumed, 1) << "a malformed frame must consume input";
            break;
        // Trash takes all the input with it, while an incomplete frame takes nothing, so that its
        // beginning is still there when more bytes arrive. No more arrive here, and another call
        // would see the same bytes, so both results end the loop. An empty rest may give either
        // one.
        case FRAME_TRASH:
            EXPECT_EQ(consumed, static_cast<int>(exact.size()));
            return;
        case FRAME_INCOMPLETE:
            EXPECT_EQ(consumed, 0);
            return;
        default:
            FAIL() << "unknown result " << r;
        }
        // The checks above have kept consumed within the buffer, so the erase range is valid. What
        // remains starts right behind the frame just handled.
        rest.erase(rest.begin(), rest.begin() + consumed);
    }
}

// The seed is fixed, so a failing round comes up again on the next run. Which frames survive the
// damage is not compared; the test rests on the promises checked inside extract_all.
TEST(ParserFuzz, FrameExtractSurvivesMutatedFrames)
{
    std::mt19937 rng(4107);
    for (int round = 0; round < 4000; ++round) {
        bytes data(rng() % 40);
        for (auto &b : data)
            b = pick_byte(rng);
        bytes input = frame_line(20 + static_cast<int>(rng() % 181), static_cast<int>(rng() % 256),
                                 static_cast<int>(rng() % 256), data);
        // In about a third of the rounds a second frame follows, so that damage to the first also
        // tests where the parser picks up again.
        if (rng() % 3 == 0) {
            const bytes second = frame_line(21, 0x10, 1, {1, 2, 3});
            input.insert(input.end(), second.begin(), second.end());
        }
        const bytes hostile = mutated(input, rng);
        std::vector<pbx_frame> frames;
        extract_all(hostile, &frames);
        // A failed ASSERT in extract_all only returns from that helper. Without this check the
        // loop would go on, and the report would not say which round broke.
        if (HasFatalFailure())
            FAIL() << "round " << round;
    }
}

// The body is the data plus three more bytes. FRAME_DECODED_SIZE - 3 data bytes therefore fill the
// decoded buffer exactly, and one byte more must be refused. The limit applies to the decoded
// length, so the row of escaped 0x0D bytes still fits although its line is far longer.
TEST(ParserFuzz, FrameExtractAtTheDecodedBufferLimit)
{
    // Bodies of the decoded buffer's size and just past it, escaped so that
    // the line is twice as long; the framer's frame input holds 1024 bytes.
    struct {
        int data_length;
        std::uint8_t fill;
        bool complete;
    } cases[] = {
        {FRAME_DECODED_SIZE - 3, 0x41, true}, {FRAME_DECODED_SIZE - 2, 0x41, false},
        {FRAME_DECODED_SIZE - 3, 0x0D, true}, // every data byte escaped
        {FRAME_DECODED_SIZE, 0x02, false},    {0, 0, true},
    };
    for (const auto &c : cases) {
        const bytes data(static_cast<std::size_t>(c.data_length), c.fill);
        bytes line(2 * data.size() + 16);
        const int n = frame_build_line(line.data(), static_cast<int>(line.size()), 0, 20, 0x10, 1,
                                       data.data(), c.data_length);
        ASSERT_GT(n, 0);
        line.resize(static_cast<std::size_t>(n));
        pbx_frame f{};
        int consumed = 0;
        const frame_extract_result r = frame_extract(line.data(), n, &f, &consumed);
        EXPECT_EQ(r, c.complete ? FRAME_COMPLETE : FRAME_MALFORMED) << c.data_length;
        // A refused line must be consumed to its end as well, or its tail would be parsed as the
        // start of the next frame.
        EXPECT_EQ(consumed, n) << c.data_length;
        if (c.complete) {
            EXPECT_EQ(f.body_length, c.data_length + 3);
            EXPECT_EQ(frame_check_fcs(&f), 1);
        }
    }
}

// --------------------------------------------------------- version fields

bytes version_answer(const std::string &text)
{
    // The text of a version answer starts at the sixth byte. The five bytes ahead of it must not
    // show up in any field.
    bytes b = {0, 0, 0, 0, 0};
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

// Empty fields are dropped, so TABs in a row count as one separator. A text with two fields gets a
// third one of four blanks only if a TAB follows the second field: "M\t\t21\t" has it, "\t\tM\t21"
// does not.
TEST(ParserFuzz, VersionFieldsOfHostileTexts)
{
    const std::string huge(5000, '9');
    struct {
        const char *name;
        // Rows with a NUL pass an explicit length, because building the string from the bare
        // literal would stop at the NUL and lose the part under test.
        std::string text;
        std::vector<std::string> fields;
    } cases[] = {
        {"no separators", "MODEL2144", {"MODEL2144"}},
        {"only TABs", "\t\t\t\t", {}},
        {"leading TABs", "\t\tM\t21", {"M", "21"}},
        {"embedded NUL ends the text", std::string("M\t21\0\t44", 8), {"M", "21"}},
        {"NUL first", std::string("\0M\t21", 5), {}},
        {"non-ASCII kept as bytes", "\xC3\xA9\xFF\t21\t\x80", {"\xC3\xA9\xFF", "21", "\x80"}},
        {"huge number", "M\t21\t" + huge, {"M", "21", huge}},
        {"TAB after a huge field", "M\t21\t" + huge + "\t", {"M", "21", huge}},
        {"third field blanks only after a second TAB", "M\t\t21\t", {"M", "21", "    "}},
    };
    for (const auto &c : cases) {
        const bytes data = version_answer(c.text);
        EXPECT_EQ(rvd_version_fields(data.data(), static_cast<int>(data.size())), c.fields) << c.name;
    }
    // Answers of up to five bytes hold no text. They are filled with 'M' so that a byte wrongly
    // taken as text would appear as a field.
    for (int size = 0; size <= 5; ++size) {
        const bytes data(static_cast<std::size_t>(size), 'M');
        EXPECT_TRUE(rvd_version_fields(data.data(), size).empty()) << size;
    }
    EXPECT_TRUE(rvd_version_fields(nullptr, 100).empty());
}

TEST(ParserFuzz, VersionFieldsSurviveMutatedAnswers)
{
    std::mt19937 rng(4125);
    const std::string valid = "MODEL\t21\t44\t1234\t \tM=1;R=7;S=1\tG=1;X=1";
    for (int round = 0; round < 4000; ++round) {
        const bytes data = mutated(version_answer(valid), rng);
        const auto fields = rvd_version_fields(data.data(), static_cast<int>(data.size()));
        // Sums the field lengths for the bound below: a 40-byte answer has 35 bytes of text, so
        // with the four blanks the fields may hold at most 39 characters. An answer of five bytes
        // or fewer may yield none.
        std::size_t chars = 0;
        for (const std::string &f : fields) {
            EXPECT_FALSE(f.empty()) << round;
            EXPECT_EQ(f.find('\t'), std::string::npos) << round;
            EXPECT_EQ(f.find('\0'), std::string::npos) << round;
            chars += f.size();
        }
        // Every byte of a field came from the text (the four blanks aside).
        EXPECT_LE(chars, data.size() > 5 ? data.size() - 5 + 4 : 0) << round;
    }
}

// -------------------------------------------------------------- pbx numbers

TEST(ParserFuzz, NumbersFromPbxTextsStayInTheirField)
{
    // The rows fix the reading rules: leading blanks and a sign are accepted, reading stops at the
    // first character that is no digit, and a text without digits gives 0. Values outside the
    // range go to the nearer limit, so 300 becomes 255 and -3 becomes 0.
    struct {
        const char *text;
        int low, high, want;
    } cases[] = {
        {"44", 0, 255, 44},
        {"300", 0, 255, 255},
        {"-3", 0, 255, 0},
        {"4294967340", INT_MIN, INT_MAX, INT_MAX}, // 2^32 + 44 must not come out as 44
        {"-4294967340", INT_MIN, INT_MAX, INT_MIN},
        {"99999999999999999999999999", 0, 255, 255},
        {"  7x", 0, 255, 7},
        {"+12", 0, 255, 12},
        {"abc", 0, 255, 0},
        {"", 0, 255, 0},
        {"\xFF\xFE", 0, 255, 0},
        {nullptr, 0, 255, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pbx_text_number(c.text, c.low, c.high), c.want) << (c.text ? c.text : "(null)");
}

// ------------------------------------------------------------ module lists

// The module data rules, written out once more for comparison.
bool reference_modules(const bytes &d, std::vector<int> *out)
{
    out->clear();
    if (d.empty())
        return false;
    const int a = d[0];
    // The extended form is tested first, so {4, 255, 255, 9} is an extended list without ids and
    // not the three ids 255, 255, 9. An answer too short for both marker bytes is read as the
    // short form.
    if (d.size() >= 3 && d[1] == 255 && d[2] == 255) {
        if (a < 1 || a > 31)
            return false;
        // The count byte covers itself, the two markers and two bytes per id: 9 gives (9 - 3) / 2
        // = 3 ids, and the limit 31 gives 14. Counts 1 and 2 would make the difference negative
        // and are taken as no ids.
        const int n = a < 3 ? 0 : (a - 3) / 2;
        if (d.size() < static_cast<std::size_t>(3 + 2 * n))
            return false;
        for (int i = 0; i < n; ++i)
            out->push_back(d[static_cast<std::size_t>(3 + 2 * i)] | d[static_cast<std::size_t>(4 + 2 * i)]
                                                                        << 8);
        return true;
    }
    // Here the count includes its own byte, so 4 means three ids and 16 the full fifteen. A count
    // of 1 is a valid empty list, while 0 is an error.
    if (a < 1 || a > 16 || d.size() < static_cast<std::size_t>(a))
        return false;
    for (int i = 1; i < a; ++i)
        out->push_back(d[static_cast<std::size_t>(i)]);
    return true;
}

TEST(ParserFuzz, ModuleListsOfEveryCountAndSize)
{
    // Count bytes at and around the limits of both forms, with the data cut
    // to every length up to what the count asks for and a little more.
    for (int extended = 0; extended < 2; ++extended)
        for (int a : {0, 1, 2, 3, 4, 15, 16, 17, 30, 31, 32, 255})
            for (int size = 1; size <= 36; ++size) {
                bytes d(static_cast<std::size_t>(size));
                // Neighbouring bytes differ, so an id read from the wrong offset shows up in the
                // comparison.
                for (int i = 0; i < size; ++i)
                    d[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x30 + i);
                d[0] = static_cast<std::uint8_t>(a);
                if (extended && size >= 3)
                    d[1] = d[2] = 255;
                std::vector<int> got, want;
                const bool ok = reference_modules(d, &want);
                EXPECT_EQ(rvd_module_list(d.data(), size, &got), ok ? 1 : 0) << a << "/" << size;
                if (ok) {
                    EXPECT_EQ(got, want) << a << "/" << size;
                }
                EXPECT_LE(got.size(), 15u); // the pool holds 15 module ids
            }
    // The list starts with an entry to show that a refused call empties it and leaves no old ids
    // behind.
    std::vector<int> modules = {1};
    EXPECT_EQ(rvd_module_list(nullptr, 4, &modules), 0);
    EXPECT_TRUE(modules.empty());
}

TEST(ParserFuzz, ModuleListsSurviveMutatedAnswers)
{
    std::mt19937 rng(66);
    // The first sample is the short form with ids 10, 11 and 12. The second is the extended form,
    // low byte first, with ids 1, 2 and 0x1234.
    const bytes valid[] = {{4, 10, 11, 12}, {9, 255, 255, 1, 0, 2, 0, 0x34, 0x12}};
    for (int round = 0; round < 4000; ++round) {
        const bytes d = mutated(valid[round % 2], rng);
        std::vector<int> got, want;
        const bool ok = reference_modules(d, &want);
        ASSERT_EQ(rvd_module_list(d.data(), static_cast<int>(d.size()), &got), ok ? 1 : 0) << round;
        if (ok) {
            ASSERT_EQ(got, want) << round;
        }
    }
}

// ---------------------------------------------------------- listing records

bytes record(int group, int subgroup, int index, const bytes &data)
{
    // The length byte counts the four key bytes and the data but not itself, which limits the data
    // to 251 bytes. record(1, 2, 0x0304, {7}) gives 5, 1, 2, 4, 3, 7.
    bytes r = {static_cast<std::uint8_t>(data.size() + 4), static_cast<std::uint8_t>(group),
               static_cast<std::uint8_t>(subgroup), static_cast<std::uint8_t>(index & 0xFF),
               static_cast<std::uint8_t>(index >> 8)};
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

struct taken {
    int group, subgroup, index;
    bytes data;
    bool operator==(const taken &) const = default;
};

// The records as the frame lays them out; false when the count does not fit.
bool reference_records(const bytes &d, int count, std::vector<taken> *out)
{
    std::size_t at = 0;
    for (int r = 0; r < count; ++r) {
        if (at >= d.size())
            return false;
        const std::size_t length = d[at];
        // A length of at least 4 that ends within the frame guarantees that the key bytes read
        // below exist. Records taken before a bad one stay in out, and bytes left over after count
        // records are no error.
        if (length < 4 || at + 1 + length > d.size())
            return false;
        out->push_back(
            {d[at + 1], d[at + 2], d[at + 3] | d[at + 4] << 8,
             bytes(d.begin() + static_cast<long>(at + 5), d.begin() + static_cast<long>(at + 1 + length))});
        at += 1 + length;
    }
    return true;
}

// Calls set_r_records and checks that every record handed out lies inside
// the frame.
int records_of(const bytes &d, int count, std::vector<taken> *out)
{
    const std::uint8_t *begin = d.data(), *end = d.data() + d.size();
    return set_r_records(
        d.data(), static_cast<int>(d.size()), count, [&](int g, int s, int i, const std::uint8_t *p, int n) {
            EXPECT_GE(n, 0);
            EXPECT_TRUE(n == 0 || (p >= begin && p + n <= end)) << "record outside the frame";
            // The expectations above do not stop the callback, so the range is tested again before
            // the bytes are copied. A record outside the frame is stored without data.
            if (n > 0 && p >= begin && p + n <= end)
                out->push_back({g, s, i, bytes(p, p + n)});
            else
                out->push_back({g, s, i, {}});
        });
}

TEST(ParserFuzz, ListingRecordsAtTheirLimits)
{
    const bytes max_data(251, 0xA5); // length byte 255: the longest record
    bytes two = record(1, 2, 0x0304, {7});
    const bytes longest = record(255, 255, 0xFFFF, max_data);
    two.insert(two.end(), longest.begin(), longest.end());
    struct {
        const char *name;
        bytes data;
        int count;
        int ok;
        // Records ahead of the faulty one are still handed out: a count of 3 on two records
        // returns 0, yet both have been delivered.
        std::size_t stored;
    } cases[] = {
        {"empty record", record(0, 0, 0, {}), 1, 1, 1},
        {"longest record and highest key", longest, 1, 1, 1},
        {"two records", two, 2, 1, 2},
        {"count 0 takes nothing", two, 0, 1, 0},
        {"count above the records", two, 3, 0, 2},
        {"count 255 on one record", record(1, 0, 0, {1}), 255, 0, 1},
        {"length byte 0", {0, 1, 0, 0, 0}, 1, 0, 0},
        {"length byte 3 cuts the key", {3, 1, 0, 0}, 1, 0, 0},
        {"length byte 255 past the frame", {255, 1, 0, 0, 0, 9}, 1, 0, 0},
        {"key cut short", {4, 1, 0}, 1, 0, 0},
        {"no data at all", {}, 1, 0, 0},
    };
    for (const auto &c : cases) {
        std::vector<taken> got, want;
        EXPECT_EQ(records_of(c.data, c.count, &got), c.ok) << c.name;
        EXPECT_EQ(got.size(), c.stored) << c.name;
        reference_records(c.data, c.count, &want);
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST(ParserFuzz, ListingRecordsSurviveMutatedFrames)
{
    std::mt19937 rng(4124);
    for (int round = 0; round < 4000; ++round) {
        const int records = 1 + static_cast<int>(rng() % 4);
        bytes frame;
        for (int r = 0; r < records; ++r) {
            bytes data(rng() % 20);
            for (auto &b : data)
                b = pick_byte(rng);
            const bytes one = record(static_cast<int>(rng() % 256), static_cast<int>(rng() % 256),
                                     static_cast<int>(rng() % 65536), data);
            frame.insert(frame.end(), one.begin(), one.end());
        }
        // The damage hits the joined frame, so a changed length byte can shift the start of all
        // later records.
        const bytes hostile = mutated(frame, rng);
        // The value byte may disagree with the records too.
        const int count = rng() % 4 ? records : static_cast<int>(rng() % 256);
        std::vector<taken> got, want;
        const bool ok = reference_records(hostile, count, &want);
        // Both the result and the records delivered before a failure must match the reference, so
        // a parser that stops too early or too late is caught even when both sides refuse the
        // frame.
        ASSERT_EQ(records_of(hostile, count, &got), ok ? 1 : 0) << round;
        ASSERT_EQ(got, want) << round;
    }
}

} // namespace

// Tests the pool file format: bytes, round trips, old versions, refused files (addresses are test data).
#include "server/pbxdata/pool_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "server/base/scron.h"
#include "server/pbxdata/pool_access.h"

namespace
{

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

// A pool_ptr frees its pool through cfgp_free, so a test that stops early at a failed ASSERT still
// releases it.
struct PoolDeleter {
    void operator()(cfg_pool *p) const { cfgp_free(p); }
};
using pool_ptr = std::unique_ptr<cfg_pool, PoolDeleter>;

// The returned pointer owns the pool. Pass pool.get() to the cfgp_ functions and do not free it by
// hand.
pool_ptr make_pool(const char *name = "p")
{
    return pool_ptr(cfgp_new(name, "tester", 0, 0));
}

// The extra text is set before the insert, so the element enters the pool complete. This helper
// does not free the element after the insert, and callers must not free the returned pointer
// either. With the default argument the extra text is set with length 0.
cfg_data *put(cfg_pool *pool, int o, int u, int i, const bytes &data, const std::string &extra = "")
{
    cfg_data *e = cfgdata_new(o, u, i, static_cast<int>(data.size()), data.data(), 0);
    cfgdata_set_extra(e, extra.data(), static_cast<int>(extra.size()));
    cfgp_insert(pool, e);
    return e;
}

// Takes the length from the file position after the write, so the writer must leave the stream at
// the end of what it wrote. Pass cfgp_write_extra to get the extra-data file instead of the pool
// file.
std::string written(cfg_pool *pool, int (*write)(cfg_pool *, std::FILE *) = cfgp_write)
{
    std::FILE *f = std::tmpfile();
    EXPECT_EQ(write(pool, f), 1);
    std::string out(static_cast<std::size_t>(std::ftell(f)), '\0');
    // C requires a reposition between writing and reading on the same stream. The rewind does that
    // and also brings the read back to the first byte.
    std::rewind(f);
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
    std::fclose(f);
    return out;
}

// Runs a reader over the given file bytes.
template <typename Reader> int read_from(const std::string &content, Reader reader)
{
    std::FILE *f = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), f);
    // Without the rewind the reader would start at the end of the content and see an empty file.
    std::rewind(f);
    const int result = reader(f);
    std::fclose(f);
    return result;
}

// Returns what cfgp_read returns: 1 for a file taken, 0 for a file refused, with the reason left
// in the pool's error_code.
int read_pool(cfg_pool *pool, const std::string &content)
{
    return read_from(content, [pool](std::FILE *f) { return cfgp_read(pool, f); });
}

// Low byte first, whatever the byte order of the machine: 0x0104 becomes 04 01. Only 16 bits
// survive, so v must not exceed 65535.
std::string le16(unsigned v)
{
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// A text with its 16-bit length in front and no terminator: "desc" becomes 04 00 d e s c. An empty
// text is the two zero bytes alone.
std::string block(const std::string &text)
{
    return le16(static_cast<unsigned>(text.size())) + text;
}

// The byte offsets matter to the tests that damage a record: marker at 0, group at 1, subgroup at
// 2, index at 3 and 4, data length at 5, data from 6. A null extra gives a '|' record; a pointer
// to an empty string would give a '$' record with text length 0.
std::string record(int o, int u, int i, const std::string &data, const std::string *extra = nullptr)
{
    std::string r;
    r += extra ? '$' : '|';
    r += static_cast<char>(o);
    r += static_cast<char>(u);
    r += le16(static_cast<unsigned>(i));
    // The length has a single byte, so data longer than 255 bytes would give a record whose length
    // does not match its contents.
    r += static_cast<char>(data.size());
    r += data;
    if (extra) {
        r += '|';
        r += static_cast<char>(extra->size());
        r += *extra;
    }
    r += '\n';
    return r;
}

// A pool file of the given format version, written by hand.
struct fixture {
    int version = 13;
    std::string program = "RI-Dir web";
    std::string model = "XT-320";
    // Major and minor firmware number with a bar between them: 7 and 3 here.
    std::string firmware = "7|3";
    std::vector<unsigned> modules;
    std::string remote;
    std::string description;
    std::string pbx_version;
    // These are 23 characters, which is the 0x17 in the length bytes that WriterBytes expects.
    std::string writer = "3.3.20 UNIX Type: Linux";
    std::vector<std::string> records;
    int count = -1; // element-count line; -1: the number of records

    // Builds the header that belongs to the chosen version, then appends the records as they
    // stand. Nothing is checked, so a test can announce a wrong count or hand in damaged records
    // and get exactly those bytes.
    std::string text() const
    {
        std::string f =
            program + "\tFV" + std::to_string(version) + "\t\t\t\n65535\n" + model + "\n" + firmware + "\n";
        f += static_cast<char>(modules.size());
        // Module ids are one byte wide up to version 11 and two bytes from version 12. Id 300
        // becomes 2C 01 in version 13, but would be cut to 2C in version 10.
        for (unsigned id : modules)
            f += version >= 12 ? le16(id) : std::string(1, static_cast<char>(id));
        f += '\n';
        f += std::to_string(count < 0 ? static_cast<int>(records.size()) : count) + "\n" + remote + "\n";
        // Version 10 has no description block: its records follow the remote number line directly.
        // The two blocks for the PBX version and the writer come only with version 13.
        if (version >= 11)
            f += block(description);
        if (version >= 13)
            f += block(pbx_version) + block(writer);
        for (const auto &r : records)
            f += r;
        return f;
    }
};

// An element that does not exist and one without data both give an empty result. A test that must
// tell them apart has to call cfgp_find itself.
bytes data_of(cfg_pool *pool, int o, int u, int i)
{
    const cfg_data *e = cfgp_find(pool, o, u, i);
    return e ? bytes(cfgdata_bytes(e), cfgdata_bytes(e) + e->dl) : bytes{};
}

// Copies by the stored length and not up to a zero byte, so a text such as "n\0" keeps both bytes.
// No element and no extra text both give an empty string.
std::string extra_of(cfg_pool *pool, int o, int u, int i)
{
    const cfg_data *e = cfgp_find(pool, o, u, i);
    return e && e->extra ? std::string(e->extra, e->extra_length) : std::string();
}

// Gives each test a directory of its own, so a test can count the directory entries and notice a
// file that a save left behind.
class PoolFileSave : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X in place, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/pool_file_test.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, so
// compare the result with content that is not empty.
std::string slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Compares the writer with bytes spelled out by hand. A round trip alone would not notice a change
// made to the writer and the reader alike.
TEST(PoolFile, WriterBytes)
{
    auto pool = make_pool();
    std::strcpy(pool->model_id, "XT-320");
    pool->fw_major = 7;
    pool->fw_minor = 3;
    pool->module_count = 2;
    pool->module_ids[0] = 81;
    // 2656 is 0x0A60 and is stored as 60 0A, so a line feed byte lies inside the module list. The
    // list therefore has to be read by its count and not up to the next line feed.
    pool->module_ids[1] = 2656;
    safestring_append(pool->description_text, "desc");
    // Inserted first but expected last: the file follows the bucket order of the pool, not the
    // order of insertion or of the keys.
    put(pool.get(), 5, 0, 1, {9}, "abc");
    put(pool.get(), 2, 3, 0x0104, {0x41, 0});
    // Strings with zero bytes need the explicit length, or they would end at the first zero. The
    // literal is split before "abc" because \x03abc would be read as one long hex escape.
    const std::string expected = std::string("RI-Dir web\tFV13\t\t\t\n65535\nXT-320\n7|3\n") + "\x02" +
                                 std::string("\x51\x00\x60\x0A", 4) + "\n" + "2\n\n" +
                                 std::string("\x04\x00", 2) + "desc" + std::string("\x00\x00", 2) + "\x17" +
                                 std::string(1, '\0') + "3.3.20 UNIX Type: Linux" +
                                 // (2,3,0x104) lies in bucket 1064, (5,0,1) in bucket 1130
                                 std::string("|\x02\x03\x04\x01\x02\x41\x00\n", 9) +
                                 std::string("$\x05\x00\x01\x00\x01\x09|\x03"
                                             "abc\n",
                                             13);
    EXPECT_EQ(written(pool.get()), expected);
}

// The version block of the header is filled from element (19,11,0), but only once the pool counts
// as loaded. Until then the block stays empty.
TEST(PoolFile, LoadedPoolCarriesItsVersionText)
{
    auto pool = make_pool();
    pool_set_string(pool.get(), 19, 11, 0, "XT V7.3", 0);
    std::string out = written(pool.get());
    // The first and the last hit are at the same place, so the text does not occur a second time
    // in the header.
    EXPECT_EQ(out.find("XT V7.3"), out.rfind("XT V7.3")); // only the element itself
    pool->loaded = 1;
    out = written(pool.get());
    // "XT V7.3" has 7 characters, hence the length 07 00. The 0x17 behind it is the low length
    // byte of the writer block, which ties the match to the header and not to the element's
    // record.
    EXPECT_NE(out.find(std::string("\x07\x00", 2) + "XT V7.3" + "\x17"), std::string::npos);
}

TEST(PoolFile, EmptyPoolRoundTrip)
{
    auto pool = make_pool();
    const std::string file = written(pool.get());
    EXPECT_NE(file.find("\n0\n\n"), std::string::npos);
    auto back = make_pool();
    ASSERT_EQ(read_pool(back.get(), file), 1);
    EXPECT_EQ(cfgp_count(back.get()), 0);
    // A file without any elements still counts as a load.
    EXPECT_EQ(back->loaded, 1);
}

TEST(PoolFile, SavedAndLoadedPoolIsByteIdentical)
{
    auto pool = make_pool();
    // 29 characters is the longest model id that a load takes over;
    // ModelIdOfThirtyCharactersIsNotTaken covers the step to 30.
    std::strcpy(pool->model_id, "model-29-characters-long-abcd");
    pool->fw_major = 200;
    pool->fw_minor = 17;
    pool->module_count = 15;
    for (int i = 0; i < 15; ++i)
        pool->module_ids[i] = static_cast<std::int16_t>(i * 1000);
    cfgp_set_remote_number(pool.get(), "0301234567");
    safestring_append(pool->description_text, "a text\nwith lines");
    // The lowest key with no data, then the highest index with the longest data: 65535 fills the
    // two index bytes and 255 fills the length byte.
    put(pool.get(), 0, 0, 0, {});
    put(pool.get(), 1, 2, 65535, bytes(255, 0xA5));
    // Data made of the bytes that also delimit records. It survives only if the reader goes by the
    // length byte and does not search for the line feed or the marker.
    put(pool.get(), 3, 4, 5, {'\n', '|', '$'}, std::string(200, 'e'));
    put(pool.get(), 6, 7, 8, {1}, std::string(1, '\0'));
    // The data lengths run from 0 to 19, so empty and short elements are mixed. The keys are
    // distinct because the index is different on every pass.
    for (int i = 0; i < 500; ++i)
        put(pool.get(), 30, i % 3, i, bytes(static_cast<std::size_t>(i % 20), static_cast<std::uint8_t>(i)));
    // Both keys exist: i = 0 made (30,0,0) and i = 1 made (30,1,1). The flags set here must not
    // reach the file, which is why the loaded elements are expected to have flags 0.
    cfgp_touch(pool.get(), 30, 0, 0);
    cfgp_mark_readonly(pool.get(), 30, 1, 1);

    const std::string file = written(pool.get());
    auto back = make_pool();
    back->module_ids[14] = 1; // slots in use are all taken from the file
    ASSERT_EQ(read_pool(back.get(), file), 1);
    // Writing the loaded pool again must give the same bytes although it now counts as loaded:
    // there is no element (19,11,0) whose text would fill the version block.
    EXPECT_EQ(written(back.get()), file);
    EXPECT_EQ(cfgp_count(back.get()), cfgp_count(pool.get()));
    cfgp_iter it = cfgp_iterate(pool.get());
    while (const cfg_data *e = cfgp_iter_next(&it)) {
        const cfg_data *b = cfgp_find(back.get(), e->ogrp, e->ugrp, e->index);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(data_of(back.get(), e->ogrp, e->ugrp, e->index),
                  data_of(pool.get(), e->ogrp, e->ugrp, e->index));
        EXPECT_EQ(extra_of(back.get(), e->ogrp, e->ugrp, e->index),
                  extra_of(pool.get(), e->ogrp, e->ugrp, e->index));
        EXPECT_EQ(b->flags, 0);
    }
    EXPECT_STREQ(back->model_id, pool->model_id);
    EXPECT_EQ(back->fw_major, 200);
    EXPECT_EQ(back->fw_minor, 17);
    EXPECT_EQ(back->module_count, 15);
    // Compares the whole array, so the last slot, preset to 1 above, must now hold 14 * 1000 =
    // 14000.
    EXPECT_EQ(0, std::memcmp(back->module_ids, pool->module_ids, sizeof pool->module_ids));
    EXPECT_STREQ(cfgp_remote_number(back.get()), "0301234567");
    EXPECT_STREQ(safestring_cstr(back->description_text), "a text\nwith lines");
    EXPECT_EQ(back->error_code, CFGP_ERROR_FORMAT); // stays 20 after a good read
}

// Loads the same content in the layout of each format version. The module count expected is lower
// than the number in the file for two cases: version 10 counts at most 5 of 6 ids, version 11 at
// most 10 of 11.
TEST(PoolFile, ReadsFormatVersions10To13)
{
    const std::string extra = "xy";
    struct version_case {
        int version;
        std::vector<unsigned> modules;
        int module_count;
        const char *description;
    } cases[] = {
        {10, {1, 2, 3, 4, 5, 6}, 5, ""}, {11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 10, "d11"},
        {11, {7, 8}, 2, "d11"},          {12, {1, 2, 3, 4, 5, 6}, 6, "d12"},
        {13, {300, 2656}, 2, "d13"},
    };
    for (const auto &c : cases) {
        fixture f;
        f.version = c.version;
        f.modules = c.modules;
        f.remote = "-";
        // The description for version 10 is empty because that layout has no place for one, so the
        // loaded pool must show an empty text as well.
        f.description = c.description;
        f.pbx_version = "PBX V7";
        // Key (1,2,3) occurs twice, so four records make three elements and the last one wins. Its
        // first data ends in a zero byte and is longer than the "new" that replaces it.
        f.records = {record(1, 2, 3, std::string("ab\0", 3)), record(4, 5, 6, "", &extra),
                     record(60, 0, 0, "w"), record(1, 2, 3, "new")};
        auto pool = make_pool();
        ASSERT_EQ(read_pool(pool.get(), f.text()), 1) << c.version;
        EXPECT_EQ(pool->loaded, 1);
        EXPECT_EQ(pool->module_count, c.module_count) << c.version;
        // Runs over the ids in the file and not over module_count: the ids above the limit of
        // versions 10 and 11 are still stored in their slots, they are just not counted.
        for (std::size_t i = 0; i < c.modules.size(); ++i)
            EXPECT_EQ(pool->module_ids[i], static_cast<std::int16_t>(c.modules[i])) << c.version;
        EXPECT_STREQ(pool->model_id, "XT-320");
        EXPECT_EQ(pool->fw_major, 7);
        EXPECT_EQ(pool->fw_minor, 3);
        EXPECT_STREQ(cfgp_remote_number(pool.get()), "-");
        EXPECT_STREQ(safestring_cstr(pool->description_text), c.description);
        EXPECT_EQ(cfgp_count(pool.get()), 3);
        EXPECT_EQ(data_of(pool.get(), 1, 2, 3), (bytes{'n', 'e', 'w'})); // a later record replaces
        EXPECT_EQ(data_of(pool.get(), 60, 0, 0), bytes{'w'});
        EXPECT_EQ(extra_of(pool.get(), 4, 5, 6), "xy");
    }
}

// Other characters are dropped and the digits kept, so "#030\"; rm x*" ends up as "030". A single
// "-" is kept as it is, while "--" leaves nothing. None of these makes the load fail.
TEST(PoolFile, RemoteNumberOfTheFileKeepsItsDigits)
{
    const std::pair<const char *, const char *> cases[] = {
        {"-", "-"}, {"0301234567", "0301234567"}, {"#030\"; rm x*", "030"}, {"", ""}, {"--", ""},
    };
    for (const auto &[in, kept] : cases) {
        fixture f;
        f.remote = in;
        auto pool = make_pool();
        ASSERT_EQ(read_pool(pool.get(), f.text()), 1) << in;
        EXPECT_STREQ(cfgp_remote_number(pool.get()), kept) << in;
    }
}

// Reads the header alone, without a pool. The caller supplies the buffers with their sizes and
// owns the two safestrings, which are freed at the end.
TEST(PoolFile, HeaderOutputs)
{
    fixture f;
    f.pbx_version = "PBX V7";
    f.description = "desc";
    f.modules = {5};
    char first[48];
    char model[32];
    std::int16_t ids[15] = {};
    safestring *version = safestring_new(16, 16);
    safestring *writer = safestring_new(16, 16);
    cfgp_header h{};
    h.first_line = first;
    h.first_line_size = sizeof first;
    h.model_id = model;
    h.model_id_size = sizeof model;
    h.module_ids = ids;
    h.module_capacity = 15;
    h.pbx_version = version;
    h.writer = writer;
    EXPECT_EQ(read_from(f.text(), [&h](std::FILE *file) { return cfgp_read_header(file, &h); }),
              CFGP_HEADER_OK);
    EXPECT_EQ(h.version, 13);
    EXPECT_STREQ(model, "XT-320");
    EXPECT_STREQ(safestring_cstr(version), "PBX V7");
    EXPECT_STREQ(safestring_cstr(writer), "3.3.20 UNIX Type: Linux");
    EXPECT_EQ(ids[0], 5);
    // The file names one module and there is now no room for it, so the header must be refused
    // rather than written past the caller's array.
    h.module_capacity = 0;
    EXPECT_EQ(read_from(f.text(), [&h](std::FILE *file) { return cfgp_read_header(file, &h); }),
              CFGP_HEADER_READ_ERROR);
    safestring_free(version);
    safestring_free(writer);
}

// A pool with content that a refused file must leave alone.
pool_ptr filled_pool()
{
    auto pool = make_pool();
    // One element with data and extra text, which expect_untouched looks for under the same key.
    // The values set here and the values checked there have to be changed together.
    put(pool.get(), 9, 9, 9, {1, 2, 3}, "keep");
    std::strcpy(pool->model_id, "OLD");
    pool->fw_major = 4;
    pool->module_count = 1;
    pool->module_ids[0] = 50;
    pool->loaded = 1;
    cfgp_set_remote_number(pool.get(), "555");
    return pool;
}

// Checks the values of filled_pool one by one. The error code is not among them, because a refused
// load sets it.
void expect_untouched(cfg_pool *pool, const std::string &what)
{
    EXPECT_EQ(cfgp_count(pool), 1) << what;
    EXPECT_EQ(data_of(pool, 9, 9, 9), (bytes{1, 2, 3})) << what;
    EXPECT_EQ(extra_of(pool, 9, 9, 9), "keep") << what;
    EXPECT_STREQ(pool->model_id, "OLD") << what;
    EXPECT_EQ(pool->fw_major, 4) << what;
    EXPECT_EQ(pool->module_count, 1) << what;
    EXPECT_EQ(pool->module_ids[0], 50) << what;
    EXPECT_EQ(pool->loaded, 1) << what;
    EXPECT_STREQ(cfgp_remote_number(pool), "555") << what;
}

// Only a version above 13 reports CFGP_ERROR_NEWER. A version that is too old, a foreign program
// name, a first line without tabs and an empty file all report CFGP_ERROR_FORMAT.
TEST(PoolFile, RefusedVersionsAndHeaders)
{
    struct refused {
        const char *what;
        std::string content;
        int code;
    };
    fixture v9, v14, other, modules16, win;
    v9.version = 9;
    v14.version = 14;
    other.program = "Something";
    // One more id than the 15 that SavedAndLoadedPoolIsByteIdentical stores.
    modules16.modules = std::vector<unsigned>(16, 1);
    const refused cases[] = {
        {"FV9", v9.text(), CFGP_ERROR_FORMAT},
        {"FV14", v14.text(), CFGP_ERROR_NEWER},
        {"not a pool file", other.text(), CFGP_ERROR_FORMAT},
        {"no TAB", "RI-Dir web FV13\n", CFGP_ERROR_FORMAT},
        {"empty", "", CFGP_ERROR_FORMAT},
        {"16 modules", modules16.text(), CFGP_ERROR_FORMAT},
    };
    for (const auto &c : cases) {
        // A new pool per case, so that a change made by one file cannot show up as a failure of
        // the next.
        auto pool = filled_pool();
        EXPECT_EQ(read_pool(pool.get(), c.content), 0) << c.what;
        EXPECT_EQ(pool->error_code, c.code) << c.what;
        expect_untouched(pool.get(), c.what);
    }
}

TEST(PoolFile, TruncatedFilesAreRefusedWithNothingChanged)
{
    fixture f;
    f.description = "d";
    f.modules = {1, 2};
    const std::string extra = "ex";
    f.records = {record(1, 1, 1, "abcdef"), record(2, 2, 2, "x", &extra)};
    const std::string full = f.text();
    // Tries each proper prefix, from the empty file to the one that lacks just the last line feed.
    // A cut within "FV13" leaves a smaller number or none, so the code stays CFGP_ERROR_FORMAT and
    // does not turn into CFGP_ERROR_NEWER.
    for (std::size_t n = 0; n < full.size(); ++n) {
        auto pool = filled_pool();
        EXPECT_EQ(read_pool(pool.get(), full.substr(0, n)), 0) << n;
        EXPECT_EQ(pool->error_code, CFGP_ERROR_FORMAT) << n;
        expect_untouched(pool.get(), "cut at " + std::to_string(n));
    }
}

TEST(PoolFile, CorruptedRecordsAreRefusedWithNothingChanged)
{
    const std::string extra = "ex";
    // Without a count the header announces the records that are there, so the damage in the record
    // is the only thing wrong with the file.
    auto with_records = [](std::vector<std::string> records, int count = -1) {
        fixture f;
        f.records = std::move(records);
        f.count = count;
        return f.text();
    };
    std::string no_bar = record(2, 2, 2, "x", &extra);
    // Six bytes of record head and one byte of data put the '|' before the extra text at offset 7.
    no_bar[7] = '#';
    std::string no_lf = record(1, 1, 1, "abc");
    no_lf.back() = 'X';
    std::string bad_marker = record(1, 1, 1, "abc");
    bad_marker[0] = '#';
    std::string long_dl = record(1, 1, 1, "abc");
    // Offset 5 is the data length. It now claims 200 bytes where 3 data bytes and the line feed
    // remain.
    long_dl[5] = static_cast<char>(200); // length past the end of the file
    const std::pair<const char *, std::string> cases[] = {
        {"bad marker", with_records({record(3, 3, 3, "ok"), bad_marker})},
        {"no | before the extra text", with_records({no_bar})},
        {"record not ended by LF", with_records({no_lf})},
        {"length past the end", with_records({long_dl})},
        {"more records announced than present", with_records({record(1, 1, 1, "a")}, 2)},
    };
    for (const auto &c : cases) {
        auto pool = filled_pool();
        EXPECT_EQ(read_pool(pool.get(), c.second), 0) << c.first;
        EXPECT_EQ(pool->error_code, CFGP_ERROR_FORMAT) << c.first;
        // The bad-marker file starts with a sound record (3,3,3). Finding the old single element
        // here shows that the records read before the damage are not kept either.
        expect_untouched(pool.get(), c.first);
    }
}

// Some records are skipped without refusing the file: the load returns 1, and of four records only
// (61,0,0) becomes an element.
TEST(PoolFile, DroppedRecords)
{
    std::string captured;
    // The log callback is a plain function pointer, so the lambda cannot capture. It reaches the
    // local string through this static pointer instead.
    static std::string *sink;
    sink = &captured;
    log_enable(1);
    log_set_callback([](const char *t) {
        *sink += t;
        return 0;
    });
    const std::string extra = "gone";
    fixture f;
    f.program = "RI-Dir Win";
    // Group 255 and subgroup 255 are reported in the log as bad elements. The record (60,1,1) with
    // extra text is not kept here, whereas ReadsFormatVersions10To13 keeps (60,0,0), which has no
    // extra text and comes under the other program name.
    f.records = {record(60, 1, 1, "a", &extra), record(255, 0, 7, "b"), record(3, 255, 8, "c"),
                 record(61, 0, 0, "d")};
    auto pool = make_pool();
    EXPECT_EQ(read_pool(pool.get(), f.text()), 1);
    // The callback writes to a local string, so it has to be removed before the test returns.
    log_set_callback(nullptr);
    log_enable(0);
    EXPECT_EQ(cfgp_count(pool.get()), 1);
    EXPECT_NE(cfgp_find(pool.get(), 61, 0, 0), nullptr);
    EXPECT_NE(captured.find("cfgp_read: got bad config element: 255 0 7 [1]"), std::string::npos);
    EXPECT_NE(captured.find("cfgp_read: got bad config element: 3 255 8 [1]"), std::string::npos);
    EXPECT_NE(captured.find("cfgp_read: 1 elements 4 netto data"), std::string::npos);
}

TEST(PoolFile, ModelIdOfThirtyCharactersIsNotTaken)
{
    for (const auto &[model, taken] :
         {std::pair{std::string(29, 'm'), true}, std::pair{std::string(30, 'm'), false}}) {
        fixture f;
        f.model = model;
        auto pool = make_pool();
        // The old value tells the two outcomes apart: an id of 30 characters leaves the model id
        // empty, it does not leave "OLD" in place. The load itself succeeds.
        std::strcpy(pool->model_id, "OLD");
        ASSERT_EQ(read_pool(pool.get(), f.text()), 1);
        EXPECT_STREQ(pool->model_id, taken ? model.c_str() : "");
    }
}

TEST(PoolFile, ExtraDataFile)
{
    auto pool = make_pool();
    put(pool.get(), 2, 3, 0x0104, {1}, "abc");
    // This element has no extra text, so it gets no record and the count line says 2 for three
    // elements.
    put(pool.get(), 5, 0, 1, {2});
    put(pool.get(), 5, 0, 2, {3}, std::string("n\0", 2));
    const std::string file = written(pool.get(), cfgp_write_extra);
    // (5,0,2) lies in bucket 684, (2,3,0x104) in bucket 1064
    EXPECT_EQ(file, std::string("RI-Dir web\tFV1\textra-data\n2\n") +
                        std::string("$\x05\x00\x02\x00|\x02n\x00\n", 10) +
                        std::string("$\x02\x03\x04\x01|\x03"
                                    "abc\n",
                                    11));

    // Shares two keys with the file's pool. (2,3,0x104) is in the file and gets the new text,
    // while (5,0,1) is not and keeps its own.
    auto other = make_pool();
    put(other.get(), 2, 3, 0x0104, {1}, "old");
    put(other.get(), 5, 0, 1, {2}, "stays");
    ASSERT_EQ(read_from(file, [&other](std::FILE *f) { return cfgp_read_extra(other.get(), f); }), 1);
    EXPECT_EQ(extra_of(other.get(), 2, 3, 0x0104), "abc");
    EXPECT_EQ(extra_of(other.get(), 5, 0, 1), "stays");
    EXPECT_EQ(cfgp_find(other.get(), 5, 0, 2), nullptr); // not created
    EXPECT_EQ(cfgp_count(other.get()), 2);

    // A record with text length 0 removes the extra text of its element: the pointer becomes null
    // rather than pointing to an empty text.
    const std::string empty_text =
        std::string("RI-Dir web\tFV1\textra-data\n1\n") + std::string("$\x05\x00\x01\x00|\x00\n", 8);
    ASSERT_EQ(read_from(empty_text, [&other](std::FILE *f) { return cfgp_read_extra(other.get(), f); }), 1);
    EXPECT_EQ(cfgp_find(other.get(), 5, 0, 1)->extra, nullptr);
}

// The texts may be attached only once the whole file has been read. Two of the cases start with a
// good record for (1,1,1) and fail after it, and "old" must still be there.
TEST(PoolFile, BadExtraDataFileAttachesNothing)
{
    const std::string good = std::string("$\x01\x01\x01\x00|\x03"
                                         "new\n",
                                         11);
    // The last byte is 'X' where the line feed of the record belongs.
    std::string bad_end = std::string("$\x02\x02\x02\x00|\x01zX", 9);
    const std::string cases[] = {
        "RI-Dir web\tFV2\textra-data\n1\n" + good,
        "Other\tFV1\textra-data\n1\n" + good,
        "RI-Dir web FV1\n1\n" + good,
        "RI-Dir web\tFV1\textra-data\n",
        "RI-Dir web\tFV1\textra-data\n2\n" + good + bad_end,
        "RI-Dir web\tFV1\textra-data\n2\n" + good,
    };
    for (const auto &content : cases) {
        auto pool = make_pool();
        put(pool.get(), 1, 1, 1, {1}, "old");
        put(pool.get(), 2, 2, 2, {1});
        EXPECT_EQ(read_from(content, [&pool](std::FILE *f) { return cfgp_read_extra(pool.get(), f); }), 0);
        EXPECT_EQ(extra_of(pool.get(), 1, 1, 1), "old");
        EXPECT_EQ(extra_of(pool.get(), 2, 2, 2), "");
    }
}

TEST(PoolFile, WriteReportsFailure)
{
    auto pool = make_pool();
    put(pool.get(), 1, 1, 1, bytes(200, 1));
    std::FILE *full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // /dev/full opens normally and fails on writing. Without a buffer the error meets the writer's
    // own calls; with one it could first appear in fclose, after cfgp_write has returned.
    setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(cfgp_write(pool.get(), full), 0);
    std::fclose(full);
}

TEST_F(PoolFileSave, SaveReplacesTheFileWithMode0600)
{
    auto pool = make_pool();
    put(pool.get(), 1, 0, 0, {'1', '2', '3', '4', 0}, "lbl");
    const fs::path path = dir / "local.ljxf";
    {
        std::ofstream(path) << "old content";
    }
    // The old file is readable for others, so the 0600 checked below must come from the save and
    // not from the file it replaces.
    chmod(path.c_str(), 0644);
    ASSERT_EQ(cfgp_write_file(pool.get(), path.c_str()), 1);
    EXPECT_EQ(slurp(path), written(pool.get()));
    struct stat st {
    };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(cfgp_write_extra_file(pool.get(), (dir / "local.ed").c_str()), 1);
    EXPECT_EQ(slurp(dir / "local.ed"), written(pool.get(), cfgp_write_extra));
    // Only the two saved files are in the directory, so no temporary file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);

    auto back = make_pool();
    std::FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_EQ(cfgp_read(back.get(), f), 1);
    std::fclose(f);
    EXPECT_EQ(written(back.get()), written(pool.get()));

    // The directory does not exist, and the save reports that with 0.
    EXPECT_EQ(cfgp_write_file(pool.get(), (dir / "missing" / "x.jxf").c_str()), 0);
}

TEST_F(PoolFileSave, FailedSaveLeavesTheOldFile)
{
    const fs::path path = dir / "a.jxf";
    {
        std::ofstream(path) << "old content";
    }
    auto pool = make_pool();
    // About 107 bytes per record make over 21000 bytes, well past the limit of 4096 set below.
    for (int i = 0; i < 200; ++i)
        put(pool.get(), 2, 0, i, bytes(100, 7));
    // The file-size limit makes the writes fail part way.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit returns an error instead of ending the test
    // process.
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = cfgp_write_file(pool.get(), path.c_str());
    // Restored before the checks, so that the limit does not affect what the test program itself
    // writes afterwards.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(slurp(path), "old content");
    // One entry means that the partly written file was removed and the old one is all that
    // remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

} // namespace

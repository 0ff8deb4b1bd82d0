// Hostile input for the pool readers and for the PBX knowledge: mutated
// pool and extra-data files must be refused with their code and leave the
// target pool as it was, and elements of any length and content must not
// bring down a recompute, a reset to defaults or the fix-up after a load.
// Every run is seeded, so a failure names the seed and case that shows it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "server/base/error_log.h"
#include "server/base/scron.h"
#include "server/pbxdata/pbx_defaults.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_info.h"
#include "server/pbxdata/pbx_models.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxdata/pool_file.h"
#include "server/pbxdata/tests/pbx_pool_fixture.h"

namespace
{

// Everything a read may change, as one comparable text.
std::string pool_state(cfg_pool *pool)
{
    // The error code is left out on purpose: a refused load sets it, and the comparison before and
    // after would then fail although the content is unchanged.
    std::string out;
    auto add = [&out](const void *data, std::size_t n) { out.append(static_cast<const char *>(data), n); };
    // Adds the full array and not just the text, so a change behind the terminator is noticed too.
    // The module slots below are likewise added whole, beyond module_count.
    add(pool->model_id, sizeof pool->model_id);
    add(&pool->fw_major, 1);
    add(&pool->fw_minor, 1);
    add(&pool->module_count, sizeof pool->module_count);
    add(pool->module_ids, sizeof pool->module_ids);
    add(&pool->loaded, sizeof pool->loaded);
    add(&pool->ok, sizeof pool->ok);
    out += '|';
    out += safestring_cstr(pool->description_text);
    out += '|';
    out += cfgp_remote_number(pool);
    out += '|';
    cfgp_iter it = cfgp_iterate(pool);
    while (const cfg_data *e = cfgp_iter_next(&it)) {
        // The flags are part of the state, so a refused load that cleared a dirty or read-only
        // mark would show. The index is split into two bytes to keep its full 16 bits.
        const std::uint8_t head[] = {e->ogrp,
                                     e->ugrp,
                                     static_cast<std::uint8_t>(e->index),
                                     static_cast<std::uint8_t>(e->index >> 8),
                                     e->flags,
                                     e->dl,
                                     e->extra_length};
        add(head, sizeof head);
        add(cfgdata_bytes(e), e->dl);
        if (e->extra)
            add(e->extra, e->extra_length);
    }
    return out;
}

// The stream stands at the first byte and belongs to the caller, who has to close it.
std::FILE *file_of(const std::string &content)
{
    std::FILE *f = std::tmpfile();
    if (!content.empty())
        std::fwrite(content.data(), 1, content.size(), f);
    std::rewind(f);
    return f;
}

// The stream position after the write is taken as the length, so the writer must end at the last
// byte it wrote.
std::string written(cfg_pool *pool, int (*write)(cfg_pool *, std::FILE *))
{
    std::FILE *f = std::tmpfile();
    EXPECT_EQ(write(pool, f), 1);
    std::string out(static_cast<std::size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
    std::fclose(f);
    return out;
}

// Takes std::string so that literals can serve as data. Data with zero bytes needs the constructor
// with a length, as for "Door\0" below.
void put(cfg_pool *pool, int o, int u, int i, const std::string &data, const std::string &extra = "")
{
    cfg_data *e = cfgdata_new(o, u, i, static_cast<int>(data.size()),
                              reinterpret_cast<const std::uint8_t *>(data.data()), 0);
    cfgdata_set_extra(e, extra.data(), static_cast<int>(extra.size()));
    cfgp_insert(pool, e);
}

// A small pool whose file has every kind of record: empty, inline, heap,
// the longest data, short and long extra texts.
cfg_pool *source_pool()
{
    cfg_pool *pool = cfgp_new("source", "tester", 0, 0);
    std::snprintf(pool->model_id, sizeof pool->model_id, "KOLVAN_D");
    pool->fw_major = 67;
    pool->fw_minor = 2;
    pool->module_count = 3;
    pool->module_ids[0] = 51;
    pool->module_ids[1] = 177;
    // 2736 is 0x0AB0, stored as B0 0A, so the module list holds a line feed byte that does not end
    // it.
    pool->module_ids[2] = 2736;
    pool->loaded = 1;
    cfgp_set_remote_number(pool, "0815");
    safestring_append(pool->description_text, "office");
    put(pool, 1, 0, 0, "");
    put(pool, 15, 0, 3, std::string("Door\0", 5), std::string("note\0", 5));
    put(pool, 9, 1, 2, "\x01\x02");
    put(pool, 60, 2, 300, std::string(255, '\xA5'));
    // Text lengths of 127 and 200 lie on both sides of 128, where a length byte taken as a signed
    // char would turn negative.
    put(pool, 47, 0, 7, "abcd", std::string(127, 'x'));
    put(pool, 19, 11, 0, "1.0", std::string(200, 'y'));
    return pool;
}

// The target of a load: content of its own, dirty and read-only flags that
// a load must not touch when it refuses the file.
cfg_pool *target_pool()
{
    cfg_pool *pool = cfgp_new("target", "tester", 0, 0);
    std::snprintf(pool->model_id, sizeof pool->model_id, "ZARVO_A");
    pool->fw_major = 70;
    pool->module_count = 2;
    pool->loaded = 1;
    cfgp_set_remote_number(pool, "-");
    safestring_append(pool->description_text, "before");
    // This key is also in the source pool, with other data and another text, while (2,3,4) is not.
    // A load that was refused halfway would therefore show as a changed or a lost element.
    put(pool, 15, 0, 3, "keep", "label");
    put(pool, 2, 3, 4, std::string(40, 'k'));
    // An accepted load must leave the pool not dirty in spite of this touch, and a refused one
    // must keep the marks, which pool_state compares.
    cfgp_touch(pool, 5, 5, 5);
    cfgp_mark_readonly(pool, 19, 0, 0);
    return pool;
}

// Changes only the digit behind "FV1", so '0' makes it FV10. The rest keeps the layout of version
// 13, and the reader of an older version meets fields it does not expect. A file without "FV13"
// comes back unchanged.
std::string with_version(std::string file, char digit)
{
    const std::size_t at = file.find("FV13");
    if (at != std::string::npos)
        file[at + 3] = digit;
    return file;
}

// One random change of the file: flip, insert, delete, overwrite a run
// with an edge value, or cut.
std::string mutate(std::string file, std::mt19937 &rng)
{
    // Gives a number from 0 to n - 1, and 0 for n = 0, where the distribution would have no valid
    // range.
    auto pick = [&rng](std::size_t n) {
        return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(rng) : 0;
    };
    // The bytes that delimit lines, fields and records, and the values around the sign change of a
    // char.
    constexpr char edges[] = {'\0', '\n', '\t', '|', '$', '\x7F', '\x80', '\xFF'};
    // One to four changes are stacked, and later ones work on the result of the earlier ones.
    const int changes = 1 + static_cast<int>(pick(4));
    for (int c = 0; c < changes; ++c) {
        // May equal the file size, so that an insert can also append. The cases that change or
        // erase a byte therefore test the position first.
        const std::size_t at = pick(file.size() + 1);
        switch (pick(6)) {
        case 0:
            if (at < file.size())
                file[at] = static_cast<char>(file[at] ^ (1 << pick(8)));
            break;
        case 1:
            file.insert(at, 1, static_cast<char>(pick(256)));
            break;
        case 2:
            // Removes one to eight bytes. erase stops at the end of the string by itself, but a
            // start beyond the end would throw.
            if (at < file.size())
                file.erase(at, 1 + pick(8));
            break;
        case 3:
            for (std::size_t i = at, n = 1 + pick(4); i < file.size() && n; ++i, --n)
                file[i] = edges[pick(sizeof edges)];
            break;
        case 4:
            if (at < file.size())
                file[at] = static_cast<char>(pick(256));
            break;
        default:
            // The position is at most the size, so this only shortens the file and may empty it.
            file.resize(at);
            break;
        }
    }
    return file;
}

// Writes one source pool into both file formats, and the tests then load damaged copies of these
// bytes into new target pools. The two counters cover both kinds of load.
class PoolFileFuzz : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The log is a global. The fixture puts its own in place before the first pool call and
        // gives the old one back at the end.
        saved_log_ = current_error_log;
        current_error_log = log_ = error_log_new();
        source_ = source_pool();
        pool_file_ = written(source_, cfgp_write);
        extra_file_ = written(source_, cfgp_write_extra);
    }
    void TearDown() override
    {
        cfgp_free(source_);
        // The old log is put back before the fixture's own is freed, so the global does not point
        // to freed memory.
        current_error_log = saved_log_;
        error_log_free(log_);
    }

    // Loads the bytes into a fresh target: success, or refusal with the
    // pool's error code and no change at all.
    void expect_pool_load_sound(const std::string &content, const std::string &what)
    {
        cfg_pool *pool = target_pool();
        // Taken before the load, from the same pool. Comparing one pool with itself avoids any
        // question of element order between two pools.
        const std::string before = pool_state(pool);
        std::FILE *f = file_of(content);
        const int result = cfgp_read(pool, f);
        std::fclose(f);
        if (result == 1) {
            ++accepted_;
            EXPECT_EQ(pool->loaded, 1) << what;
            // Code that walks module_ids up to module_count relies on this range.
            EXPECT_GE(pool->module_count, 0) << what;
            EXPECT_LE(pool->module_count, CFGP_MODULE_SLOTS) << what;
            // The last byte of the array must be zero, or reading the model id as a C string could
            // run past it.
            EXPECT_EQ(pool->model_id[sizeof pool->model_id - 1], '\0') << what;
            EXPECT_FALSE(cfgp_is_dirty(pool)) << what;
        } else {
            ++refused_;
            EXPECT_EQ(result, 0) << what;
            EXPECT_TRUE(pool->error_code == CFGP_ERROR_FORMAT || pool->error_code == CFGP_ERROR_NEWER)
                << what;
            EXPECT_EQ(pool_state(pool), before) << what;
        }
        cfgp_free(pool);
    }

    void expect_extra_load_sound(const std::string &content, const std::string &what)
    {
        cfg_pool *pool = target_pool();
        // Two keys from the source pool are added, and (15,0,3) is there already. Of the three
        // records in the undamaged extra-data file, those for (15,0,3) and (47,0,7) find their
        // element; the one for (19,11,0) is not given one here.
        put(pool, 47, 0, 7, "abcd", "old");
        put(pool, 60, 2, 300, "z");
        const std::string before = pool_state(pool);
        const int elements = cfgp_count(pool);
        std::FILE *f = file_of(content);
        const int result = cfgp_read_extra(pool, f);
        std::fclose(f);
        // Checked for both outcomes: extra texts belong to existing elements, and a record for an
        // unknown key must not add one.
        EXPECT_EQ(cfgp_count(pool), elements) << what << ": no element is created";
        if (result == 1) {
            ++accepted_;
        } else {
            ++refused_;
            EXPECT_EQ(result, 0) << what;
            EXPECT_EQ(pool_state(pool), before) << what;
        }
        cfgp_free(pool);
    }

    cfg_pool *source_ = nullptr;
    std::string pool_file_;
    std::string extra_file_;
    // The tests with many cases require both counters to be above 0 at the end. Otherwise a reader
    // that refuses everything, or accepts everything, would pass.
    int accepted_ = 0;
    int refused_ = 0;
    error_log *log_ = nullptr;
    error_log *saved_log_ = nullptr;
};

TEST_F(PoolFileFuzz, EveryTruncationOfEveryVersionIsRefusedOrComplete)
{
    for (const char version : {'0', '1', '2', '3'}) {
        const std::string file = with_version(pool_file_, version);
        // Includes n equal to the size, the complete file. For version 3 that is the unchanged
        // pool file, which has to be among the accepted ones.
        for (std::size_t n = 0; n <= file.size(); ++n)
            expect_pool_load_sound(file.substr(0, n),
                                   std::string("FV1") + version + " cut at " + std::to_string(n));
    }
    for (std::size_t n = 0; n <= extra_file_.size(); ++n)
        expect_extra_load_sound(extra_file_.substr(0, n), "extra cut at " + std::to_string(n));
    EXPECT_GT(accepted_, 0);
    EXPECT_GT(refused_, 0);
}

TEST_F(PoolFileFuzz, RandomMutationsAreRefusedOrLoaded)
{
    // Three seeds with 1500 rounds and two loads per round make 9000 damaged files.
    for (const unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        for (int round = 0; round < 1500; ++round) {
            const char version = "0123"[round % 4];
            const std::string what = "seed " + std::to_string(seed) + " round " + std::to_string(round);
            // Both mutations draw from the same generator, so a round depends on the ones before
            // it. To repeat a failure, run its seed from round 0.
            expect_pool_load_sound(mutate(with_version(pool_file_, version), rng), what);
            expect_extra_load_sound(mutate(extra_file_, rng), "extra " + what);
            // Stops at the first bad case, whose label then names the seed and round, instead of
            // reporting thousands of failures that follow from it.
            if (HasFailure())
                return;
        }
    }
    EXPECT_GT(accepted_, 0);
    EXPECT_GT(refused_, 0);
}

// Headers and records that claim far more than the file holds.
TEST_F(PoolFileFuzz, HugeCountsAndLengths)
{
    // Replaces the first occurrence. A text that is not found fails the test, since the case would
    // otherwise load the intact file and prove nothing.
    auto replaced = [](std::string file, const std::string &from, const std::string &to) {
        const std::size_t at = file.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            file.replace(at, from.size(), to);
        return file;
    };
    // "67|2\n" is five characters long, so this is the position of the byte with the module count,
    // directly after the firmware line.
    const std::size_t modules = pool_file_.find("67|2\n") + 5;
    std::string module_count_255 = pool_file_;
    module_count_255[modules] = '\xFF';
    std::string module_count_16 = pool_file_;
    module_count_16[modules] = 16;
    std::string description_huge = pool_file_;
    // The description block follows the remote number line, and its first two bytes are the
    // length. Set to FF FF they claim 65535 bytes where "office" has 6.
    const std::size_t description = pool_file_.find("0815\n") + 5;
    description_huge[description] = '\xFF';
    description_huge[description + 1] = '\xFF';
    // The count is raised from 6 to 7 so that the reader goes on to the added record, which claims
    // 255 bytes and holds 5.
    const std::string last_dl_255 =
        replaced(pool_file_, "\n6\n", "\n7\n") + std::string("|\x01\x02\x03\x00\xFF", 6) + "short";
    // The helper accepts either outcome for these files. It demands that the result is consistent,
    // not that each one is refused.
    const struct {
        const char *name;
        std::string file;
    } cases[] = {
        {"element count int max", replaced(pool_file_, "\n6\n", "\n2147483647\n")},
        {"element count beyond long", replaced(pool_file_, "\n6\n", "\n99999999999999999999999\n")},
        {"negative element count", replaced(pool_file_, "\n6\n", "\n-7\n")},
        {"element count garbage", replaced(pool_file_, "\n6\n", "\nsix\n")},
        {"version beyond int", replaced(pool_file_, "FV13", "FV99999999999999999999")},
        {"negative version", replaced(pool_file_, "FV13", "FV-2")},
        {"module count 255", module_count_255},
        {"module count 16", module_count_16},
        {"description length 65535", description_huge},
        {"last record claims 255 bytes", last_dl_255},
        {"firmware beyond int", replaced(pool_file_, "67|2", "99999999999999999999|-99999999999")},
        {"model id line of 600 bytes", replaced(pool_file_, "KOLVAN_D", std::string(600, 'M'))},
        {"first line of 600 bytes", replaced(pool_file_, "RI-Dir web", "RI-Dir web" + std::string(600, 'w'))},
        {"no line breaks at all", std::string(4000, 'R')},
        {"only line breaks", std::string(4000, '\n')},
    };
    for (const auto &c : cases)
        expect_pool_load_sound(c.file, c.name);

    // A version beyond what a number can hold is still a newer format.
    cfg_pool *pool = target_pool();
    // Index 4 is the case "version beyond int", so a new case must not be inserted before it
    // without changing this number.
    std::FILE *f = file_of(cases[4].file);
    EXPECT_EQ(cfgp_read(pool, f), 0);
    EXPECT_EQ(pool->error_code, CFGP_ERROR_NEWER);
    std::fclose(f);
    cfgp_free(pool);

    // The version 4294967297 is 2^32 + 1 and would turn into the valid version 1 if it were cut to
    // 32 bits.
    const struct {
        const char *name;
        std::string file;
    } extra_cases[] = {
        {"record count int max", replaced(extra_file_, "\n3\n", "\n2147483647\n")},
        {"record count beyond long", replaced(extra_file_, "\n3\n", "\n99999999999999999999999\n")},
        {"negative record count", replaced(extra_file_, "\n3\n", "\n-1\n")},
        {"text claims 255 bytes",
         replaced(extra_file_, std::string("|\x05note", 6), std::string("|\xFFnote", 6))},
        {"version beyond int", replaced(extra_file_, "FV1", "FV4294967297")},
    };
    for (const auto &c : extra_cases)
        expect_extra_load_sound(c.file, c.name);
}

// Element contents come from the PBX, from files and from the control
// port's set commands: any length and any bytes in any element the PBX
// knowledge reads.
class PbxKnowledgeFuzz : public PbxPoolTest
{
  protected:
    // The base class sets up first and is torn down last, so the private log is in place only
    // while the base fixture exists.
    void SetUp() override
    {
        PbxPoolTest::SetUp();
        saved_log_ = current_error_log;
        current_error_log = log_ = error_log_new();
    }
    void TearDown() override
    {
        current_error_log = saved_log_;
        error_log_free(log_);
        PbxPoolTest::TearDown();
    }

    // About a quarter of the results have 0 to 7 bytes, a quarter 0 to 63 and the rest up to 255,
    // the most a file record can hold.
    static std::string random_bytes(std::mt19937 &rng)
    {
        std::uniform_int_distribution<int> any(0, 255);
        int length = any(rng);
        switch (any(rng) % 4) {
        case 0:
            length %= 8; // the short lengths that the typed readers check
            break;
        case 1:
            length %= 64;
            break;
        default:
            break;
        }
        std::string out(static_cast<std::size_t>(length), '\0');
        // Style 1 gives only the bytes 00 and FF, style 2 gives small values from 0 to 39, and the
        // other two give any byte. Small values can pass as plausible numbers and so get further
        // than noise does.
        const int style = any(rng) % 4;
        for (char &c : out) {
            const int b = any(rng);
            c = static_cast<char>(style == 0 ? b : style == 1 ? (b & 1 ? 0xFF : 0) : style == 2 ? b % 40 : b);
        }
        return out;
    }

    // Randomises a share of the existing elements and adds elements next to
    // them, beyond the indexes the model has.
    static void scramble(cfg_pool *pool, std::mt19937 &rng)
    {
        // The elements are collected first, so that the iterator is finished before the pool is
        // changed.
        std::vector<cfg_data *> elements;
        cfgp_iter it = cfgp_iterate(pool);
        while (cfg_data *e = cfgp_iter_next(&it))
            elements.push_back(e);
        std::uniform_int_distribution<int> percent(0, 99);
        std::vector<std::array<int, 3>> added;
        for (cfg_data *e : elements) {
            if (percent(rng) < 40) {
                const std::string data = random_bytes(rng);
                cfgdata_set_data(e, reinterpret_cast<const std::uint8_t *>(data.data()),
                                 static_cast<int>(data.size()), 0);
            }
            // The new index lies 1 to 298 above that of the element: index 4 gives something from
            // 5 to 302. The keys are only noted here and inserted after the loop, when the
            // collected pointers are no longer used.
            if (percent(rng) < 3)
                added.push_back({e->ogrp, e->ugrp, e->index + 1 + percent(rng) * 3});
        }
        // And keys anywhere, as a file of another model or a set command
        // may bring them.
        std::uniform_int_distribution<int> group(0, 254), subgroup(0, 24), index(0, 300);
        for (int i = 0; i < 150; ++i)
            added.push_back({group(rng), subgroup(rng), index(rng)});
        for (const auto &key : added) {
            const std::string data = random_bytes(rng);
            // Keeps the index within its 16 bits: 65535 + 1 wraps to 0.
            put(pool, key[0], key[1], key[2] & 0xFFFF, data);
        }
    }

    static void scramble_header(cfg_pool *pool, std::mt19937 &rng)
    {
        std::uniform_int_distribution<int> any(0, 0xFFFF);
        // The count stays within 0 to CFGP_MODULE_SLOTS, the same range that
        // expect_pool_load_sound demands of an accepted file.
        pool->module_count = static_cast<std::int16_t>(any(rng) % (CFGP_MODULE_SLOTS + 1));
        // Fills the slots above module_count as well. About two in three ids are below 300, the
        // rest are any 16-bit value and can be negative.
        for (std::int16_t &id : pool->module_ids)
            id = static_cast<std::int16_t>(any(rng) % 3 ? any(rng) % 300 : any(rng));
    }

    // Takes the pool through the whole sequence: features, recompute, reset, defaults, fix-up and
    // the features once more. The ASSERTs leave only this function, so the callers check
    // HasFailure afterwards.
    void run_everything(cfg_pool *pool, const std::string &what)
    {
        pbx_set_features(pool);
        // The guard checks below read through this pointer, so the run has to stop here if it is
        // null.
        ASSERT_NE(pool->description, nullptr) << what;
        pbx_info_compute_all(pool);
        pbx_info_reset(pool);
        reset_pool_defaults(pool, 1, 1, 1);
        fixup_pool_after_load(pool);
        pbx_set_features(pool);
        // The two guards must still hold their letters. A different value means that one of the
        // steps wrote over the description.
        EXPECT_EQ(pool->description->guard_a, 'A') << what;
        EXPECT_EQ(pool->description->guard_z, 'Z') << what;
        cfgp_iter it = cfgp_iterate(pool);
        // An element that claims data must have bytes to point to; a null pointer is allowed only
        // for length 0.
        while (const cfg_data *e = cfgp_iter_next(&it))
            ASSERT_TRUE(e->dl == 0 || cfgdata_bytes(e) != nullptr) << what;
    }

    error_log *log_ = nullptr;
    error_log *saved_log_ = nullptr;
};

TEST_F(PbxKnowledgeFuzz, RandomElementContentsForEveryModel)
{
    int models = 0;
    // The table ends at the row with a null model id. Rows that are not valid are skipped and not
    // counted.
    for (int row = 0; pbx_model_table[row].model_id; ++row) {
        if (!pbx_model_row_valid(row))
            continue;
        const pbx_model_row &model = pbx_model_table[row];
        const int group = pbx_model_group(model.model_type);
        for (const unsigned seed : {11u, 12u}) {
            // Mixes the row into the seed, so that models get different contents: seed 11 and row
            // 3 give 11003.
            std::mt19937 rng(seed * 1000 + static_cast<unsigned>(row));
            const std::string what = std::string(model.model_id) + " seed " + std::to_string(seed);
            cfg_pool *pool = make_pool(model.model_id, pbx_firmware_latest_major(group, model.model_type, 0),
                                       pbx_firmware_latest_minor(group, model.model_type, 0));
            pbx_set_features(pool);
            // The defaults go in before the scramble. The other way round they could overwrite the
            // random contents.
            reset_pool_defaults(pool, 0, 0, 1);
            scramble(pool, rng);
            // Only seed 12 changes the module list as well, so seed 11 tests random contents with
            // the modules the model came with.
            if (seed % 2 == 0)
                scramble_header(pool, rng);
            run_everything(pool, what);
            if (HasFailure())
                return;
        }
        ++models;
    }
    // Guards against a loop that passes because it skipped nearly the whole table.
    EXPECT_GT(models, 10);
}

// The same for the firmware versions a file may name, old and unknown ones.
TEST_F(PbxKnowledgeFuzz, RandomContentsWithAnyFirmware)
{
    // The last two names, an unknown one and an empty one, take the code through a model that the
    // table is not expected to have.
    const char *models[] = {"KOLVAN_D", "ZARVO_A",   "SODRIN_Q",      "OSTREL_A",
                            "KELMOR_A", "CORVANE_C", "NO_SUCH_MODEL", ""};
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> any(0, 255);
    for (const char *model : models) {
        for (int round = 0; round < 4; ++round) {
            const int major = any(rng);
            // The label names only the major number. The minor is the next draw, and since one
            // generator serves the whole test, a failing case has to be repeated from the first
            // model.
            const std::string what = std::string(model) + " firmware " + std::to_string(major);
            cfg_pool *pool = make_pool(model, major, any(rng));
            pbx_set_features(pool);
            reset_pool_defaults(pool, 0, 0, 1);
            scramble(pool, rng);
            scramble_header(pool, rng);
            run_everything(pool, what);
            if (HasFailure())
                return;
        }
    }
}

// A saved configuration of a real model, changed at random and loaded as
// the pool job loads files: whatever the reader accepts goes through the
// recompute, the write-back of the derived tables and the fix-up.
TEST_F(PbxKnowledgeFuzz, AcceptedMutatedFilesSurviveTheLoadSteps)
{
    for (const char *model : {"KOLVAN_D", "ZARVO_A", "OSTREL_A"}) {
        cfg_pool *saved = make_pool(model, 0, 0);
        // Finds the table row by name, because the firmware lookup below needs the model type and
        // its group.
        const pbx_model_row *row = nullptr;
        for (int r = 0; pbx_model_table[r].model_id; ++r)
            if (std::strcmp(pbx_model_table[r].model_id, model) == 0)
                row = &pbx_model_table[r];
        ASSERT_NE(row, nullptr) << model;
        const int group = pbx_model_group(row->model_type);
        saved->fw_major = static_cast<std::uint8_t>(pbx_firmware_latest_major(group, row->model_type, 0));
        pbx_set_features(saved);
        reset_pool_defaults(saved, 0, 0, 1);
        saved->loaded = 1;
        const std::string file = written(saved, cfgp_write);
        // Where the data bytes of the records lie.
        std::vector<std::size_t> data_bytes;
        const char writer[] = "3.3.20 UNIX Type: Linux";
        // The writer text is the last part of the header, so the first record starts right behind
        // it.
        std::size_t pos = file.find(writer);
        ASSERT_NE(pos, std::string::npos);
        // Walks the records by their lengths. The record "$ 05 00 01 00 01 09 | 03 abc" with its
        // line feed has data length 1, so the position goes from 0 to 7; there the text length 3
        // moves it to 12, and the line feed to 13.
        for (pos += sizeof writer - 1; pos + 6 <= file.size();) {
            const bool extra = file[pos] == '$';
            const std::size_t dl = static_cast<std::uint8_t>(file[pos + 5]);
            for (std::size_t i = 0; i < dl; ++i)
                data_bytes.push_back(pos + 6 + i);
            pos += 6 + dl;
            if (extra)
                pos += 2 + static_cast<std::uint8_t>(file[pos + 1]);
            ++pos;
        }
        // Ending exactly at the file size shows that the walk stayed in step with the record
        // layout, so the collected positions really are data bytes.
        ASSERT_EQ(pos, file.size()) << model;
        ASSERT_FALSE(data_bytes.empty());

        // Fixed per model by the length of its name, for example 8 * 31 = 248, so a run can be
        // repeated.
        std::mt19937 rng(std::strlen(model) * 31u);
        int accepted = 0;
        for (int round = 0; round < 30; ++round) {
            const std::string what = std::string(model) + " round " + std::to_string(round);
            // Each round starts from the intact file, so the changes do not pile up.
            std::string changed = file;
            // Changes of data bytes, which the reader accepts, and a few
            // anywhere, which it mostly refuses.
            std::uniform_int_distribution<std::size_t> at(0, data_bytes.size() - 1),
                anywhere(0, file.size() - 1);
            std::uniform_int_distribution<int> any(0, 255);
            // Only contents change here, while markers, keys and lengths stay intact. A position
            // may be drawn more than once.
            for (int n = 0; n < 200; ++n)
                changed[data_bytes[at(rng)]] = static_cast<char>(any(rng));
            // Six of the 30 rounds, 4, 9 and so on up to 29, also change a byte anywhere, which
            // may hit the header or the structure of a record.
            if (round % 5 == 4)
                changed[anywhere(rng)] = static_cast<char>(any(rng));
            cfg_pool *pool = cfgp_new("loaded", "tester", 0, 0);
            std::FILE *f = file_of(changed);
            const int read = cfgp_read(pool, f);
            std::fclose(f);
            if (read) {
                ++accepted;
                pbx_set_features(pool);
                pbx_info_reset(pool);
                cfgp_clean(pool);
                fixup_pool_after_load(pool);
                ASSERT_NE(pool->description, nullptr) << what;
                EXPECT_EQ(pool->description->guard_a, 'A') << what;
                EXPECT_EQ(pool->description->guard_z, 'Z') << what;
            }
            // Reached for refused files too, which skip the load steps.
            cfgp_free(pool);
        }
        // The 24 rounds that touch only data bytes should load. If none did, the steps above would
        // not have been tested at all.
        EXPECT_GT(accepted, 0) << model;
    }
}

} // namespace

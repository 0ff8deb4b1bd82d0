// Tests the pool as a container: insert, iterate, flags, copy, merge, sync (addresses picked by hash bucket).
#include "server/pbxdata/cfgpool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/base/scron.h"

namespace
{

// Global, because the log callback receives only the text and no pointer to a test's own data.
std::string captured;

// Appends, since a log line may arrive in several pieces, and returns the length as printf does.
int capture(const char *text)
{
    captured += text;
    return static_cast<int>(std::strlen(text));
}

// Routes the log into captured for as long as the object lives. The log functions take no handle,
// so the destructor must undo the settings or later tests would run with them. It is declared
// before the pool in each test, so it also outlives that pool.
struct LogCapture {
    LogCapture()
    {
        captured.clear();
        log_enable(1);
        log_set_hex_dump(1);
        log_set_callback(capture);
    }
    ~LogCapture()
    {
        log_set_callback(nullptr);
        log_set_hex_dump(0);
        log_enable(0);
    }
};

// Frees the pool on every way out of a test, including an ASSERT that returns early.
struct PoolDeleter {
    void operator()(cfg_pool *p) const { cfgp_free(p); }
};
using pool_ptr = std::unique_ptr<cfg_pool, PoolDeleter>;

pool_ptr make_pool(const char *name = "p")
{
    return pool_ptr(cfgp_new(name, "tester", 0, 0));
}

// The result is looked up again instead of returning e. The pool owns e after the insert, and for
// an address that was already present it may keep the old object, so e must not be used any more.
cfg_data *put(cfg_pool *pool, int o, int u, int i, std::vector<std::uint8_t> data, int flags = 0)
{
    cfg_data *e = cfgdata_new(o, u, i, static_cast<int>(data.size()), data.data(), 0);
    e->flags = static_cast<std::uint8_t>(flags);
    cfgp_insert(pool, e);
    return cfgp_find(pool, o, u, i);
}

// A missing element and an empty one both give an empty vector, so tests that care about the
// difference also check cfgp_find.
std::vector<std::uint8_t> bytes(cfg_pool *pool, int o, int u, int i)
{
    const cfg_data *e = cfgp_find(pool, o, u, i);
    if (!e)
        return {};
    return std::vector<std::uint8_t>(cfgdata_bytes(e), cfgdata_bytes(e) + e->dl);
}

// Lists the keys in the order the iterator visits them, which makes the order inside a bucket
// visible.
std::vector<std::uint32_t> keys_in_order(cfg_pool *pool)
{
    std::vector<std::uint32_t> keys;
    cfgp_iter it = cfgp_iterate(pool);
    while (cfg_data *e = cfgp_iter_next(&it))
        keys.push_back(cfgdata_hash(e->ogrp, e->ugrp, e->index));
    return keys;
}

// (1,0,0), (36,6,0) and (71,12,0) share bucket 1 of 1571.
const std::uint32_t key_a = cfgdata_hash(1, 0, 0);
// 36 + 6 * 256 = 1572, which is 1571 + 1.
const std::uint32_t key_b = cfgdata_hash(36, 6, 0);
// 71 + 12 * 256 = 3143, which is 2 * 1571 + 1.
const std::uint32_t key_c = cfgdata_hash(71, 12, 0);

TEST(CfgPool, NewPoolIsEmptyAndConsistent)
{
    auto pool = make_pool("local");
    EXPECT_STREQ(pool->name, "local");
    EXPECT_STREQ(cfgp_origin_name(pool.get()), "");
    EXPECT_STREQ(cfgp_remote_number(pool.get()), "");
    EXPECT_EQ(pool->ok, 1);
    EXPECT_EQ(pool->loaded, 0);
    EXPECT_EQ(pool->sync_source, nullptr);
    EXPECT_EQ(pool->module_count, 0);
    for (auto id : pool->module_ids)
        EXPECT_EQ(id, CFGP_NO_MODULE);
    EXPECT_EQ(cfgp_count(pool.get()), 0);
    // A new pool already carries a change time, so 0 never stands for "just created".
    EXPECT_NE(pool->change_time, 0u);
}

TEST(CfgPool, InsertReplacesInPlaceAndKeepsReadOnly)
{
    auto pool = make_pool();
    // The order checked below means something only if the three addresses collide. With another
    // bucket count the test stops here instead of passing for the wrong reason.
    ASSERT_EQ(key_a % CFGP_BUCKETS, key_b % CFGP_BUCKETS);
    ASSERT_EQ(key_a % CFGP_BUCKETS, key_c % CFGP_BUCKETS);
    put(pool.get(), 1, 0, 0, {1});
    put(pool.get(), 36, 6, 0, {2}, CFGDATA_READONLY);
    put(pool.get(), 71, 12, 0, {3});
    // Replaces the middle element of the chain with longer data and no flags. It must keep its
    // place between the other two and stay read-only.
    put(pool.get(), 36, 6, 0, {4, 4});
    EXPECT_EQ(cfgp_count(pool.get()), 3);
    EXPECT_EQ(keys_in_order(pool.get()), (std::vector<std::uint32_t>{key_a, key_b, key_c}));
    const cfg_data *b = cfgp_find(pool.get(), 36, 6, 0);
    EXPECT_EQ(bytes(pool.get(), 36, 6, 0), (std::vector<std::uint8_t>{4, 4}));
    EXPECT_EQ(b->flags, CFGDATA_READONLY);
}

TEST(CfgPool, IterationAllowsRemovingThePassedElement)
{
    auto pool = make_pool();
    // The index makes each address unique. With 3000 elements in 1571 buckets some chains must
    // hold more than one, so removal also happens in the middle of a chain.
    for (int i = 0; i < 3000; ++i)
        put(pool.get(), i % 7, i % 5, i, {static_cast<std::uint8_t>(i)});
    int seen = 0;
    cfgp_iter it = cfgp_iterate(pool.get());
    // The iterator must have moved on before it hands out e, because the body removes e and its
    // link to the next element can no longer be followed.
    while (cfg_data *e = cfgp_iter_next(&it)) {
        ++seen;
        EXPECT_EQ(cfgp_remove(pool.get(), e->ogrp, e->ugrp, e->index), 1);
    }
    EXPECT_EQ(seen, 3000);
    EXPECT_EQ(cfgp_count(pool.get()), 0);
    EXPECT_EQ(cfgp_remove(pool.get(), 1, 1, 1), 0);
}

TEST(CfgPool, TouchMarkAndClean)
{
    auto pool = make_pool();
    put(pool.get(), 2, 0, 0, {5}, CFGDATA_OUTSIDE);
    cfg_data *e = cfgp_touch(pool.get(), 2, 0, 0);
    // Touching turns the element into the user's own pending change, so the outside mark goes when
    // dirty is set.
    EXPECT_EQ(e->flags, CFGDATA_DIRTY);
    // A missing element is created empty, so the caller gets something to fill in.
    cfg_data *created = cfgp_touch(pool.get(), 3, 0, 0);
    EXPECT_EQ(created->dl, 0);
    EXPECT_EQ(cfgp_is_dirty(pool.get()), 1);
    // This creates the element too, but without dirty: a read-only mark is nothing to send.
    cfg_data *ro = cfgp_mark_readonly(pool.get(), 4, 0, 0);
    EXPECT_EQ(ro->flags, CFGDATA_READONLY);
    // Removes the pending marks only; read-only survives.
    cfgp_clean(pool.get());
    EXPECT_EQ(cfgp_is_dirty(pool.get()), 0);
    EXPECT_EQ(cfgp_find(pool.get(), 4, 0, 0)->flags, CFGDATA_READONLY);
}

TEST(CfgPool, SetDataFromThePbx)
{
    LogCapture log;
    auto pool = make_pool();
    put(pool.get(), 7, 1, 2, {1, 2, 3}, CFGDATA_DIRTY | CFGDATA_READONLY);
    const std::uint8_t same[3] = {1, 2, 3};
    // The same bytes again count as success but leave the flags alone, so a pending change stays
    // pending.
    EXPECT_EQ(cfgp_set_data(pool.get(), 7, 1, 2, 3, same), 1);
    EXPECT_EQ(cfgp_find(pool.get(), 7, 1, 2)->flags, CFGDATA_DIRTY | CFGDATA_READONLY);
    // Groups are printed with three digits, the index with four and the length in brackets. Equal
    // data shows the word "unchanged" in place of the bytes.
    EXPECT_NE(captured.find("cfgp_set_data: 007 001 0002 [003] unchanged\n"), std::string::npos);

    captured.clear();
    const std::uint8_t other[3] = {1, 2, 4};
    // Different bytes replace the pending value, so dirty is cleared. Read-only describes the
    // element and not its value, and stays.
    EXPECT_EQ(cfgp_set_data(pool.get(), 7, 1, 2, 3, other), 1);
    EXPECT_EQ(cfgp_find(pool.get(), 7, 1, 2)->flags, CFGDATA_READONLY);
    EXPECT_EQ(bytes(pool.get(), 7, 1, 2), (std::vector<std::uint8_t>{1, 2, 4}));
    // Compares the whole text, so exactly one line was written, with a blank after the last byte.
    EXPECT_EQ(captured, "cfgp_set_data: 007 001 0002 [003] =01 02 04 \n");
}

TEST(CfgPool, SetDataRefusesALengthNoElementHolds)
{
    auto pool = make_pool();
    put(pool.get(), 7, 1, 2, {1});
    std::vector<std::uint8_t> frame(300, 0x55);
    // The length is refused, not cut down: taken modulo 256 it would store 300 - 256 = 44 bytes of
    // a longer block. The old byte must still be there afterwards.
    EXPECT_EQ(cfgp_set_data(pool.get(), 7, 1, 2, 300, frame.data()), 0);
    EXPECT_EQ(bytes(pool.get(), 7, 1, 2), (std::vector<std::uint8_t>{1}));
    // 255 is the largest length accepted.
    EXPECT_EQ(cfgp_set_data(pool.get(), 7, 1, 2, 255, frame.data()), 1);
    EXPECT_EQ(cfgp_find(pool.get(), 7, 1, 2)->dl, 255);
}

TEST(CfgPool, SetDataKeepsCodesOutOfTheLog)
{
    LogCapture log;
    auto pool = make_pool();
    const std::uint8_t code[5] = {'4', '7', '1', '1', 0};
    const int secret_groups[][2] = {{1, 0}, {3, 0}, {17, 0}, {68, 0}};
    for (const auto &g : secret_groups) {
        // Emptied for each group, so that the line of one group cannot satisfy the check for the
        // next.
        captured.clear();
        cfgp_set_data(pool.get(), g[0], g[1], 0, 5, code);
        // 34 37 are the first two digits of the code as hex. The call itself is still logged, only
        // without the bytes.
        EXPECT_EQ(captured.find("34 37"), std::string::npos) << g[0];
        EXPECT_NE(captured.find("cfgp_set_data:"), std::string::npos);
    }
    captured.clear();
    // The counter-check: the same bytes under second group 1 do appear. It proves that the hex
    // dump is on, without which the checks above would pass for nothing, and that the second group
    // counts as well as the first.
    cfgp_set_data(pool.get(), 1, 1, 0, 5, code);
    EXPECT_NE(captured.find("34 37 31 31 00"), std::string::npos);
}

TEST(CfgPool, CopyWithoutFlagsGivesCleanCopiesButKeepsReadOnly)
{
    auto source = make_pool("src");
    auto destination = make_pool("dst");
    put(source.get(), 1, 1, 1, {1}, CFGDATA_DIRTY);
    put(source.get(), 2, 2, 2, {2}, CFGDATA_READONLY | CFGDATA_OUTSIDE);
    cfgdata_set_extra(cfgp_find(source.get(), 1, 1, 1), "x", 1);
    // Only the destination has this element. A copy starts from an empty pool, so it must be gone
    // afterwards.
    put(destination.get(), 9, 9, 9, {9});
    cfgp_copy(destination.get(), source.get(), 0);
    EXPECT_EQ(cfgp_count(destination.get()), 2);
    EXPECT_EQ(cfgp_find(destination.get(), 9, 9, 9), nullptr);
    EXPECT_EQ(cfgp_find(destination.get(), 1, 1, 1)->flags, 0);
    // Extra data travels with the element whether or not the flags do.
    EXPECT_EQ(cfgp_find(destination.get(), 1, 1, 1)->extra_length, 1);
    EXPECT_EQ(cfgp_find(destination.get(), 2, 2, 2)->flags, CFGDATA_READONLY);

    // With flags the three marks arrive exactly as they are in the source, and the destination's
    // earlier state does not matter.
    cfgp_copy(destination.get(), source.get(), 1);
    EXPECT_EQ(cfgp_find(destination.get(), 1, 1, 1)->flags, CFGDATA_DIRTY);
    EXPECT_EQ(cfgp_find(destination.get(), 2, 2, 2)->flags, CFGDATA_READONLY | CFGDATA_OUTSIDE);
}

TEST(CfgPool, CopyHeader)
{
    auto source = make_pool("src");
    auto destination = make_pool("dst");
    source->module_ids[14] = 81;
    source->module_count = 3;
    std::strcpy(source->model_id, "PBX-42");
    source->fw_major = 7;
    source->fw_minor = 9;
    // Both pools are empty, so everything checked below comes from the header and not from
    // elements.
    cfgp_copy_all(destination.get(), source.get(), 0);
    EXPECT_EQ(destination->module_ids[14], 81);
    EXPECT_EQ(destination->module_count, 3);
    EXPECT_STREQ(destination->model_id, "PBX-42");
    EXPECT_EQ(destination->fw_major, 7);
    EXPECT_EQ(destination->fw_minor, 9);
}

TEST(CfgPool, MergeHandsOnlyChangedElements)
{
    auto session = make_pool("session");
    auto local = make_pool("local");
    // What counts as changed is decided by the flags, not by comparing data: dirty and outside
    // both qualify. Element 3 differs, 30 against 31, but has no mark and stays behind.
    put(session.get(), 1, 0, 1, {10}, CFGDATA_DIRTY);
    put(session.get(), 1, 0, 2, {20}, CFGDATA_OUTSIDE | CFGDATA_READONLY);
    put(session.get(), 1, 0, 3, {30});
    put(local.get(), 1, 0, 1, {11});
    put(local.get(), 1, 0, 3, {31});
    put(local.get(), 1, 0, 4, {41});
    session->fw_major = 5;
    // A tiny value, so that the new time is larger without the test having to wait for the clock.
    local->change_time = 1;
    cfgp_merge(local.get(), session.get());
    EXPECT_EQ(bytes(local.get(), 1, 0, 1), (std::vector<std::uint8_t>{10}));
    EXPECT_EQ(cfgp_find(local.get(), 1, 0, 1)->flags, CFGDATA_DIRTY);
    // An outside mark in the session arrives as dirty, because for local it is a change still to
    // be sent. Read-only comes along.
    EXPECT_EQ(cfgp_find(local.get(), 1, 0, 2)->flags, CFGDATA_DIRTY | CFGDATA_READONLY);
    EXPECT_EQ(bytes(local.get(), 1, 0, 3), (std::vector<std::uint8_t>{31}));
    // The session has no element 4. A merge never takes this for a deletion.
    EXPECT_EQ(bytes(local.get(), 1, 0, 4), (std::vector<std::uint8_t>{41}));
    // The changes now belong to local, so the session is left with nothing pending.
    EXPECT_EQ(cfgp_is_dirty(session.get()), 0);
    EXPECT_EQ(cfgp_find(session.get(), 1, 0, 2)->flags, CFGDATA_READONLY);
    EXPECT_EQ(local->fw_major, 5);
    EXPECT_GT(local->change_time, 1u);
}

// No element is marked, so none is handed over, yet the header and the change time are still
// renewed.
TEST(CfgPool, MergeWithoutChangesStillCopiesHeader)
{
    auto session = make_pool("session");
    auto local = make_pool("local");
    put(session.get(), 1, 0, 1, {10});
    put(local.get(), 1, 0, 1, {11});
    session->module_count = 2;
    local->change_time = 1;
    cfgp_merge(local.get(), session.get());
    EXPECT_EQ(bytes(local.get(), 1, 0, 1), (std::vector<std::uint8_t>{11}));
    EXPECT_EQ(local->module_count, 2);
    EXPECT_GT(local->change_time, 1u);
}

TEST(CfgPool, SyncBringsTheMirrorInLine)
{
    // Both runs build their pools anew, because a sync changes the mirror.
    for (int force : {0, 1}) {
        auto local = make_pool("local");
        auto mirror = make_pool("session");
        put(local.get(), 1, 0, 0, {1}); // changed in local
        put(local.get(), 1, 0, 1, {2}); // same in both
        put(local.get(), 1, 0, 2, {3}); // the user changed it in the mirror
        put(local.get(), 1, 0, 3, {});  // empty, missing in the mirror
        put(mirror.get(), 1, 0, 0, {9});
        put(mirror.get(), 1, 0, 1, {2});
        put(mirror.get(), 1, 0, 2, {7}, CFGDATA_DIRTY);
        put(mirror.get(), 5, 5, 5, {5}, CFGDATA_DIRTY); // the user's new element, local lacks it
        put(mirror.get(), 5, 5, 6, {6});                // local lacks it
        // Equal model names are needed here: with different ones the pending element (5,5,5) would
        // be dropped even without force.
        std::strcpy(local->model_id, "M1");
        std::strcpy(mirror->model_id, "M1");
        local->fw_major = 4;
        mirror->module_count = 3;

        cfgp_sync(mirror.get(), local.get(), force);
        EXPECT_EQ(bytes(mirror.get(), 1, 0, 0), (std::vector<std::uint8_t>{1}));
        // The mirror's 9 was replaced by 1, so the element is marked as changed from outside. The
        // next one was equal already and gets no mark.
        EXPECT_EQ(cfgp_find(mirror.get(), 1, 0, 0)->flags, CFGDATA_OUTSIDE);
        EXPECT_EQ(cfgp_find(mirror.get(), 1, 0, 1)->flags, 0);
        if (force) {
            EXPECT_EQ(bytes(mirror.get(), 1, 0, 2), (std::vector<std::uint8_t>{3}));
            // Force overwrites the data but does not clear dirty, so both marks are set.
            EXPECT_EQ(cfgp_find(mirror.get(), 1, 0, 2)->flags, CFGDATA_DIRTY | CFGDATA_OUTSIDE);
        } else {
            EXPECT_EQ(bytes(mirror.get(), 1, 0, 2), (std::vector<std::uint8_t>{7}));
            EXPECT_EQ(cfgp_find(mirror.get(), 1, 0, 2)->flags, CFGDATA_DIRTY);
        }
        // An empty element is created in the mirror without an outside mark: going from missing to
        // empty shows the user no new value.
        ASSERT_NE(cfgp_find(mirror.get(), 1, 0, 3), nullptr);
        EXPECT_EQ(cfgp_find(mirror.get(), 1, 0, 3)->flags, 0);
        EXPECT_EQ(cfgp_find(mirror.get(), 5, 5, 6), nullptr);
        if (force) {
            EXPECT_EQ(cfgp_find(mirror.get(), 5, 5, 5), nullptr);
            // The four elements of local. Without force the pending (5,5,5) comes on top and makes
            // five.
            EXPECT_EQ(cfgp_count(mirror.get()), 4);
        } else {
            // The pending element stays, still dirty, to be sent with the next write.
            ASSERT_NE(cfgp_find(mirror.get(), 5, 5, 5), nullptr);
            EXPECT_EQ(bytes(mirror.get(), 5, 5, 5), (std::vector<std::uint8_t>{5}));
            EXPECT_EQ(cfgp_find(mirror.get(), 5, 5, 5)->flags, CFGDATA_DIRTY);
            EXPECT_EQ(cfgp_count(mirror.get()), 5);
        }
        EXPECT_EQ(mirror->outside_changed, 1);
        EXPECT_STREQ(mirror->model_id, "M1");
        EXPECT_EQ(mirror->fw_major, 4);
        // The mirror keeps its own module count although local has 0, while the firmware number
        // above is taken over.
        EXPECT_EQ(mirror->module_count, 3);

        // The page cycle accepts what it has shown; the user's own change stays dirty.
        EXPECT_EQ(cfgp_accept_outside_changes(mirror.get()), force ? 0 : 1);
        EXPECT_EQ(mirror->outside_changed, 0);
        EXPECT_EQ(cfgp_find(mirror.get(), 1, 0, 0)->flags, 0);
    }
}

TEST(CfgPool, SyncFromAnotherModelDropsPendingElementsTheSourceLacks)
{
    // "local" took a pool of another model (copy or merge): a session's
    // pending element that the new pool lacks would go out with the next
    // write of that session, so it goes; one of the same model stays.
    struct {
        const char *what, *mirror_model;
        int force;
        bool kept;
    } const cases[] = {
        {"same model", "M1", 0, true},
        {"another model", "M2", 0, false},
        {"no model yet", "", 0, false},
        {"same model, forced", "M1", 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto local = make_pool("local");
        auto mirror = make_pool("session");
        std::strcpy(local->model_id, "M1");
        std::strcpy(mirror->model_id, c.mirror_model);
        put(local.get(), 1, 0, 0, {1});
        // The same element in both pools, so the pending one below is the only difference the sync
        // can act on.
        put(mirror.get(), 1, 0, 0, {1});
        put(mirror.get(), 5, 5, 5, {5}, CFGDATA_DIRTY); // pending, local lacks it
        cfgp_sync(mirror.get(), local.get(), c.force);
        EXPECT_EQ(cfgp_find(mirror.get(), 5, 5, 5) != nullptr, c.kept);
        // Nothing else is pending in the mirror, so dirty goes away together with the element.
        EXPECT_EQ(cfgp_is_dirty(mirror.get()), c.kept ? 1 : 0);
        // The mirror takes over the model name in each case, so the next sync compares equal
        // names.
        EXPECT_STREQ(mirror->model_id, "M1");
    }
}

TEST(CfgPool, AccessWithoutCallbackIsRefused)
{
    auto pool = make_pool();
    // Without a callback the answer is no, for reading as well as for changing.
    for (int mode : {0, 1})
        EXPECT_EQ(cfgp_access_allowed(pool.get(), nullptr, mode, 1, 2, 3), 0);
    // Allows only mode 1 on first group 1, so the two calls below show that mode and address reach
    // the callback and its answer comes back.
    pool->access = [](cfg_pool *, user_object *, int mode, int ogrp, int, int) -> int {
        return mode == 1 && ogrp == 1;
    };
    EXPECT_EQ(cfgp_access_allowed(pool.get(), nullptr, 1, 1, 0, 0), 1);
    EXPECT_EQ(cfgp_access_allowed(pool.get(), nullptr, 0, 1, 0, 0), 0);
}

TEST(CfgPool, ResetAndHeaderTexts)
{
    auto pool = make_pool();
    put(pool.get(), 1, 1, 1, {1});
    variables_set(pool->pbx_features, "pb2", "1");
    variables_set(pool->page_state, "ignore_label", "1");
    cfgp_set_error(pool.get(), "pbx_ports", 12);
    cfgp_set_remote_number(pool.get(), "0301234");
    // Replaces the first number; the reset further down leaves an empty text, not a null pointer.
    cfgp_set_remote_number(pool.get(), "99");
    cfgp_set_origin_name(pool.get(), "a.jxf");
    cfgp_set_sync_source(pool.get(), "local");
    // Null removes the link to the source pool.
    cfgp_set_sync_source(pool.get(), nullptr);
    EXPECT_STREQ(cfgp_remote_number(pool.get()), "99");
    EXPECT_STREQ(cfgp_origin_name(pool.get()), "a.jxf");
    EXPECT_EQ(pool->sync_source, nullptr);
    EXPECT_EQ(pool->ok, 0);
    EXPECT_STREQ(pool->error_origin, "pbx_ports");
    pool->loaded = 1;
    pool->locked = 1;
    // Forgets what belongs to the loaded configuration: elements, features, error, remote number
    // and the loaded and locked marks. The page state and the origin name are kept.
    cfgp_reset(pool.get());
    EXPECT_EQ(cfgp_count(pool.get()), 0);
    EXPECT_EQ(variables_get(pool->pbx_features, "pb2"), nullptr);
    EXPECT_STREQ(variables_get(pool->page_state, "ignore_label"), "1");
    EXPECT_EQ(pool->ok, 1);
    EXPECT_STREQ(pool->error_origin, "");
    EXPECT_EQ(pool->error_position, 0);
    EXPECT_EQ(pool->loaded, 0);
    EXPECT_EQ(pool->locked, 0);
    EXPECT_STREQ(cfgp_remote_number(pool.get()), "");
    EXPECT_STREQ(cfgp_origin_name(pool.get()), "a.jxf");
}

} // namespace

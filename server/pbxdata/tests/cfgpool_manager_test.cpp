// Tests the table of pools: add, find, remove, sync, copy and merge (addresses are plain test data).
#include "server/pbxdata/cfgpool_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{

// Releases the table when the fixture goes away, also after a failed assertion. The tests free no
// pool themselves.
struct ManagerDeleter {
    void operator()(cfgpool_manager *m) const { cfgpool_manager_free(m); }
};

class PoolTable : public ::testing::Test
{
  protected:
    std::unique_ptr<cfgpool_manager, ManagerDeleter> table{cfgpool_manager_new()};

    cfg_pool *add(const char *name, const char *owner = "tovik")
    {
        return cfgpool_manager_add(table.get(), name, owner, 0, 1);
    }
};

// The flags are set before the insert, because e belongs to the pool afterwards and is not touched
// here again.
void put(cfg_pool *pool, int o, int u, int i, std::uint8_t value, int flags = 0)
{
    cfg_data *e = cfgdata_new(o, u, i, 1, &value, 0);
    e->flags = static_cast<std::uint8_t>(flags);
    cfgp_insert(pool, e);
}

// Gives -1 for a missing element and for an empty one alike. A test that must tell them apart asks
// cfgp_find.
int value_of(cfg_pool *pool, int o, int u, int i)
{
    const cfg_data *e = cfgp_find(pool, o, u, i);
    return e && e->dl ? cfgdata_bytes(e)[0] : -1;
}

// The recompute after a move between pools starts from fresh knowledge.
void mark_knowledge(cfg_pool *pool)
{
    variables_set(pool->pbx_features, "stale", "1");
}

// Means something only after mark_knowledge on the same pool: without the marker the lookup gives
// null and every pool would look recomputed.
bool recomputed(cfg_pool *pool)
{
    return variables_get(pool->pbx_features, "stale") == nullptr;
}

TEST_F(PoolTable, AddFindRemove)
{
    cfg_pool *local = cfgpool_manager_add(table.get(), "local", "admin", 0, 0);
    EXPECT_STREQ(local->owner, "admin");
    EXPECT_EQ(cfgpool_manager_find(table.get(), "local"), local);
    EXPECT_EQ(cfgpool_manager_find(table.get(), "Local"), nullptr);
    // Names need not be unique. A second pool of the same name is a separate object, hidden behind
    // the first until that one is removed.
    cfg_pool *twin = add("local");
    EXPECT_NE(twin, local);
    EXPECT_EQ(cfgpool_manager_find(table.get(), "local"), local); // the first one added
    // Takes out one pool only, the first match, so the same name now leads to twin.
    cfgpool_manager_remove(table.get(), "local");
    EXPECT_EQ(cfgpool_manager_find(table.get(), "local"), twin);
    // An unknown name is ignored.
    cfgpool_manager_remove(table.get(), "none");
    EXPECT_STREQ(cfg_pool_descriptor()->type_name, "cfg_pool");
}

TEST_F(PoolTable, SyncReachesEveryMirrorButNoChain)
{
    cfg_pool *local = add("local");
    cfg_pool *s1 = add("s1");
    cfg_pool *s2 = add("s2");
    cfg_pool *chained = add("chained");
    cfg_pool *other = add("other");
    cfgp_set_sync_source(s1, "local");
    cfgp_set_sync_source(s2, "local");
    // A mirror of a mirror: it names s1, so a sync of "local" must not reach it.
    cfgp_set_sync_source(chained, "s1");
    cfgp_set_sync_source(local, "local"); // the named pool itself is skipped
    put(local, 1, 0, 0, 5);
    put(s2, 1, 0, 0, 9, CFGDATA_DIRTY);
    for (cfg_pool *p : {s1, s2, chained, other, local})
        mark_knowledge(p);

    // An unknown source name gives 0, and no mirror is recomputed.
    EXPECT_EQ(cfgpool_manager_sync(table.get(), "nobody", 1, 0), 0);
    EXPECT_FALSE(recomputed(s1));

    // The last argument is the force switch. The result 1 says that the named pool was found, not
    // that something changed.
    EXPECT_EQ(cfgpool_manager_sync(table.get(), "local", 1, 0), 1);
    EXPECT_EQ(value_of(s1, 1, 0, 0), 5);
    // The element was missing in s1 and came from the source, hence the outside mark.
    EXPECT_EQ(cfgp_find(s1, 1, 0, 0)->flags, CFGDATA_OUTSIDE);
    EXPECT_EQ(value_of(s2, 1, 0, 0), 9); // a pending change wins without force
    EXPECT_TRUE(recomputed(s1));
    EXPECT_TRUE(recomputed(s2));
    // One call goes one level deep, although s1 itself has just changed.
    EXPECT_EQ(cfgp_count(chained), 0);
    EXPECT_FALSE(recomputed(chained));
    EXPECT_FALSE(recomputed(other));
    EXPECT_FALSE(recomputed(local));
    EXPECT_EQ(cfgp_count(local), 1);

    // With force the pending 9 in s2 gives way to the 5 from local.
    EXPECT_EQ(cfgpool_manager_sync(table.get(), "local", 0, 1), 1);
    EXPECT_EQ(value_of(s2, 1, 0, 0), 5);

    // A pool with no mirrors: nothing changes.
    EXPECT_EQ(cfgpool_manager_sync(table.get(), "other", 1, 1), 1);
    EXPECT_EQ(value_of(s1, 1, 0, 0), 5);
}

TEST_F(PoolTable, MirrorOfARemovedPoolIsLeftAlone)
{
    add("gone");
    cfg_pool *mirror = add("mirror");
    put(mirror, 1, 1, 1, 1);
    cfgp_set_sync_source(mirror, "gone");
    cfgpool_manager_remove(table.get(), "gone");
    // The missing source is noticed before a mirror is touched. Force is on here, so syncing
    // against nothing would otherwise cost the mirror its element.
    EXPECT_EQ(cfgpool_manager_sync(table.get(), "gone", 1, 1), 0);
    EXPECT_EQ(value_of(mirror, 1, 1, 1), 1);
}

TEST_F(PoolTable, CopySessionIntoLocal)
{
    cfg_pool *local = cfgpool_manager_add(table.get(), "local", "admin", 0, 0);
    cfg_pool *session = add("0123456789abcdef0123456789abcdef");
    put(session, 1, 0, 0, 7, CFGDATA_DIRTY);
    put(session, 2, 0, 0, 8, CFGDATA_READONLY | CFGDATA_OUTSIDE);
    // Exists only in local, to show that a copy replaces the content and does not add to it.
    put(local, 3, 0, 0, 9);
    std::strcpy(session->model_id, "XT");
    session->module_count = 2;
    mark_knowledge(local);

    // With these arguments the dirty and outside marks are dropped, read-only is kept, and the
    // session becomes a mirror of local.
    EXPECT_EQ(cfgpool_manager_copy(table.get(), session->name, "local", 0, 1), 1);
    // The copy replaces the content; the recompute then adds the elements
    // the PBX owns.
    EXPECT_EQ(cfgp_find(local, 3, 0, 0), nullptr);
    ASSERT_NE(cfgp_find(local, 19, 0, 0), nullptr);
    // Masked, because only the read-only bit matters for an element added by the recompute.
    EXPECT_EQ(cfgp_find(local, 19, 0, 0)->flags & CFGDATA_READONLY, CFGDATA_READONLY);
    EXPECT_EQ(value_of(local, 1, 0, 0), 7);
    EXPECT_EQ(cfgp_find(local, 1, 0, 0)->flags, 0);
    EXPECT_EQ(cfgp_find(local, 2, 0, 0)->flags, CFGDATA_READONLY);
    EXPECT_EQ(local->loaded, 1);
    EXPECT_STREQ(local->model_id, "XT");
    EXPECT_EQ(local->module_count, 2);
    EXPECT_EQ(local->sync_source, nullptr);
    EXPECT_STREQ(session->sync_source, "local");
    EXPECT_TRUE(recomputed(local));

    // The way back, from local to the session: the link made by the first copy stays as it was.
    EXPECT_EQ(cfgpool_manager_copy(table.get(), "local", session->name, 1, 0), 1);
    EXPECT_STREQ(session->sync_source, "local");
    // Either name may be the missing one; both calls give 0.
    EXPECT_EQ(cfgpool_manager_copy(table.get(), "local", "missing", 1, 1), 0);
    EXPECT_EQ(cfgpool_manager_copy(table.get(), "missing", "local", 1, 1), 0);
}

TEST_F(PoolTable, MergeSessionIntoLocal)
{
    cfg_pool *local = cfgpool_manager_add(table.get(), "local", "admin", 0, 0);
    cfg_pool *session = add("s");
    put(local, 1, 0, 0, 1);
    put(local, 1, 0, 1, 1);
    // Only this element is marked as changed. The next one also differs from local, 3 against 1,
    // but carries no mark and must not be handed over.
    put(session, 1, 0, 0, 2, CFGDATA_DIRTY);
    put(session, 1, 0, 1, 3);

    // A merge that fails must leave the session as it was. If the dirty flag were cleared here,
    // the pending change would never reach a later merge.
    EXPECT_EQ(cfgpool_manager_merge(table.get(), "s", "missing"), 0);
    EXPECT_EQ(cfgp_find(session, 1, 0, 0)->flags, CFGDATA_DIRTY);
    EXPECT_EQ(session->sync_source, nullptr);

    mark_knowledge(local);
    EXPECT_EQ(cfgpool_manager_merge(table.get(), "s", "local"), 1);
    EXPECT_EQ(value_of(local, 1, 0, 0), 2);
    // The change is still pending in local, so the mark moves there with the data and is cleared
    // in the session.
    EXPECT_EQ(cfgp_find(local, 1, 0, 0)->flags, CFGDATA_DIRTY);
    EXPECT_EQ(value_of(local, 1, 0, 1), 1);
    EXPECT_EQ(cfgp_find(session, 1, 0, 0)->flags, 0);
    EXPECT_STREQ(session->sync_source, "local");
    EXPECT_TRUE(recomputed(local));

    // The pool job then synchronises the mirrors of the target.
    EXPECT_EQ(cfgpool_manager_sync(table.get(), "local", 1, 0), 1);
    // The session's own 3 was not marked, so as a mirror it now takes the 1 from local and gets
    // the outside mark.
    EXPECT_EQ(value_of(session, 1, 0, 1), 1);
    EXPECT_EQ(cfgp_find(session, 1, 0, 1)->flags, CFGDATA_OUTSIDE);
}

} // namespace

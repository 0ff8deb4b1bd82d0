// Tests memory transactions: rollback frees, commit keeps.
#include "server/platform/jx_mem.h"
#include "server/platform/jx_memtxn.h"

#include <gtest/gtest.h>

namespace
{

// Runs a transaction with block tracking off and then on, using the count of tracked blocks to
// tell whether rollback freed and commit kept its allocations. The same transaction object is
// begun again after its rollback.
TEST(MemTxn, RollbackFreesAndCommitKeepsInBothModes)
{
    for (bool tracking : {false, true}) {
        jx_mem_set_tracking(true);
        std::size_t base = jx_mem_tracked_blocks();
        jx_mem_set_tracking(tracking);

        jx_mem_txn txn;
        jx_mem_txn_begin(&txn);
        for (int i = 0; i < 20; ++i)
            jx_mem_txn_alloc(&txn, 100);
        jx_mem_txn_rollback(&txn);
        EXPECT_EQ(jx_mem_tracked_blocks(), base) << tracking;

        jx_mem_txn_begin(&txn);
        void *kept = jx_mem_txn_alloc(&txn, 10);
        jx_mem_txn_commit(&txn);
        // The kept block shows in the count only if tracking was on when it was allocated.
        EXPECT_EQ(jx_mem_tracked_blocks(), base + (tracking ? 1 : 0)) << tracking;
        jx_mem_txn_rollback(&txn); // nothing left in the transaction
        jx_free(kept);
        EXPECT_EQ(jx_mem_tracked_blocks(), base);
    }
    jx_mem_set_tracking(false);
}

} // namespace

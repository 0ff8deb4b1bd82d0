// Tests the list-model base through its subclasses: index, fixed counts,
// one shared class record.
#include "server/pbxpages/components/pbx_list_model.h"

#include "server/pbxpages/components/batch_dial_models.h"
#include "server/pbxpages/components/eib_models.h"
#include "server/pbxpages/components/tests/list_model_fixture.h"

namespace
{

using PbxListModel = ListModelTest;

// The index starts with a null model and 7 for row and column, so a field the call leaves alone
// shows up. Row 600 and the pair -1, -3 lie outside the 16 by 6 cells of this model and are still
// stored with result 1: making an index checks no range, so code that reads cells must do that.
TEST_F(PbxListModel, IndexCarriesAnyRowAndColumn)
{
    mvc_model *m = keep(eib_actor_model_new(nullptr, pool_));
    const int cases[][2] = {{0, 0}, {15, 5}, {600, 9}, {-1, -3}};
    for (const auto &c : cases) {
        mvc_index index{nullptr, 7, 7};
        EXPECT_EQ(mvc_model_index(m, &index, c[0], c[1]), 1);
        EXPECT_EQ(index.model, m);
        EXPECT_EQ(index.row, c[0]);
        EXPECT_EQ(index.column, c[1]);
    }
}

TEST_F(PbxListModel, FixedCountsWhateverThePoolHolds)
{
    // Both groups get an element before the models are built, so counts taken from the pool would
    // differ from 16 and 10.
    put(79, 0, 3, std::vector<std::uint8_t>(35, 1));
    put_text(88, 0, 2, "Alarm");
    mvc_model *actors = keep(eib_actor_model_new(nullptr, pool_));
    mvc_model *messages = keep(message_number_model_new(nullptr, pool_));
    EXPECT_EQ(mvc_model_row_count(actors), 16);
    EXPECT_EQ(mvc_model_column_count(actors), 6);
    EXPECT_EQ(mvc_model_row_count(messages), 10);
    EXPECT_EQ(mvc_model_column_count(messages), 1);
}

TEST_F(PbxListModel, InstancesShareOneClassRecordDerivedFromTheBase)
{
    // The last argument differs on purpose, 0 and 1, so the shared class and meta records cannot
    // depend on it.
    mvc_model *a = keep(eib_scene_model_new(nullptr, pool_, 0));
    mvc_model *b = keep(eib_scene_model_new(nullptr, pool_, 1));
    EXPECT_EQ(a->base.base.class_rec, b->base.base.class_rec);
    EXPECT_EQ(a->base.base.class_rec->parent, &pbx_list_model_class_record.base);
    EXPECT_EQ(pbx_list_model_class_record.base.parent, &mvc_model_class_record.base);
    EXPECT_EQ(a->base.meta, b->base.meta);
    EXPECT_NE(s_object_find_slot(&a->base, "add_entry"), nullptr);
}

} // namespace

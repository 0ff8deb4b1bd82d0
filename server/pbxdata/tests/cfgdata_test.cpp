// Tests one configuration element: data, extra data, copies and key hashing (addresses are plain test data).
#include "server/pbxdata/cfgdata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

// The copy is dl bytes long, so a terminator that was stored is part of it. It is a copy, so it
// stays valid after the element is changed or freed.
std::vector<std::uint8_t> bytes_of(const cfg_data *e)
{
    const std::uint8_t *p = cfgdata_bytes(e);
    return std::vector<std::uint8_t>(p, p + e->dl);
}

TEST(CfgData, SetDataKeepsShortDataInsideAndLongOnTheHeap)
{
    // dl counts the terminator: 3 bytes plus one give 4, which still fit inside, while 4 plus one
    // give 5 and move to the heap. Empty data gets no terminator, so dl stays 0, and 254 plus one
    // reaches 255, the largest length tried here.
    struct {
        int length;
        int terminator;
        int dl;
        bool inside;
    } cases[] = {
        {3, 1, 4, true}, {4, 1, 5, false},     {4, 0, 4, true},
        {0, 1, 0, true}, {254, 1, 255, false}, {255, 0, 255, false},
    };
    std::uint8_t source[255];
    // The values run from 1 to 255, so no source byte is 0 and a 0 found behind the data cannot
    // have been copied from here.
    for (int i = 0; i < 255; ++i)
        source[i] = static_cast<std::uint8_t>(i + 1);
    for (const auto &c : cases) {
        cfg_data *e = cfgdata_new(1, 2, 3, c.length, source, c.terminator);
        ASSERT_EQ(e->dl, c.dl) << c.length;
        EXPECT_EQ(cfgdata_bytes(e) == e->inline_data, c.inside) << c.length;
        if (c.length > 0) {
            EXPECT_EQ(0, std::memcmp(cfgdata_bytes(e), source, static_cast<std::size_t>(c.length)));
            if (c.terminator) {
                EXPECT_EQ(cfgdata_bytes(e)[c.length], 0);
            }
        }
        EXPECT_EQ(e->flags, 0);
        cfgdata_free(e);
    }
}

TEST(CfgData, SetDataFromItsOwnBytes)
{
    const std::uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    cfg_data *e = cfgdata_new(1, 0, 0, 6, data, 0);
    // The source is the element's own storage. Six bytes lie on the heap and the new 3 + 1 = 4 fit
    // inside, so the bytes must be taken over before the old block is given up.
    cfgdata_set_data(e, cfgdata_bytes(e), 3, 1);
    EXPECT_EQ(bytes_of(e), (std::vector<std::uint8_t>{1, 2, 3, 0}));
    // A null source with a length of 3 empties the element instead of leaving three undefined
    // bytes.
    cfgdata_set_data(e, nullptr, 3, 0);
    EXPECT_EQ(e->dl, 0);
    cfgdata_free(e);
}

TEST(CfgData, CopyTakesDataAndExtraAndOnlySetsReadOnly)
{
    const std::uint8_t data[7] = {9, 8, 7, 6, 5, 4, 3};
    cfg_data *source = cfgdata_new(5, 6, 7, 7, data, 0);
    cfgdata_set_extra(source, "abc", 3);
    // Dirty is set only to show that it does not travel with the copy.
    source->flags = CFGDATA_READONLY | CFGDATA_DIRTY;
    cfg_data *destination = cfgdata_new(5, 6, 7, 0, nullptr, 0);
    destination->flags = CFGDATA_OUTSIDE;
    cfgdata_copy(destination, source);
    EXPECT_EQ(bytes_of(destination), bytes_of(source));
    ASSERT_EQ(destination->extra_length, 3);
    EXPECT_EQ(0, std::memcmp(destination->extra, "abc", 3));
    // The destination keeps its own outside mark and gains read-only from the source.
    EXPECT_EQ(destination->flags, CFGDATA_OUTSIDE | CFGDATA_READONLY);

    // A source without extra text removes the destination's; read-only is never cleared.
    cfg_data *plain = cfgdata_new(5, 6, 7, 1, data, 0);
    cfgdata_copy(destination, plain);
    EXPECT_EQ(destination->extra, nullptr);
    EXPECT_EQ(destination->extra_length, 0);
    EXPECT_TRUE(destination->flags & CFGDATA_READONLY);
    cfgdata_free(plain);
    cfgdata_free(source);
    cfgdata_free(destination);
}

TEST(CfgData, ExtraLengthIsTakenModulo256)
{
    char text[300];
    std::memset(text, 'x', sizeof text);
    cfg_data *e = cfgdata_new(1, 1, 1, 0, nullptr, 0);
    // 258 - 256 leaves 2 bytes. The next call passes 256, which leaves 0 and removes the text
    // altogether.
    cfgdata_set_extra(e, text, 258);
    EXPECT_EQ(e->extra_length, 2);
    cfgdata_set_extra(e, text, 256);
    EXPECT_EQ(e->extra, nullptr);
    cfgdata_set_extra(e, text, 5);
    // The source begins one byte into the text being replaced, so the old text must stay readable
    // until the three bytes are taken.
    cfgdata_set_extra(e, e->extra + 1, 3); // from its own text
    EXPECT_EQ(e->extra_length, 3);
    cfgdata_free(e);
}

TEST(CfgData, DescriptorComparesAndHashesByKey)
{
    const class_descriptor *d = cfg_data_descriptor();
    EXPECT_STREQ(d->type_name, "cfg_data");
    cfg_data *a = cfgdata_new(0x12, 0x34, 0x5678, 0, nullptr, 0);
    // Same address as a but with data, to show that content plays no part in comparing or hashing.
    cfg_data *b = cfgdata_new(0x12, 0x34, 0x5678, 1, "z", 0);
    cfg_data *c = cfgdata_new(0x12, 0x35, 0x5678, 0, nullptr, 0);
    EXPECT_EQ(d->compare(a, b), 0);
    EXPECT_NE(d->compare(a, c), 0);
    // The first group fills the lowest byte, the second the next one and the index the upper 16
    // bits: 0x12 + (0x34 << 8) + (0x5678 << 16).
    EXPECT_EQ(d->hash(a), 0x56783412u);
    EXPECT_EQ(d->hash(a) % 1571, d->hash(b) % 1571);
    cfgdata_free(a);
    cfgdata_free(b);
    cfgdata_free(c);
}

} // namespace

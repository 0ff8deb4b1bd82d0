// The device-server list in a temporary variable directory.
#include "server/records/ethbridge_list.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "server/settings/tests/settings_fixture.h"

namespace
{

// Runs the device-server list through add, load, save and removal, and compares the outcome as one
// text built by describe. The fixture holds one list, head, and tests that check persistence load
// a second list from the saved file, so they see what reached the disk and not what stayed in
// memory.
class EthbridgeListTest : public SettingsTest
{
  protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        // Makes load and save work on the same ethbridge.ini that write and file touch directly.
        set_config("jxsock:var-dir", dir.c_str());
    }
    void write(const std::string &text) { std::ofstream(dir / "ethbridge.ini") << text; }
    std::string file() { return read_file(dir / "ethbridge.ini"); }
    ethbridge_list head;
};

std::string describe(ethbridge_list &head)
{
    std::string out;
    for (const ethbridge_entry &e : head.entries)
        out += e.name + "|" + e.address + "|" + std::to_string(e.port) + ";";
    return out;
}

TEST_F(EthbridgeListTest, LoadSkipsEntriesWithoutNameAndSaveRenumbers)
{
    // Entry 1 has no name line and entry 2 no port. Loading therefore drops entry 1 and gives
    // entry 2 port 0. After the save, the old entry 2 is stored as number 1 and the count falls to
    // 2.
    write("count=\"3\"\neb0_name=\"a\"\neb0_ip=\"10.0.0.1\"\neb0_port=\"10001\"\n"
          "eb1_ip=\"10.0.0.2\"\neb2_name=\"c\"\neb2_ip=\"10.0.0.3\"\n");
    ethbridge_list_load(&head);
    EXPECT_EQ(describe(head), "a|10.0.0.1|10001;c|10.0.0.3|0;");
    ASSERT_EQ(ethbridge_list_save(&head), 1);
    ethbridge_list reread;
    ethbridge_list_load(&reread);
    EXPECT_EQ(describe(reread), "a|10.0.0.1|10001;c|10.0.0.3|0;");
    EXPECT_NE(file().find("count=\"2\""), std::string::npos);
    EXPECT_EQ(file().find("eb2_"), std::string::npos);
}

TEST_F(EthbridgeListTest, AddMergesByExactAddress)
{
    struct {
        const char *name;
        const char *address;
        int port;
        const char *after;
    } steps[] = {
        {"dev", "10.0.0.5", 0, "dev|10.0.0.5|0;"},
        {nullptr, "10.0.0.5", 10001, "dev|10.0.0.5|10001;"},
        {"renamed", "10.0.0.5", 0, "renamed|10.0.0.5|10001;"},
        {nullptr, "010.0.0.5", 0, "renamed|10.0.0.5|10001;|010.0.0.5|0;"},
        {"", "10.0.0.5", 0, "|10.0.0.5|10001;|010.0.0.5|0;"},
        {"q\"u\not\x01"
         "e",
         " 10.0.0.5", 7, "|10.0.0.5|10001;|010.0.0.5|0;quote| 10.0.0.5|7;"},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(ethbridge_list_add(&head, s.name, s.address, s.port), 1);
        EXPECT_EQ(describe(head), s.after) << s.address;
    }
    // Cleaned names survive the file.
    ASSERT_EQ(ethbridge_list_save(&head), 1);
    ethbridge_list reread;
    ethbridge_list_load(&reread);
    // Two entries have empty names here and must still come back, unlike an entry whose name line
    // is absent.
    EXPECT_EQ(describe(reread), describe(head));
}

TEST_F(EthbridgeListTest, LongTextsAreCutAndTheListIsBounded)
{
    ethbridge_list_add(&head, std::string(80, 'n').c_str(), std::string(50, '1').c_str(), 1);
    EXPECT_EQ(head.entries.front().name.size(), 63u);
    EXPECT_EQ(head.entries.front().address.size(), 39u);
    // Without this the long entry would hold a place and the last add of the loop would fail.
    ethbridge_list_clear(&head);
    for (std::size_t i = 0; i < kEthbridgeListMax; ++i)
        EXPECT_EQ(ethbridge_list_add(&head, "x", std::to_string(i).c_str(), 0), 1);
    EXPECT_EQ(ethbridge_list_add(&head, "x", "one more", 0), 0);
    // Address "3" is already listed, so this add renames that entry and succeeds although the list
    // is full.
    EXPECT_EQ(ethbridge_list_add(&head, "y", "3", 0), 1);
    EXPECT_EQ(head.entries.size(), kEthbridgeListMax);
}

TEST_F(EthbridgeListTest, PositionsAndEmptyFiles)
{
    ethbridge_list_load(&head);
    EXPECT_TRUE(head.entries.empty());
    for (const char *a : {"a", "b", "c"})
        ethbridge_list_add(&head, a, a, 0);
    EXPECT_EQ(ethbridge_list_remove_nth(&head, 5), 0);
    EXPECT_EQ(ethbridge_list_remove_nth(&head, -1), 0);
    EXPECT_EQ(ethbridge_list_nth(&head, 3), nullptr);
    // Removing "b" closes the gap, so "c" moves from position 2 to position 1.
    EXPECT_EQ(ethbridge_list_remove_nth(&head, 1), 1);
    EXPECT_EQ(describe(head), "a|a|0;c|c|0;");
    EXPECT_EQ(ethbridge_list_nth(&head, 1)->address, "c");
    ethbridge_list_clear(&head);
    ASSERT_EQ(ethbridge_list_save(&head), 1);
    EXPECT_EQ(file(), "count=\"0\"\n");
}

} // namespace

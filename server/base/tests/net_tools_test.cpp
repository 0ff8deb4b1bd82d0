// Tests the list of IPv4 interfaces against what the kernel reports.
#include "server/base/net_tools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace
{

std::string dotted(const unsigned char *bytes)
{
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, bytes, text, sizeof text);
    return text;
}

// "name address netmask" of every IPv4 interface, as the kernel reports them
// through getifaddrs.
std::multiset<std::string> kernel_interfaces(bool include_loopback)
{
    // A multiset compares without regard to order but still counts duplicates, so an entry listed
    // twice or left out shows as a difference.
    std::multiset<std::string> out;
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0)
        return out;
    for (ifaddrs *i = all; i; i = i->ifa_next) {
        // getifaddrs may give an entry a null ifa_addr, so that is tested before the family is
        // read. An interface's IPv6 or link-layer addresses come as entries of their own and are
        // passed over here.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask)
            continue;
        if (!include_loopback && std::strcmp(i->ifa_name, "lo") == 0)
            continue;
        // sin_addr is kept in network byte order, so its bytes in memory are already in dotted
        // order.
        auto addr =
            reinterpret_cast<const unsigned char *>(&reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr);
        auto mask = reinterpret_cast<const unsigned char *>(
            &reinterpret_cast<sockaddr_in *>(i->ifa_netmask)->sin_addr);
        out.insert(std::string(i->ifa_name) + " " + dotted(addr) + " " + dotted(mask));
    }
    freeifaddrs(all);
    return out;
}

// Builds the same "name address netmask" text as kernel_interfaces, so the two sets compare
// directly; a null list gives an empty set.
std::multiset<std::string> listed(const net_interface *list)
{
    std::multiset<std::string> out;
    for (const net_interface *i = list; i; i = i->next)
        out.insert(std::string(i->name) + " " + dotted(i->address) + " " + dotted(i->netmask));
    return out;
}

// The hardware address as /sys/class/net shows it ("aa:bb:..."), for the
// device under an alias label ("eth0:1" is eth0).
std::string sys_hw_address(const std::string &name)
{
    // Without a colon, find gives npos and substr keeps the whole name. If the file cannot be
    // opened, the result stays empty.
    std::ifstream in("/sys/class/net/" + name.substr(0, name.find(':')) + "/address");
    std::string text;
    std::getline(in, text);
    return text;
}

std::string hex6(const unsigned char *bytes)
{
    // Six pairs of digits and five colons make 17 characters, plus the terminator.
    char text[18];
    std::snprintf(text, sizeof text, "%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", bytes[0], bytes[1], bytes[2], bytes[3],
                  bytes[4], bytes[5]);
    return text;
}

} // namespace

TEST(NetInterfaceList, MatchesWhatTheKernelReports)
{
    for (int loopback : {0, 1}) {
        SCOPED_TRACE(loopback ? "with loopback" : "without loopback");
        net_interface *list = net_interface_list(loopback);
        EXPECT_EQ(listed(list), kernel_interfaces(loopback));
        for (const net_interface *i = list; i; i = i->next) {
            SCOPED_TRACE(i->name);
            EXPECT_EQ(i->hw_address_length, 6);
            std::string sys = sys_hw_address(i->name);
            // Shorter text, such as the empty string of an unreadable file, has no six bytes to
            // compare; of a longer address only the first six count.
            if (sys.size() >= 17) {
                EXPECT_EQ(hex6(i->hw_address), sys.substr(0, 17));
            }
        }
        net_interface_list_free(list);
    }
}

TEST(NetInterfaceList, LoopbackOnlyWhenAsked)
{
    net_interface *with = net_interface_list_get(1);
    net_interface *without = net_interface_list_get(0);
    ASSERT_NE(with, nullptr); // every Linux host has "lo" with 127.0.0.1
    std::multiset<std::string> expected = listed(with);
    // rfind from position 0 matches only a prefix, and the space ends the name, so "lo:1" would
    // stay. erase returns the next element, so each turn advances once.
    for (auto it = expected.begin(); it != expected.end();)
        it = it->rfind("lo ", 0) == 0 ? expected.erase(it) : std::next(it);
    EXPECT_EQ(listed(without), expected);
    // Exactly one entry may have been erased above, so this expects a single IPv4 address under
    // "lo".
    EXPECT_EQ(expected.size() + 1, listed(with).size());
    // The system reports interfaces in index order; the list is reversed, so
    // "lo" (index 1) comes last.
    unsigned previous = ~0u;
    for (const net_interface *i = with; i; i = i->next) {
        std::string device(i->name);
        unsigned index = if_nametoindex(device.substr(0, device.find(':')).c_str());
        // Equal indexes are allowed, because an interface with several addresses, or with alias
        // labels, gives several entries of one index.
        EXPECT_LE(index, previous) << i->name;
        previous = index;
    }
    net_interface_list_free(with);
    net_interface_list_free(without);
}

TEST(NetInterfaceList, PrintAllListsEveryInterfaceButLoopback)
{
    testing::internal::CaptureStdout();
    net_interface_print_all();
    std::string printed = testing::internal::GetCapturedStdout();

    std::string expected;
    net_interface *list = net_interface_list(0);
    // The expected text follows list order, so the order of the printed lines is checked as well.
    for (const net_interface *i = list; i; i = i->next) {
        const unsigned char *a = i->address, *m = i->netmask;
        char line[256];
        std::snprintf(line, sizeof line, "%s IP: %i.%i.%i.%i NM: %i.%i.%i.%i HW: %s\n", i->name, a[0], a[1],
                      a[2], a[3], m[0], m[1], m[2], m[3], hex6(i->hw_address).c_str());
        expected += line;
    }
    net_interface_list_free(list);
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(printed.find("lo IP:"), std::string::npos);
}

TEST(NetInterfaceAdd, PrependsBoundedCopies)
{
    // Longer than the 14 bytes an entry keeps, and without zeros, so a byte copied too many can be
    // seen.
    const unsigned char hw[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    const unsigned char addr[4] = {192, 168, 1, 7}, mask[4] = {255, 255, 255, 0};
    std::string long_name(200, 'x');

    // Each call returns the new head, which must replace the old one; the entries are therefore
    // checked below in reverse order of adding.
    net_interface *list = net_interface_add(nullptr, "eth0", hw, 6, addr, mask);
    list = net_interface_add(list, long_name.c_str(), hw, 20, addr, mask);
    list = net_interface_add(list, nullptr, nullptr, 0, nullptr, nullptr);

    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->name, "");
    EXPECT_EQ(list->hw_address_length, 0);

    const net_interface *second = list->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::string(second->name), std::string(127, 'x'));
    EXPECT_EQ(second->hw_address_length, 14);
    EXPECT_EQ(std::memcmp(second->hw_address, hw, 14), 0);

    const net_interface *first = second->next;
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "eth0");
    EXPECT_EQ(first->hw_address_length, 6);
    // hw[6] is 7, so copying past the given length of 6 would show here.
    EXPECT_EQ(first->hw_address[6], 0); // only the given bytes are copied
    EXPECT_EQ(dotted(first->address), "192.168.1.7");
    EXPECT_EQ(dotted(first->netmask), "255.255.255.0");
    EXPECT_EQ(first->next, nullptr);
    net_interface_list_free(list);
    net_interface_list_free(nullptr);
}

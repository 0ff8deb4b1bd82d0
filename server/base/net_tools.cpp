/*
 * Asks the kernel over a throwaway socket for the host's IPv4 interfaces and returns them as a
 * singly linked list that the caller owns. The listing first fetches the whole interface table,
 * then queries each record for its hardware address and netmask and puts a new element in front of
 * the list. Printing builds such a list without the loopback and frees it again. No state is kept
 * between calls, so each listing shows the interfaces as they are at that moment.
 */
#include "server/base/net_tools.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/platform/jx_mem.h"

namespace
{

constexpr int hw_length = 6;
constexpr std::size_t first_size = 640;
constexpr std::size_t grow_size = 320;
// No host has this many interfaces; a kernel that keeps filling every buffer
// must not make us grow forever.
constexpr std::size_t max_size = 1 << 22;

// Closes the socket on every way out of the listing, the early returns included; a negative
// descriptor is left alone.
struct socket_guard {
    int fd;
    ~socket_guard()
    {
        if (fd >= 0)
            close(fd);
    }
};

// The interface configuration, complete: the answer must leave room for
// another record, else it may have been cut and is asked again in a larger
// buffer.  false on failure.
bool query_config(int fd, std::vector<char> &buffer, int &length)
{
    std::size_t size = first_size;
    bool succeeded = false;
    for (;;) {
        buffer.assign(size, 0);
        ifconf conf{};
        conf.ifc_len = static_cast<int>(size);
        conf.ifc_buf = buffer.data();
        if (ioctl(fd, SIOCGIFCONF, &conf) < 0) {
            // EINVAL before any success is taken as a buffer too small and leads to a larger one;
            // after a success, size can no longer be the reason, so it ends the query.
            if (errno != EINVAL || succeeded)
                return false;
        } else {
            succeeded = true;
            // With records of 40 bytes (64-bit Linux), 15 interfaces fill 600 of the first 640
            // bytes and are accepted; 16 fill all 640, which could be a cut answer, so 960 bytes
            // are tried next.
            if (conf.ifc_len >= 0 && static_cast<std::size_t>(conf.ifc_len) + sizeof(ifreq) <= size) {
                length = conf.ifc_len;
                return true;
            }
        }
        size += grow_size;
        if (size > max_size)
            return false;
    }
}

} // namespace

net_interface *net_interface_add(net_interface *list, const char *name, const unsigned char *hw_address,
                                 int hw_length, const unsigned char *address, const unsigned char *netmask)
{
    auto *item = jx_new(net_interface);
    if (hw_address && hw_length > 0) {
        std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(hw_length), sizeof item->hw_address);
        std::memcpy(item->hw_address, hw_address, n);
        item->hw_address_length = static_cast<std::uint8_t>(n);
    }
    if (address)
        std::memcpy(item->address, address, sizeof item->address);
    if (netmask)
        std::memcpy(item->netmask, netmask, sizeof item->netmask);
    // The copy brings no terminator along, so the end of the string rests on the element's memory
    // being zeroed.
    if (name)
        std::memcpy(item->name, name, strnlen(name, sizeof item->name - 1));
    item->next = list;
    return item;
}

net_interface *net_interface_list_get(int include_loopback)
{
    socket_guard sock{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (sock.fd < 0)
        return nullptr;
    std::vector<char> buffer;
    int length = 0;
    if (!query_config(sock.fd, buffer, length))
        return nullptr;

    net_interface *list = nullptr;
    for (std::size_t offset = 0; offset + sizeof(ifreq) <= static_cast<std::size_t>(length);
         offset += sizeof(ifreq)) {
        ifreq record;
        std::memcpy(&record, buffer.data() + offset, sizeof record);
        // The kernel's name field need not be terminated when it is full.
        char name[IFNAMSIZ + 1] = {};
        std::memcpy(name, record.ifr_name, IFNAMSIZ);
        if (!include_loopback && std::strcmp(name, "lo") == 0)
            continue;
        if (record.ifr_addr.sa_family != AF_INET)
            continue;
        unsigned char address[4];
        std::memcpy(address, &reinterpret_cast<const sockaddr_in *>(&record.ifr_addr)->sin_addr, 4);

        ifreq query{};
        std::memcpy(query.ifr_name, record.ifr_name, IFNAMSIZ);
        // An interface that fails this query or the netmask one is left out, and the others are
        // still listed.
        if (ioctl(sock.fd, SIOCGIFHWADDR, &query) < 0)
            continue;
        unsigned char hw[sizeof query.ifr_hwaddr.sa_data];
        std::memcpy(hw, query.ifr_hwaddr.sa_data, sizeof hw);

        // The answers share one union inside ifreq, so the hardware address is copied out before
        // the structure is reset for the netmask.
        query = ifreq{};
        std::memcpy(query.ifr_name, record.ifr_name, IFNAMSIZ);
        if (ioctl(sock.fd, SIOCGIFNETMASK, &query) < 0)
            continue;
        unsigned char netmask[4];
        std::memcpy(netmask, &reinterpret_cast<const sockaddr_in *>(&query.ifr_netmask)->sin_addr, 4);

        list = net_interface_add(list, name, hw, hw_length, address, netmask);
        // Replaces the 6 bytes just stored with all 14 the system reported; the recorded length
        // stays 6.
        std::memcpy(list->hw_address, hw, sizeof list->hw_address);
    }
    return list;
}

net_interface *net_interface_list(int include_loopback)
{
    return net_interface_list_get(include_loopback);
}

void net_interface_list_free(net_interface *list)
{
    while (list) {
        // The link is read before its element is freed.
        net_interface *next = list->next;
        jx_free(list);
        list = next;
    }
}

void net_interface_print_all()
{
    net_interface *list = net_interface_list_get(0);
    for (const net_interface *i = list; i; i = i->next) {
        const unsigned char *a = i->address, *m = i->netmask, *h = i->hw_address;
        std::printf("%s IP: %i.%i.%i.%i NM: %i.%i.%i.%i HW: %.2x:%.2x:%.2x:%.2x:%.2x:%.2x\n", i->name, a[0],
                    a[1], a[2], a[3], m[0], m[1], m[2], m[3], h[0], h[1], h[2], h[3], h[4], h[5]);
    }
    net_interface_list_free(list);
}

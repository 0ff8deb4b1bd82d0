// The host's IPv4 network interfaces with address, netmask and hardware
// address (the device-server search broadcasts per interface).
#pragma once

#include <cstdint>

struct net_interface {
    std::uint8_t hw_address_length; // always 6 for listed interfaces
    unsigned char hw_address[14];   // as the system reports them; the first 6 are the address
    unsigned char address[4];       // network order
    unsigned char netmask[4];       // network order
    char name[128];                 // at most 127 bytes stored
    net_interface *next;
};

// A new list of the host's IPv4 interfaces (in the reverse of the system's
// order), or none.  The caller frees it with net_interface_list_free.
net_interface *net_interface_list(int include_loopback);
net_interface *net_interface_list_get(int include_loopback);
// A new element holding copies of the values, put in front of list; returns
// the new head.  At most 14 hardware bytes are kept.
net_interface *net_interface_add(net_interface *list, const char *name, const unsigned char *hw_address,
                                 int hw_length, const unsigned char *address, const unsigned char *netmask);
void net_interface_list_free(net_interface *list);
// Prints every IPv4 interface but the loopback on standard output.
void net_interface_print_all();

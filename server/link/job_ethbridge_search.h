// Job agent "job_ethbridge_search": finds serial-to-Ethernet device servers
// on the LAN.  A step "job_ethbridge_search 0 bc=<interface>/<broadcast>"
// binds UDP port 30718 of the interface address, broadcasts the three
// queries of the device servers' configuration protocol, reads the replies
// after each of 20 half-second alarms and, at the 21st, adds every device
// server that answered to ethbridge.ini.  Cancel and shutdown leave the file
// as it was.  Replies are bounded: at most 256 bytes a datagram and 200
// datagrams a reading pass are read, and the list holds at most 256 entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ethbridge_list;

// Declares the agent and makes sure the timer exists: 0, or -1.
int job_ethbridge_search_init();

// The interface and broadcast addresses of an argument text: after "bc=",
// the text up to "/" and the text after it, or the whole rest and
// "255.255.255.255" without "/"; both empty without "bc=".  Cut to 63.
void ethbridge_search_addresses(const char *arguments, std::string *interface, std::string *broadcast);
// Enters one reply datagram from the sender's dotted address into the list:
// a name reply (code 0xD6) adds the name from byte 29 (up to 20 bytes, up to
// a zero byte or the end of what arrived), a settings reply (0xF9) of 30
// bytes or more the data port of bytes 24 and 25 (little-endian).  1 when
// the list changed.
int ethbridge_search_reply(ethbridge_list *list, const std::uint8_t *data, std::size_t length,
                           const char *sender);

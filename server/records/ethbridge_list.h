// The known serial-to-Ethernet device servers and their file ethbridge.ini
// in the variable directory.  Every user loads the list into a head of its
// own, changes it and writes the whole list back; entries are keyed by their
// address text, in order of insertion (or of the file).
//
// The file is a key="value" store: "count", then "eb<i>_name", "eb<i>_ip"
// and "eb<i>_port" for i from 0.  Names and addresses are kept free of
// double quotes and control characters, which the file cannot hold.
#pragma once

#include <list>
#include <string>

struct variables;

struct ethbridge_entry {
    std::string name;    // up to 63 characters; empty while unknown
    std::string address; // dotted IPv4 text, up to 39 characters
    int port = 0;        // TCP data port; 0 while unknown
};

struct ethbridge_list {
    std::list<ethbridge_entry> entries;
};

// The most entries a list holds; adding beyond it changes nothing.
constexpr std::size_t kEthbridgeListMax = 256;

void ethbridge_list_init(ethbridge_list *head);
// Empties the list and reads the file; a missing or unreadable file gives
// an empty list.
void ethbridge_list_load(ethbridge_list *head);
// Replaces the file with the list; 1, or 0 when it cannot be written (the
// old file stays).
int ethbridge_list_save(ethbridge_list *head);
// Adds the address or updates its entry: a given name replaces the name
// (an empty one clears it), a port other than 0 replaces the port.  1, or
// 0 when the list is full.  address must be given.
int ethbridge_list_add(ethbridge_list *head, const char *name, const char *address, int port);
ethbridge_entry *ethbridge_list_nth(ethbridge_list *head, int position);
// 1 when an entry existed at the position and was removed, else 0.
int ethbridge_list_remove_nth(ethbridge_list *head, int position);
void ethbridge_list_clear(ethbridge_list *head);
// A new empty store whose path is the list file; the caller frees it.
variables *ethbridge_list_open_file();

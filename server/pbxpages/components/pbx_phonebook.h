// Entries of the PBX's own phone book as objects: a contact with its name,
// owner and numbers, loaded from and stored into the pool's elements in the
// layout that the pool's PBX description names (classic: name and number
// under one index; extended: contact names, number texts and links back to
// the contact).  Storing marks the changed elements dirty.
#pragma once
#include <cstdint>
#include <vector>

struct cfg_pool;

struct pb2_number {
    cfg_pool *pool;
    std::int32_t number_index;
    std::uint16_t contact_index; // 0xFFFF: none
    std::uint8_t type;
    std::uint8_t is_default; // bit 0
    char *text;              // own copy, or none
};

struct pb2_contact {
    cfg_pool *pool;
    std::uint16_t contact_index;
    char *name;                        // own copy, or none
    std::vector<pb2_number *> numbers; // owned, in list order
    std::uint16_t owner;
    std::uint8_t extra;
};

// A number of type 0, not default, without text; nothing is read.
pb2_number *pb2_number_new(cfg_pool *pool, int number_index);
void pb2_number_free(pb2_number *number);
void pb2_number_set_text(pb2_number *number, const char *text);
void pb2_number_set_type(pb2_number *number, int type);
void pb2_number_set_default(pb2_number *number, int flag);
// Writes the text and, in the extended layout, the link (dirty when its
// bytes changed).
void pb2_number_store(pb2_number *number);

// A contact without name and numbers, owner 0; nothing is read.
pb2_contact *pb2_contact_new(cfg_pool *pool, int contact_index);
void pb2_contact_set_name(pb2_contact *contact, const char *text);
// The contact owns the number from now on.
void pb2_contact_add_number(pb2_contact *contact, pb2_number *number);
// Writes the name, links and stores every number and, in the extended
// layout, the contact record (owner, extra byte).
void pb2_contact_store(pb2_contact *contact);
void pb2_contact_free(pb2_contact *contact);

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

constexpr int PB2_SLOTS = 500;
constexpr int PB2_NONE = 0xFFFF; // no contact; no free slot

// A number of type 0, not default, without text; nothing is read.
pb2_number *pb2_number_new(cfg_pool *pool, int number_index);
void pb2_number_free(pb2_number *number);
void pb2_number_set_text(pb2_number *number, const char *text);
const char *pb2_number_text(const pb2_number *number);
void pb2_number_set_type(pb2_number *number, int type);
int pb2_number_type(const pb2_number *number);
void pb2_number_set_default(pb2_number *number, int flag);
int pb2_number_is_default(const pb2_number *number);
void pb2_number_set_contact(pb2_number *number, int contact_index);
int pb2_number_contact(const pb2_number *number);
// Reads the text and, in the extended layout, the link (created as a free
// slot when missing).
void pb2_number_load(pb2_number *number);
// Writes the text and, in the extended layout, the link (dirty when its
// bytes changed).
void pb2_number_store(pb2_number *number);

// The lowest free number slot (link without contact; missing links are
// created free on the way), or PB2_NONE when all are in use.  In the
// classic layout a number shares its contact's index: the lowest index
// whose number text is missing or empty.
int pb2_first_free_number(cfg_pool *pool);

// A contact without name and numbers, owner 0; nothing is read.
pb2_contact *pb2_contact_new(cfg_pool *pool, int contact_index);
void pb2_contact_set_name(pb2_contact *contact, const char *text);
const char *pb2_contact_name(const pb2_contact *contact);
void pb2_contact_set_owner(pb2_contact *contact, int owner);
int pb2_contact_owner(const pb2_contact *contact);
// The contact owns the number from now on.
void pb2_contact_add_number(pb2_contact *contact, pb2_number *number);
// Reads name, owner and numbers: in the extended layout every number whose
// link names this contact, in ascending number index (missing links are
// created free); in the classic layout the one number of the same index.
void pb2_contact_load(pb2_contact *contact);
// Writes the empty name and frees every number slot of the contact.
void pb2_contact_clear(pb2_contact *contact);
// Takes the number at the list position out and frees its slot; when it
// was the default the new first number becomes the default.  The caller
// stores the contact afterwards.
void pb2_contact_remove_number(pb2_contact *contact, int position);
// Makes the number the only default one and stores every number.
void pb2_contact_set_default_number(pb2_contact *contact, pb2_number *number);
// The lowest contact index whose name is missing or empty, or PB2_NONE.
int pb2_first_free_contact(cfg_pool *pool);
// Writes the name, links and stores every number and, in the extended
// layout, the contact record (owner, extra byte).
void pb2_contact_store(pb2_contact *contact);
void pb2_contact_free(pb2_contact *contact);

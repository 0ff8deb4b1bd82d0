// Objects with signals and slots, declared by name in a per-class meta table.
//
// Every meta table begins with its parent's entries, so entry 0 of every
// table is the signal "destroyed".  An entry with a function or a virtual
// place is a slot; any entry without a function counts as a signal.  A
// connected signal is identified by the address of its entry in the sender's
// own table: emitters take it by position from the object's table
// (&object->meta->entries[n]), never from their class's static table, so a
// subclass's object still matches.
//
// Each connection exists twice: in the sender's outgoing list with the
// receiver as peer and in the receiver's incoming list with the sender as
// peer; both lists keep connection order.
#pragma once

#include <cstdint>

#include "server/base/c_object.h"

// Slot functions and virtual slot operations: (receiver, sender, argument).
typedef void (*meta_slot_function)(void *receiver, void *sender, void *argument);

struct meta_entry {
    const char *name;
    meta_slot_function function; // slot function, or none
    std::uint32_t virtual_place; // byte offset of a meta_slot_function in the
                                 // receiver's class record; 0 = none
};

// Built once per class, never freed.
struct meta_table {
    std::uint32_t count;
    meta_entry *entries;
};

// List link of connections; a list head is a link whose next and previous
// are the first and last connection (self-linked when empty).
struct s_connection_link {
    s_connection_link *next;
    s_connection_link *previous;
};

struct s_connection {
    s_connection_link link;
    struct s_object *peer;
    const meta_entry *signal;
    const meta_entry *slot;
};

struct s_object {
    c_object base;
    const meta_table *meta;
    s_connection_link outgoing;
    s_connection_link incoming;
};

struct s_object_signal_mapper {
    s_object base;
    void *payload;
    std::int32_t payload_mode; // 1 object of this model, 2 plain memory, else not owned
};

enum {
    S_OBJECT_PAYLOAD_OBJECT = 1, // destroyed through its class record, then freed
    S_OBJECT_PAYLOAD_MEMORY = 2, // freed
};

extern class_record s_object_class;
extern class_record s_object_signal_mapper_class;
extern meta_table s_object_meta;               // {"destroyed"}
extern meta_table s_object_signal_mapper_meta; // {"destroyed"; slot "map"; signal "mapped"}

// Builds a class's meta table: the parent's entries, then the class's own.
// Used by every class of the family on its first construction.
void meta_table_build(meta_table *table, const meta_table *parent, const meta_entry *own,
                      std::uint32_t own_count);

s_object *s_object_new(s_object *parent);
s_object *s_object_init(s_object *object, s_object *parent);
void s_object_class_init(s_object *object);
void s_object_destroy(c_object *object);

int s_object_connect(s_object *sender, const char *signal, s_object *receiver, const char *slot);
// Removes the sender's connections that match every given filter (none
// matches everything) with their records at the receivers.  0 when the
// sender is none or a given signal or slot name is not in the table it is
// looked up in; then nothing is removed.
int s_object_disconnect(s_object *sender, const char *signal, s_object *receiver, const char *slot);
void s_object_emit(s_object *sender, const meta_entry *signal, void *argument);
const meta_entry *s_object_find_signal(const s_object *object, const char *name);
const meta_entry *s_object_find_slot(const s_object *object, const char *name);
int s_object_call_slot(s_object *object, const char *slot, void *first, void *second);

s_object_signal_mapper *s_object_signal_mapper_new(std::int32_t payload_mode, void *payload,
                                                   s_object *parent);
s_object_signal_mapper *s_object_signal_mapper_init(s_object_signal_mapper *mapper, std::int32_t payload_mode,
                                                    void *payload, s_object *parent);
void s_object_signal_mapper_class_init(s_object *object);
void s_object_signal_mapper_meta_init(s_object *object);
void s_object_signal_mapper_destroy(c_object *object);
// Slot "map": emits "mapped" with the payload, whatever it was called with.
void s_object_signal_mapper_map(void *receiver, void *sender, void *argument);

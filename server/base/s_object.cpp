/*
 * Implements signal and slot dispatch for C-style objects that carry a class record and a meta
 * table. Connecting turns two names into table entries once, after which emitting walks the
 * sender's outgoing list and compares entry addresses, not text. Each construction step builds on
 * what the step before left in the object: the base record first, then the class record, then the
 * meta table, so their order is fixed. Class records and the mapper's table are shared by all
 * instances and filled in by the first one. The mapper is itself such an object, whose slot
 * answers a call by emitting a signal that carries a stored payload.
 */
#include "server/base/s_object.h"

#include <cstring>
#include <deque>
#include <vector>

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

class_record s_object_class;
class_record s_object_signal_mapper_class;

namespace
{

meta_entry s_object_entries[] = {{"destroyed", nullptr, 0}};

// Position in the finished table, not among the mapper's own entries: the inherited "destroyed"
// takes 0, "map" 1 and "mapped" 2. Another entry in s_object_entries would shift it.
enum { MAPPER_SIGNAL_MAPPED = 2 };

bool mapper_meta_built = false;

void list_init(s_connection_link *head)
{
    head->next = head;
    head->previous = head;
}

void list_append(s_connection_link *head, s_connection_link *link)
{
    link->next = head;
    link->previous = head->previous;
    head->previous->next = link;
    head->previous = link;
}

void list_unlink(s_connection_link *link)
{
    link->previous->next = link->next;
    link->next->previous = link->previous;
}

// The link is a connection's first member.
s_connection *connection_of(s_connection_link *link)
{
    return reinterpret_cast<s_connection *>(link);
}

// Makes one half of a connection. Its link stays unset until list_append puts it in a list.
s_connection *connection_new(s_object *peer, const meta_entry *signal, const meta_entry *slot)
{
    s_connection *c = jx_new(s_connection);
    c->peer = peer;
    c->signal = signal;
    c->slot = slot;
    return c;
}

void call_slot(const meta_entry *slot, s_object *receiver, void *first, void *second)
{
    // The virtual place wins when an entry has both, so a subclass can replace the operation in
    // its own class record.
    if (slot->virtual_place) {
        // Places inside the common class_record are refused; a virtual slot lies in the part that
        // a class adds behind it.
        JX_ASSERT(slot->virtual_place >= sizeof(class_record));
        const char *record = reinterpret_cast<const char *>(receiver->base.class_rec);
        meta_slot_function operation;
        // The record's full type is unknown here, so the pointer is copied out by byte offset.
        std::memcpy(&operation, record + slot->virtual_place, sizeof operation);
        // An operation left null makes the call do nothing.
        if (operation)
            operation(receiver, first, second);
    } else if (slot->function) {
        slot->function(receiver, first, second);
    }
}

// The receiver's incoming record of one of the sender's connections.
// Connections of one pair with the same signal and slot cannot be told apart,
// so the first one that matches stands for any of them.
s_connection *find_incoming(s_object *receiver, s_object *sender, const meta_entry *signal,
                            const meta_entry *slot)
{
    for (s_connection_link *l = receiver->incoming.next; l != &receiver->incoming; l = l->next) {
        s_connection *c = connection_of(l);
        if (c->peer == sender && c->signal == signal && c->slot == slot)
            return c;
    }
    return nullptr;
}

} // namespace

meta_table s_object_meta = {1, s_object_entries};
meta_table s_object_signal_mapper_meta;

void meta_table_build(meta_table *table, const meta_table *parent, const meta_entry *own,
                      std::uint32_t own_count)
{
    JX_ASSERT(table && parent);
    // A meta table is class data like the class record: built on the
    // class's first construction, which may fall inside a run of the
    // kernel, and kept over every restart until the process ends.  It is
    // therefore held here, outside the tracked heap whose blocks a run must
    // give back, and freed at exit.
    static std::deque<std::vector<meta_entry>> tables;
    // A deque does not move its elements when it grows at the end, and this vector is not changed
    // after this function, so the entries pointer handed out below stays valid while other classes
    // add tables. The parent's entries are copied, so its table must be built first.
    std::vector<meta_entry> &entries = tables.emplace_back(parent->entries, parent->entries + parent->count);
    entries.insert(entries.end(), own, own + own_count);
    // Gives an empty table a real address to point to; the count below still says 0.
    if (entries.empty())
        entries.push_back({});
    table->entries = entries.data();
    table->count = parent->count + own_count;
}

s_object *s_object_new(s_object *parent)
{
    return s_object_init(jx_new(s_object), parent);
}

// Needs the class record that c_object_init has set. The first call copies that record, so
// operations not replaced here are inherited, and an instance_size of 0 marks the copy as still to
// be made.
void s_object_class_init(s_object *object)
{
    if (s_object_class.instance_size == 0) {
        const class_record *parent = object->base.class_rec;
        s_object_class = *parent;
        s_object_class.instance_size = sizeof(s_object);
        s_object_class.destroy = s_object_destroy;
        s_object_class.parent = parent;
    }
    object->base.class_rec = &s_object_class;
}

s_object *s_object_init(s_object *object, s_object *parent)
{
    JX_ASSERT(object);
    c_object_init(&object->base, parent ? &parent->base : nullptr);
    s_object_class_init(object);
    object->meta = &s_object_meta;
    list_init(&object->outgoing);
    list_init(&object->incoming);
    return object;
}

// Searches from the front, so an inherited signal hides a later one of the same name.
const meta_entry *s_object_find_signal(const s_object *object, const char *name)
{
    if (!object || !name)
        return nullptr;
    const meta_table *table = object->meta;
    for (std::uint32_t i = 0; i < table->count; ++i) {
        const meta_entry *e = &table->entries[i];
        JX_ASSERT(e->name);
        if (!e->function && std::strcmp(e->name, name) == 0)
            return e;
    }
    return nullptr;
}

const meta_entry *s_object_find_slot(const s_object *object, const char *name)
{
    if (!object || !name)
        return nullptr;
    const meta_table *table = object->meta;
    for (std::uint32_t i = 0; i < table->count; ++i) {
        const meta_entry *e = &table->entries[i];
        JX_ASSERT(e->name);
        if ((e->function || e->virtual_place) && std::strcmp(e->name, name) == 0)
            return e;
    }
    return nullptr;
}

// Both names are resolved before anything is allocated, so a failure leaves both lists as they
// were. Connecting the same pair twice is not merged: the slot then runs twice per emission.
int s_object_connect(s_object *sender, const char *signal, s_object *receiver, const char *slot)
{
    if (!sender || !receiver)
        return 0;
    const meta_entry *slot_entry = s_object_find_slot(receiver, slot);
    if (!slot_entry)
        return 0;
    const meta_entry *signal_entry = s_object_find_signal(sender, signal);
    if (!signal_entry)
        return 0;
    list_append(&sender->outgoing, &connection_new(receiver, signal_entry, slot_entry)->link);
    list_append(&receiver->incoming, &connection_new(sender, signal_entry, slot_entry)->link);
    return 1;
}

// Returns 1 even when no connection matched; 0 is kept for a missing sender or an unknown name.
int s_object_disconnect(s_object *sender, const char *signal, s_object *receiver, const char *slot)
{
    if (!sender)
        return 0;
    // A name that the table does not hold is a mistake, not a wildcard: it
    // must not drop every connection of the sender.
    const meta_entry *signal_entry = nullptr;
    if (signal && !(signal_entry = s_object_find_signal(sender, signal)))
        return 0;
    // Without a receiver there is no table to look a slot name up in.
    const meta_entry *slot_entry = nullptr;
    if (slot && receiver && !(slot_entry = s_object_find_slot(receiver, slot)))
        return 0;

    s_connection_link *l = sender->outgoing.next;
    while (l != &sender->outgoing) {
        s_connection *c = connection_of(l);
        // Step on before the connection is freed below.
        l = l->next;
        if ((signal_entry && c->signal != signal_entry) || (receiver && c->peer != receiver) ||
            (slot_entry && c->slot != slot_entry))
            continue;
        // With two identical connections, each pass takes out one incoming record, so both lists
        // stay equally long.
        s_connection *in = find_incoming(c->peer, sender, c->signal, c->slot);
        JX_ASSERT(in);
        list_unlink(&in->link);
        jx_free(in);
        list_unlink(&c->link);
        jx_free(c);
    }
    return 1;
}

void s_object_emit(s_object *sender, const meta_entry *signal, void *argument)
{
    JX_ASSERT(sender);
    s_connection_link *l = sender->outgoing.next;
    while (l != &sender->outgoing) {
        s_connection *c = connection_of(l);
        // Taken before the call so that a slot may drop its own connection.
        l = l->next;
        if (c->signal == signal)
            call_slot(c->slot, c->peer, sender, argument);
    }
}

// Runs a slot by name without any connection. The result tells that the slot exists, not that a
// virtual operation was there to run.
int s_object_call_slot(s_object *object, const char *slot, void *first, void *second)
{
    const meta_entry *entry = s_object_find_slot(object, slot);
    if (!entry)
        return 0;
    call_slot(entry, object, first, second);
    return 1;
}

// Tears down the connections from both sides, leaving the structure itself for the caller to free.
void s_object_destroy(c_object *base)
{
    auto *object = reinterpret_cast<s_object *>(base);
    // Comes first, while the connections still exist, so that receivers hear of it.
    s_object_emit(object, &object->meta->entries[0], object);
    s_object_disconnect(object, nullptr, nullptr, nullptr);
    // Each pass drops every connection from one sender, so the walk restarts at the head. With
    // incoming senders A, B, A the first pass removes both A records and the second removes B.
    while (object->incoming.next != &object->incoming) {
        s_connection_link *first = object->incoming.next;
        s_object_disconnect(connection_of(first)->peer, nullptr, object, nullptr);
        JX_ASSERT(object->incoming.next != first);
    }
    c_object_destroy(base);
}

s_object_signal_mapper *s_object_signal_mapper_new(std::int32_t payload_mode, void *payload, s_object *parent)
{
    return s_object_signal_mapper_init(jx_new(s_object_signal_mapper), payload_mode, payload, parent);
}

// Must follow s_object_init, whose class record becomes the parent that is copied here.
void s_object_signal_mapper_class_init(s_object *object)
{
    if (s_object_signal_mapper_class.instance_size == 0) {
        const class_record *parent = object->base.class_rec;
        s_object_signal_mapper_class = *parent;
        s_object_signal_mapper_class.instance_size = sizeof(s_object_signal_mapper);
        s_object_signal_mapper_class.destroy = s_object_signal_mapper_destroy;
        s_object_signal_mapper_class.parent = parent;
    }
    object->base.class_rec = &s_object_signal_mapper_class;
}

// Extends the table that s_object_init has just set, which puts "destroyed" in front of the two
// own entries.
void s_object_signal_mapper_meta_init(s_object *object)
{
    if (!mapper_meta_built) {
        static const meta_entry own[] = {
            {"map", s_object_signal_mapper_map, 0},
            {"mapped", nullptr, 0},
        };
        meta_table_build(&s_object_signal_mapper_meta, object->meta, own, 2);
        mapper_meta_built = true;
    }
    object->meta = &s_object_signal_mapper_meta;
}

s_object_signal_mapper *s_object_signal_mapper_init(s_object_signal_mapper *mapper, std::int32_t payload_mode,
                                                    void *payload, s_object *parent)
{
    JX_ASSERT(mapper);
    s_object_init(&mapper->base, parent);
    s_object_signal_mapper_class_init(&mapper->base);
    s_object_signal_mapper_meta_init(&mapper->base);
    mapper->payload = payload;
    mapper->payload_mode = payload_mode;
    return mapper;
}

void s_object_signal_mapper_destroy(c_object *base)
{
    auto *mapper = reinterpret_cast<s_object_signal_mapper *>(base);
    // The payload goes before the base part, so a "mapped" emitted during the "destroyed" signal
    // carries null.
    if (mapper->payload) {
        if (mapper->payload_mode == S_OBJECT_PAYLOAD_OBJECT) {
            // In this mode the payload pointer must point to a c_object, as its class record is
            // read through it.
            auto *payload = static_cast<c_object *>(mapper->payload);
            payload->class_rec->destroy(payload);
            jx_free(payload);
        } else if (mapper->payload_mode == S_OBJECT_PAYLOAD_MEMORY) {
            jx_free(mapper->payload);
        }
        mapper->payload = nullptr;
    }
    s_object_destroy(base);
}

// Takes the signal from the object's own table, because connections made on a subclass's object
// hold addresses from that table.
void s_object_signal_mapper_map(void *receiver, void *, void *)
{
    auto *mapper = static_cast<s_object_signal_mapper *>(receiver);
    s_object_emit(&mapper->base, &mapper->base.meta->entries[MAPPER_SIGNAL_MAPPED], mapper->payload);
}

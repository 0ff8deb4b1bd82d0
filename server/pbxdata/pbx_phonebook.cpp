/*
 * Moves phone book contacts and their numbers between heap objects and the elements of a pool.
 * Loads, stores and free-slot searches first ask layout_of for the element groups; its extended
 * flag decides whether a number shares its contact's index or points back to the contact through a
 * link record. A contact owns the numbers in its list, so freeing or reloading it frees them too.
 * The plain setters change the object alone, and the pool sees the change at the next store.
 */
#include "server/pbxdata/pbx_phonebook.h"

#include <cstring>

#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_mem.h"

namespace
{

// Contact name group and subgroup, number text group and subgroup, and
// the extended flag; the classic layout without a description.
struct layout {
    int name_group, name_subgroup, number_group, number_subgroup, extended;
};

layout layout_of(cfg_pool *pool)
{
    if (!pool->description)
        return {30, 0, 30, 1, 0};
    const std::uint8_t *l = pool->description->phonebook_layout;
    // A first byte of 0 means the description names no layout, so the classic groups apply here as
    // well.
    if (l[0] == 0)
        return {30, 0, 30, 1, 0};
    return {l[0], l[1], l[2], l[3], l[4]};
}

// The old copy is freed before the new one is made, so text must not point into the slot's own
// string. A null text just empties the slot, which is how the free functions use it.
void replace_text(char **slot, const char *text)
{
    if (*slot)
        jx_free(*slot);
    *slot = text ? jx_strdup(text) : nullptr;
}

// Both callers leave early when the outside bit is set. Dropping it here as well keeps dirty and
// outside from standing together on one element.
void mark_dirty(cfg_data *element)
{
    element->flags = static_cast<std::uint8_t>((element->flags | CFGDATA_DIRTY) & ~CFGDATA_OUTSIDE);
}

} // namespace

// The index is not checked here but at load and store. The caller owns the object until it is
// added to a contact.
pb2_number *pb2_number_new(cfg_pool *pool, int number_index)
{
    return new pb2_number{pool, number_index, 0xFFFF, 0, 0, nullptr};
}

void pb2_number_free(pb2_number *number)
{
    if (!number)
        return;
    replace_text(&number->text, nullptr);
    delete number;
}

void pb2_number_set_text(pb2_number *number, const char *text)
{
    replace_text(&number->text, text);
}

// The pointer stays the object's own and ends with the next set, load or free.
const char *pb2_number_text(const pb2_number *number)
{
    return number->text;
}

void pb2_number_set_type(pb2_number *number, int type)
{
    number->type = static_cast<std::uint8_t>(type);
}

int pb2_number_type(const pb2_number *number)
{
    return number->type;
}

void pb2_number_set_default(pb2_number *number, int flag)
{
    // The whole byte is kept, although the contact functions test and change bit 0 alone.
    number->is_default = static_cast<std::uint8_t>(flag);
}

int pb2_number_is_default(const pb2_number *number)
{
    return number->is_default;
}

void pb2_number_set_contact(pb2_number *number, int contact_index)
{
    number->contact_index = static_cast<std::uint16_t>(contact_index);
}

int pb2_number_contact(const pb2_number *number)
{
    return number->contact_index;
}

void pb2_number_load(pb2_number *number)
{
    cfg_pool *pool = number->pool;
    const layout l = layout_of(pool);
    // An index outside the slots leaves the object as it was.
    if (number->number_index < 0 || number->number_index >= PB2_SLOTS)
        return;
    char *text = nullptr;
    pool_get_string(pool, l.number_group, l.number_subgroup, number->number_index, &text);
    // The string from the pool has to be freed here, so the object takes its own copy first.
    replace_text(&number->text, text);
    jx_free(text);
    if (!l.extended)
        return;
    const std::uint8_t *link =
        cfgdata_bytes(pool_phonebook_link_record(pool, l.number_group, 1, number->number_index));
    // The contact index is stored low byte first: bytes 0x2C 0x01 give 300.
    number->contact_index = static_cast<std::uint16_t>(link[0] | link[1] << 8);
    number->type = link[2];
    number->is_default = link[3];
}

int pb2_first_free_number(cfg_pool *pool)
{
    const layout l = layout_of(pool);
    for (int n = 0; n < PB2_SLOTS; ++n) {
        if (!l.extended) {
            // Classic numbers are texts, not links: an unused one is empty.
            const cfg_data *e = cfgp_find(pool, l.number_group, l.number_subgroup, n);
            // The order matters: byte 0 may be read only once the element is known to exist and to
            // hold data.
            if (!e || e->dl == 0 || cfgdata_bytes(e)[0] == 0)
                return n;
            continue;
        }
        const std::uint8_t *link = cfgdata_bytes(pool_phonebook_link_record(pool, l.number_group, 1, n));
        if ((link[0] | link[1] << 8) == PB2_NONE)
            return n;
    }
    return PB2_NONE;
}

void pb2_number_store(pb2_number *number)
{
    cfg_pool *pool = number->pool;
    const layout l = layout_of(pool);
    // The upper bound also rejects PB2_NONE, so a failed search for a free slot cannot be stored
    // as a number.
    if (number->number_index < 0 || number->number_index > 0xFFFE)
        return;
    pool_set_string(pool, l.number_group, l.number_subgroup, number->number_index,
                    number->text ? number->text : "", 0);
    if (!l.extended)
        return;
    cfg_data *link = pool_phonebook_link_record(pool, l.number_group, 1, number->number_index);
    // Only the link is held back here; the text has already gone to the pool.
    if (link->flags & CFGDATA_OUTSIDE)
        return;
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(number->contact_index),
                                   static_cast<std::uint8_t>(number->contact_index >> 8), number->type,
                                   number->is_default};
    std::uint8_t *data = cfgdata_bytes(link);
    // Comparing first keeps an unchanged link from being marked dirty.
    if (std::memcmp(data, bytes, 4) != 0) {
        std::memcpy(data, bytes, 4);
        mark_dirty(link);
    }
}

pb2_contact *pb2_contact_new(cfg_pool *pool, int contact_index)
{
    return new pb2_contact{pool, static_cast<std::uint16_t>(contact_index), nullptr, {}, 0, 0};
}

void pb2_contact_set_name(pb2_contact *contact, const char *text)
{
    replace_text(&contact->name, text);
}

const char *pb2_contact_name(const pb2_contact *contact)
{
    return contact->name;
}

void pb2_contact_set_owner(pb2_contact *contact, int owner)
{
    contact->owner = static_cast<std::uint16_t>(owner);
}

int pb2_contact_owner(const pb2_contact *contact)
{
    return contact->owner;
}

// Only the pointer is appended; the number's own contact index follows in pb2_contact_store. A
// number may be in one list once, because pb2_contact_free deletes each entry.
void pb2_contact_add_number(pb2_contact *contact, pb2_number *number)
{
    contact->numbers.push_back(number);
}

void pb2_contact_load(pb2_contact *contact)
{
    cfg_pool *pool = contact->pool;
    const layout l = layout_of(pool);
    char *text = nullptr;
    pool_get_string(pool, l.name_group, l.name_subgroup, contact->contact_index, &text);
    replace_text(&contact->name, text);
    jx_free(text);
    // Number pointers a caller took from this list end here.
    for (pb2_number *number : contact->numbers)
        pb2_number_free(number);
    contact->numbers.clear();
    if (!l.extended) {
        pb2_number *number = pb2_number_new(pool, contact->contact_index);
        pb2_number_load(number);
        // The classic load reads no link and would leave 0xFFFF, so the contact index is set by
        // hand.
        number->contact_index = contact->contact_index;
        contact->numbers.push_back(number);
        return;
    }
    const std::uint8_t *record =
        cfgdata_bytes(pool_phonebook_short_record(pool, l.name_group, 1, contact->contact_index));
    contact->owner = static_cast<std::uint16_t>(record[0] | record[1] << 8);
    contact->extra = record[2];
    for (int n = 0; n < PB2_SLOTS; ++n) {
        const std::uint8_t *link = cfgdata_bytes(pool_phonebook_link_record(pool, l.number_group, 1, n));
        // Free links hold PB2_NONE, so the contact needs a real index or it would collect the free
        // slots.
        if ((link[0] | link[1] << 8) != contact->contact_index)
            continue;
        pb2_number *number = pb2_number_new(pool, n);
        pb2_number_load(number);
        contact->numbers.push_back(number);
    }
}

// Works on the numbers in the list, so the contact must be loaded first. The object keeps its
// name, and a later pb2_contact_store would write it back; the owner record is not touched.
void pb2_contact_clear(pb2_contact *contact)
{
    const layout l = layout_of(contact->pool);
    pool_set_string(contact->pool, l.name_group, l.name_subgroup, contact->contact_index, "", 0);
    for (pb2_number *number : contact->numbers) {
        number->contact_index = PB2_NONE;
        pb2_number_set_text(number, "");
        pb2_number_store(number);
    }
}

void pb2_contact_set_default_number(pb2_contact *contact, pb2_number *number)
{
    for (pb2_number *n : contact->numbers) {
        // Only bit 0 changes: 0x02 becomes 0x03 for the chosen number, and 0x03 becomes 0x02 for
        // another. A number that is not in the list leaves the contact without a default.
        n->is_default = static_cast<std::uint8_t>(n == number ? n->is_default | 1 : n->is_default & ~1);
        pb2_number_store(n);
    }
}

void pb2_contact_remove_number(pb2_contact *contact, int position)
{
    if (position < 0 || position >= static_cast<int>(contact->numbers.size()))
        return;
    pb2_number *taken = contact->numbers[static_cast<std::size_t>(position)];
    // The number leaves the list before a new default is picked, so front() is the remaining first
    // one and the loop there does not store the removed number.
    contact->numbers.erase(contact->numbers.begin() + position);
    if ((taken->is_default & 1) && !contact->numbers.empty())
        pb2_contact_set_default_number(contact, contact->numbers.front());
    // PB2_NONE frees the slot in the extended layout, the empty text in the classic one.
    taken->contact_index = PB2_NONE;
    pb2_number_set_text(taken, "");
    pb2_number_store(taken);
    pb2_number_free(taken);
}

int pb2_first_free_contact(cfg_pool *pool)
{
    const layout l = layout_of(pool);
    for (int c = 0; c < PB2_SLOTS; ++c) {
        const cfg_data *e = cfgp_find(pool, l.name_group, l.name_subgroup, c);
        if (!e || e->dl == 0 || cfgdata_bytes(e)[0] == 0)
            return c;
    }
    return PB2_NONE;
}

void pb2_contact_store(pb2_contact *contact)
{
    cfg_pool *pool = contact->pool;
    const layout l = layout_of(pool);
    // A missing name is written as an empty one, which pb2_first_free_contact takes as a free
    // slot.
    pool_set_string(pool, l.name_group, l.name_subgroup, contact->contact_index,
                    contact->name ? contact->name : "", 0);
    for (pb2_number *number : contact->numbers) {
        number->contact_index = contact->contact_index;
        pb2_number_store(number);
    }
    if (!l.extended)
        return;
    // A record created here is new to the PBX as well.
    const bool created = cfgp_find(pool, l.name_group, 1, contact->contact_index) == nullptr;
    // The lookup for created has to come before this call, since afterwards the record exists
    // either way.
    cfg_data *record = pool_phonebook_short_record(pool, l.name_group, 1, contact->contact_index);
    if (record->flags & CFGDATA_OUTSIDE)
        return;
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(contact->owner),
                                   static_cast<std::uint8_t>(contact->owner >> 8), contact->extra};
    std::uint8_t *data = cfgdata_bytes(record);
    // A new record is marked even when its bytes already match, for example with owner 0 and extra
    // 0.
    if (created || std::memcmp(data, bytes, 3) != 0) {
        std::memcpy(data, bytes, 3);
        mark_dirty(record);
    }
}

void pb2_contact_free(pb2_contact *contact)
{
    if (!contact)
        return;
    for (pb2_number *number : contact->numbers)
        pb2_number_free(number);
    replace_text(&contact->name, nullptr);
    delete contact;
}

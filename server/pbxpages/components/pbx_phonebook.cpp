/*
 * Keeps phone-book contacts and numbers as heap objects and writes them into the pool's elements.
 * The setters change only the object; nothing reaches the pool before a store call. Both store
 * functions ask layout_of for the text groups and for whether link and contact records exist.
 * Storing a contact writes its name, passes its index to its numbers and stores them, and updates
 * its own record last.
 */
#include "server/pbxpages/components/pbx_phonebook.h"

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
    // A first layout byte of 0 also selects the classic layout: names in group 30 subgroup 0,
    // numbers in group 30 subgroup 1.
    if (l[0] == 0)
        return {30, 0, 30, 1, 0};
    return {l[0], l[1], l[2], l[3], l[4]};
}

// The old copy is freed before the new one is made, so text must not point into it. Null just
// releases the slot.
void replace_text(char **slot, const char *text)
{
    if (*slot)
        jx_free(*slot);
    *slot = text ? jx_strdup(text) : nullptr;
}

void mark_dirty(cfg_data *element)
{
    element->flags = static_cast<std::uint8_t>((element->flags | CFGDATA_DIRTY) & ~CFGDATA_OUTSIDE);
}

} // namespace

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

void pb2_number_set_type(pb2_number *number, int type)
{
    number->type = static_cast<std::uint8_t>(type);
}

void pb2_number_set_default(pb2_number *number, int flag)
{
    number->is_default = static_cast<std::uint8_t>(flag);
}

void pb2_number_store(pb2_number *number)
{
    cfg_pool *pool = number->pool;
    const layout l = layout_of(pool);
    // Indexes outside 0 to 0xFFFE write nothing at all.
    if (number->number_index < 0 || number->number_index > 0xFFFE)
        return;
    pool_set_string(pool, l.number_group, l.number_subgroup, number->number_index,
                    number->text ? number->text : "", 0);
    if (!l.extended)
        return;
    cfg_data *link = pool_phonebook_link_record(pool, l.number_group, 1, number->number_index);
    if (link->flags & CFGDATA_OUTSIDE)
        return;
    // The contact index goes low byte first: contact 0x0123 is stored as 0x23, 0x01, followed by
    // type and default flag.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(number->contact_index),
                                   static_cast<std::uint8_t>(number->contact_index >> 8), number->type,
                                   number->is_default};
    std::uint8_t *data = cfgdata_bytes(link);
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

void pb2_contact_add_number(pb2_contact *contact, pb2_number *number)
{
    contact->numbers.push_back(number);
}

void pb2_contact_store(pb2_contact *contact)
{
    cfg_pool *pool = contact->pool;
    const layout l = layout_of(pool);
    pool_set_string(pool, l.name_group, l.name_subgroup, contact->contact_index,
                    contact->name ? contact->name : "", 0);
    for (pb2_number *number : contact->numbers) {
        // Numbers learn their contact only here; a new number stored on its own before this would
        // link to 0xFFFF.
        number->contact_index = contact->contact_index;
        pb2_number_store(number);
    }
    if (!l.extended)
        return;
    // A record created here is new to the PBX as well.
    const bool created = cfgp_find(pool, l.name_group, 1, contact->contact_index) == nullptr;
    // The lookup above must come before this call, which can create the record.
    cfg_data *record = pool_phonebook_short_record(pool, l.name_group, 1, contact->contact_index);
    if (record->flags & CFGDATA_OUTSIDE)
        return;
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(contact->owner),
                                   static_cast<std::uint8_t>(contact->owner >> 8), contact->extra};
    std::uint8_t *data = cfgdata_bytes(record);
    // A new record is marked even when its bytes already match, for example owner 0 and extra 0 in
    // zeroed data; otherwise it would not be marked for writing.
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

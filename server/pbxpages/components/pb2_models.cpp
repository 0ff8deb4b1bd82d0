/*
 * Two table models over the phone book in a cfg_pool: one has a row per contact, the other a row
 * per number of a single contact. The contact model holds a cache of loaded contacts and a list of
 * visible rows; a change of filter or order, an addition or a removal marks that list stale, and
 * the next row count or lookup builds it again. Edits go into the pb2_contact object first and
 * reach the pool through pb2_contact_store. The number model has no list of its own: it works
 * directly on the numbers of the contact it is given, which must outlive it.
 */
#include "server/pbxpages/components/pb2_models.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/base/error_log.h"
#include "server/base/localizer.h"
#include "server/base/s_variant.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_keypad_search.h"
#include "server/pbxdata/pbx_phonebook.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_mem.h"

// One class record and one meta table per model type, shared by all its instances and set up by
// the class_init functions when a model is created.
mvc_model_class pb2_contact_model_class_record;
meta_table pb2_contact_model_meta;
mvc_model_class pb2_number_model_class_record;
meta_table pb2_number_model_meta;

// Rows hold contact indexes, not pointers, so row 0 may well stand for contact 57. The map can
// hold more contacts than there are rows, since a contact hidden by the filter stays loaded.
struct pb2_contact_cache {
    std::unordered_map<int, pb2_contact *> contacts; // owned, by contact index
    std::vector<int> rows;                           // contact index of each row
    // Starts true so that the first row count builds the list.
    bool refresh = true;
    int order = 0;
    // Kept in the form pb2_contact_model_set_filter gives it, with its added "*".
    std::string filter;

    ~pb2_contact_cache()
    {
        for (auto &[index, contact] : contacts)
            pb2_contact_free(contact);
    }
};

namespace
{

// The number itself travels in the pointer argument, not the address of one; the descriptor tells
// how it is to be read.
s_variant *int_variant(const class_descriptor *descriptor, int value)
{
    return s_variant_new(descriptor, reinterpret_cast<void *>(static_cast<std::intptr_t>(value)));
}

void refuse(const char *key)
{
    error_log_add(current_error_log, ERROR_LOG_ERROR, pbx_list_text(key), nullptr, 0);
}

// Group and subgroup of the contact names, and the extended flag.
struct names {
    int group, subgroup, extended;
};

// Without a description, or with a zero group in its layout, the names are looked for in group 30,
// subgroup 0, and the records count as not extended.
names names_of(cfg_pool *pool)
{
    const pbx_description *d = pool->description;
    if (!d || d->phonebook_layout[0] == 0)
        return {30, 0, 0};
    return {d->phonebook_layout[0], d->phonebook_layout[1], d->phonebook_layout[4]};
}

pb2_contact_cache *cache_of(mvc_model *model)
{
    return reinterpret_cast<pb2_contact_model *>(model)->cache;
}

cfg_pool *pool_of(mvc_model *model)
{
    return pbx_list_model_pool(model);
}

// A contact is read from the pool once and then served from the map, so a rebuild does not read it
// again. The cache stays the owner: the pointer holds until the contact is removed, its slot is
// filled anew by pb2_contact_model_add, or the model is destroyed.
pb2_contact *cached(mvc_model *model, int contact_index)
{
    pb2_contact_cache *c = cache_of(model);
    auto found = c->contacts.find(contact_index);
    if (found != c->contacts.end())
        return found->second;
    pb2_contact *contact = pb2_contact_new(pool_of(model), contact_index);
    pb2_contact_load(contact);
    c->contacts.emplace(contact_index, contact);
    return contact;
}

// Only ASCII is folded. Bytes from 128 up belong to the PBX character set, where tolower would
// give a result that depends on the locale.
unsigned char fold(unsigned char c)
{
    return c < 128 ? static_cast<unsigned char>(std::tolower(c)) : c;
}

// "?" matches any character, "*" ends the comparison with a match; ASCII
// letters compare without regard to case.
bool name_matches(const unsigned char *name, int length, const std::string &filter)
{
    // "me*" matches "Meier": two letters agree, then the star ends the test. "m?ier" matches too,
    // while "mei" does not, because without a star the name must end where the filter ends.
    int i = 0;
    for (; i < static_cast<int>(filter.size()); ++i) {
        const auto f = static_cast<unsigned char>(filter[static_cast<std::size_t>(i)]);
        if (f == '*')
            return true;
        if (i >= length || name[i] == 0)
            return false;
        if (f != '?' && fold(f) != fold(name[i]))
            return false;
    }
    return i >= length || name[i] == 0;
}

// Walks all slots, keeps those the filter lets through, sorts them by name and stores their
// contact indexes as the new rows. Name filters are tested against the record's bytes in the pool,
// while sorting uses the loaded contact's name.
void rebuild(mvc_model *model)
{
    pb2_contact_cache *c = cache_of(model);
    cfg_pool *pool = pool_of(model);
    const names n = names_of(pool);
    // The filter compares with the stored bytes, so it is converted as they were.
    std::string filter(c->filter.size(), '\0');
    latin1_to_pbx(filter.data(), c->filter.c_str(), static_cast<int>(c->filter.size()));
    const bool by_index = !filter.empty() && filter[0] == '#';
    char *end = nullptr;
    // Base 10 makes the shown form usable as a filter: "#010" finds contact 10, not 8. A lone "#"
    // sets no index and lets every used slot through.
    const long wanted = by_index && filter.size() > 1 ? std::strtol(filter.c_str() + 1, &end, 10) : -1;
    // The digits must reach the end of the text. "#12x" is not valid, and the loop then keeps no
    // contact at all.
    const bool index_valid =
        by_index && filter.size() > 1 && end && *end == '\0' && end != filter.c_str() + 1;

    std::vector<pb2_contact *> kept;
    for (int i = 0; i < PB2_SLOTS; ++i) {
        const cfg_data *e = cfgp_find(pool, n.group, n.subgroup, i);
        // A slot with no record, an empty one or a name starting with a zero byte counts as unused
        // and gets no row.
        if (!e || e->dl == 0 || cfgdata_bytes(e)[0] == 0)
            continue;
        if (by_index && filter.size() > 1 && (!index_valid || wanted != i))
            continue;
        if (!filter.empty() && !by_index && !name_matches(cfgdata_bytes(e), e->dl, filter))
            continue;
        kept.push_back(cached(model, i));
    }
    // Names compare byte by byte, so "Zoe" comes before "adam". Contacts with equal names stay in
    // the order of their slots, as the sort is stable.
    std::stable_sort(kept.begin(), kept.end(), [](const pb2_contact *a, const pb2_contact *b) {
        const char *x = a->name ? a->name : "";
        const char *y = b->name ? b->name : "";
        return std::strcmp(x, y) < 0;
    });
    c->rows.clear();
    for (const pb2_contact *contact : kept)
        c->rows.push_back(contact->contact_index);
    c->refresh = false;
}

// The one place that triggers a rebuild. Code that reads the rows has to call this first, as
// contact_at, contact_remove_rows and pb2_contact_model_contact do.
int contact_row_count(mvc_model *model)
{
    if (cache_of(model)->refresh)
        rebuild(model);
    return static_cast<int>(cache_of(model)->rows.size());
}

// The contact of the index's row, or none (an input error).
pb2_contact *contact_at(mvc_model *model, const mvc_index *index)
{
    if (!pbx_list_model_row_ok(model, index, contact_row_count(model)))
        return nullptr;
    return pb2_contact_model_contact(model, index->row);
}

s_variant *contact_header(mvc_model *, int, int section, int role)
{
    static const char *const keys[] = {"cfg_pb2_index", "cfg_pb2_name", "cfg_vanity", "cfg_pb2_owner",
                                       "cfg_pb2_numbers"};
    // The bound 4 belongs to the five keys above and to the column_count of 5 set in
    // pb2_contact_model_new; a new column needs all three changed, and a case in contact_data.
    if (role != MVC_ROLE_HEADER || section < 0 || section > 4)
        return nullptr;
    return pbx_list_text_variant(pbx_list_text(keys[section]));
}

// The keys typed on a phone until the search singles the entry out.
std::string keypad_text(cfg_pool *pool, const pb2_contact *contact)
{
    const names n = names_of(pool);
    char *typed = latin1_to_pbx_dup(contact->name ? contact->name : "", -1, nullptr, 0, nullptr);
    safestring *out = safestring_new(32, 32);
    std::vector<cfg_data *> candidates(PB2_SLOTS + 1);
    int count = 0;
    const int result = phonebook_keypad_search(pool, n.group, n.subgroup, typed, 1, out, &count,
                                               candidates.data(), static_cast<int>(candidates.size()));
    // This pointer belongs to the safestring, so the text is copied out before safestring_free.
    const char *keys = safestring_cstr(out);
    std::string text(std::strlen(keys), '\0');
    pbx_to_latin1(text.data(), keys, static_cast<int>(text.size()));
    if (result == KEYPAD_DONE)
        text += " (!)";
    safestring_free(out);
    jx_free(typed);
    return text;
}

s_variant *contact_data(mvc_model *model, const mvc_index *index, int role)
{
    pb2_contact *contact = contact_at(model, index);
    if (!contact || role != MVC_ROLE_VALUE)
        return nullptr;
    switch (index->column) {
    case 0: {
        // At least three digits: contact 7 shows as "#007". Sixteen bytes hold any int in this
        // form.
        char text[16];
        std::snprintf(text, sizeof text, "#%03i", contact->contact_index);
        return pbx_list_text_variant(text);
    }
    case 1:
        return pbx_list_text_variant(contact->name);
    case 2:
        return pbx_list_text_variant(keypad_text(pool_of(model), contact).c_str());
    case 3:
        // Given out as a signed 16-bit number, so an owner of 65535 appears as -1;
        // contact_set_data takes the value as unsigned 16 bits.
        return int_variant(cint16_descriptor(), static_cast<std::int16_t>(contact->owner));
    default:
        return nullptr;
    }
}

// Changes the cached contact and writes it to the pool at once. The rows are not marked stale, so
// a renamed contact keeps its row until the next rebuild.
int contact_set_data(mvc_model *model, const mvc_index *index, int role, s_variant *value)
{
    pb2_contact *contact = contact_at(model, index);
    if (contact) {
        if (role == MVC_ROLE_VALUE && index->column == 1) {
            const char *text = s_variant_cstring(value);
            pb2_contact_set_name(contact, text ? text : "");
        } else if (role == MVC_ROLE_VALUE && index->column == 3) {
            pb2_contact_set_owner(contact, s_variant_uint16(value));
        }
        pb2_contact_store(contact);
    }
    // The value is freed on every path, also when the row was refused, so the caller must not use
    // it afterwards. The text taken from it above is used before this point.
    s_variant_free(value);
    return contact ? 1 : 0;
}

// Every row of the range is cleared and announced.
int contact_remove_rows(mvc_model *model, int first, int count)
{
    if (first < 0 || first >= PB2_SLOTS || count < 1)
        return 0;
    const int rows = contact_row_count(model);
    // A range reaching past the end is refused as a whole: with 5 rows, first 3 and count 4
    // reports row 6 and removes nothing.
    if (first + count > rows) {
        pbx_list_model_bad_row(first + count - 1);
        return 0;
    }
    pb2_contact_cache *c = cache_of(model);
    // The contact indexes are copied before the removal is announced, so the loop does not depend
    // on the row list staying as it is.
    const std::vector<int> taken(c->rows.begin() + first, c->rows.begin() + first + count);
    mvc_model_begin_remove_rows(model, first, first + count - 1);
    for (int contact_index : taken) {
        pb2_contact *contact = cached(model, contact_index);
        pb2_contact_clear(contact);
        // Taken out of the map before it is freed, so the cache does not keep a dangling pointer
        // that its destructor would free again.
        c->contacts.erase(contact_index);
        pb2_contact_free(contact);
    }
    // Set before the end of the removal is announced, so that whoever asks for the row count from
    // then on gets the list without the removed contacts.
    c->refresh = true;
    mvc_model_end_remove_rows(model);
    return 1;
}

// The cache was made with new inside an object from jx_calloc, so it needs its own delete, which
// also frees the loaded contacts. The base part is destroyed last.
void contact_destroy(c_object *object)
{
    auto *m = reinterpret_cast<pb2_contact_model *>(object);
    delete m->cache;
    m->cache = nullptr;
    mvc_model_destroy(object);
}

void slot_contact_add_entry(void *receiver, void *, void *)
{
    pb2_contact_model_add(static_cast<mvc_model *>(receiver));
}

void slot_set_order(void *receiver, void *, void *argument)
{
    auto *model = static_cast<mvc_model *>(receiver);
    // The order is carried in the pointer argument itself.
    const int order = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
    pb2_contact_cache *c = cache_of(model);
    if (order == c->order)
        return;
    c->order = order; // the rows are sorted by name whatever it holds
    c->refresh = true;
    mvc_model_reset(model);
}

void slot_set_filter(void *receiver, void *, void *argument)
{
    pb2_contact_model_set_filter(static_cast<mvc_model *>(receiver), static_cast<const char *>(argument));
}

// Called for each new model; when pbx_list_model_subclass returns zero, the record and the table
// are left as they are.
void contact_class_init()
{
    if (!pbx_list_model_subclass(&pb2_contact_model_class_record, sizeof(pb2_contact_model), contact_header,
                                 contact_data, contact_set_data))
        return;
    mvc_model_class &c = pb2_contact_model_class_record;
    c.base.destroy = contact_destroy;
    c.remove_rows = contact_remove_rows;
    c.row_count = contact_row_count;
    // "added_entry" must stay first: pb2_contact_model_add emits it through the entry at
    // pbx_list_model_meta.count, the place right after the inherited ones. It has no function
    // because it is a signal, not a slot.
    static const meta_entry own[] = {{"added_entry", nullptr, 0},
                                     {"add_entry", slot_contact_add_entry, 0},
                                     {"set_order", slot_set_order, 0},
                                     {"set_filter", slot_set_filter, 0}};
    meta_table_build(&pb2_contact_model_meta, &pbx_list_model_meta, own, 4);
}

// ------------------------------------------------------------ number model

pb2_contact *contact_of(mvc_model *model)
{
    return reinterpret_cast<pb2_number_model *>(model)->contact;
}

// Counted from the contact each time, so this model has no stale state to mark after a change.
int number_row_count(mvc_model *model)
{
    return static_cast<int>(contact_of(model)->numbers.size());
}

pb2_number *number_at(mvc_model *model, const mvc_index *index)
{
    if (!pbx_list_model_row_ok(model, index, number_row_count(model)))
        return nullptr;
    return pb2_number_model_number(model, index->row);
}

s_variant *number_header(mvc_model *, int, int, int)
{
    return nullptr;
}

s_variant *number_data(mvc_model *model, const mvc_index *index, int role)
{
    pb2_number *number = number_at(model, index);
    if (!number || role != MVC_ROLE_VALUE)
        return nullptr;
    switch (index->column) {
    case 0:
        return int_variant(cint32_descriptor(), pb2_number_type(number));
    case 1:
        return pbx_list_text_variant(pb2_number_text(number));
    case 2:
        return int_variant(cint32_descriptor(), pb2_number_is_default(number) & 1);
    default:
        return nullptr;
    }
}

// Stores the whole contact after a change to one number, and frees the value on every path, as
// contact_set_data does.
int number_set_data(mvc_model *model, const mvc_index *index, int role, s_variant *value)
{
    pb2_number *number = number_at(model, index);
    if (number) {
        pb2_contact *contact = contact_of(model);
        if (role == MVC_ROLE_VALUE && index->column == 0) {
            // A zero in column 2 does not take the default away; the default moves when another
            // number is chosen.
            pb2_number_set_type(number, s_variant_int32(value));
        } else if (role == MVC_ROLE_VALUE && index->column == 1) {
            const char *text = s_variant_cstring(value);
            pb2_number_set_text(number, text ? text : "");
        } else if (role == MVC_ROLE_VALUE && index->column == 2 && s_variant_int32(value) != 0) {
            pb2_contact_set_default_number(contact, number);
        }
        pb2_contact_store(contact);
    }
    s_variant_free(value);
    return number ? 1 : 0;
}

// Removes just the row at first, whatever count is passed.
int number_remove_rows(mvc_model *model, int first, int)
{
    pb2_contact *contact = contact_of(model);
    // An entry keeps at least one number.
    if (contact->numbers.size() <= 1)
        return 0;
    if (first < 0 || first >= number_row_count(model)) {
        pbx_list_model_bad_row(first);
        return 0;
    }
    mvc_model_begin_remove_rows(model, first, first);
    pb2_contact_remove_number(contact, first);
    pb2_contact_store(contact);
    mvc_model_end_remove_rows(model);
    return 1;
}

void slot_number_add_entry(void *receiver, void *, void *)
{
    pb2_number_model_add(static_cast<mvc_model *>(receiver));
}

void slot_set_default(void *receiver, void *, void *argument)
{
    auto *model = static_cast<mvc_model *>(receiver);
    const auto *index = static_cast<const mvc_index *>(argument);
    // A missing index is reported as row -1 below.
    pb2_number *number = index ? pb2_number_model_number(model, index->row) : nullptr;
    if (!number) {
        pbx_list_model_bad_row(index ? index->row : -1);
        return;
    }
    pb2_contact_set_default_number(contact_of(model), number);
    mvc_model_reset(model);
}

void number_class_init()
{
    if (!pbx_list_model_subclass(&pb2_number_model_class_record, sizeof(pb2_number_model), number_header,
                                 number_data, number_set_data))
        return;
    mvc_model_class &c = pb2_number_model_class_record;
    c.remove_rows = number_remove_rows;
    c.row_count = number_row_count;
    static const meta_entry own[] = {{"add_entry", slot_number_add_entry, 0},
                                     {"set_default", slot_set_default, 0}};
    meta_table_build(&pb2_number_model_meta, &pbx_list_model_meta, own, 2);
}

} // namespace

// Turns whatever nonzero flag the layout holds into 1.
int pb2_extended_records(cfg_pool *pool)
{
    return names_of(pool).extended ? 1 : 0;
}

// The class record and meta table are set after pbx_list_model_init, so that the model ends up
// with those of its own type. The cache has to exist before anything asks for rows.
mvc_model *pb2_contact_model_new(s_object *parent, cfg_pool *pool)
{
    auto *m = static_cast<pb2_contact_model *>(jx_calloc(sizeof(pb2_contact_model)));
    mvc_model *model = pbx_list_model_init(&m->base.base, parent, pool);
    contact_class_init();
    model->base.base.class_rec = &pb2_contact_model_class_record.base;
    model->base.meta = &pb2_contact_model_meta;
    m->base.column_count = 5;
    m->cache = new pb2_contact_cache;
    model->maximum_rows = PB2_SLOTS;
    return model;
}

// The contact stays the property of the model's cache; callers must not free it. A row out of
// range gives null without an input error, unlike contact_at.
pb2_contact *pb2_contact_model_contact(mvc_model *model, int row)
{
    if (row < 0 || row >= contact_row_count(model))
        return nullptr;
    return cached(model, cache_of(model)->rows[static_cast<std::size_t>(row)]);
}

// Typed text becomes a search for the beginning of the name: "Me" is kept as "Me*" and finds
// "Meier". An index filter such as "#12" and the empty text, which shows all contacts, are kept as
// they are. Null changes nothing.
void pb2_contact_model_set_filter(mvc_model *model, const char *text)
{
    pb2_contact_cache *c = cache_of(model);
    if (!text || c->filter == text)
        return;
    c->filter = text;
    if (text[0] && text[0] != '#')
        c->filter += '*';
    c->refresh = true;
    mvc_model_reset(model);
}

// Returns the stored form, so a name filter comes back with its "*". The pointer is valid until
// the filter changes or the model is destroyed.
const char *pb2_contact_model_filter(mvc_model *model)
{
    return cache_of(model)->filter.c_str();
}

// Creates a contact with a placeholder name and one empty default number, and returns its contact
// index, not its row, or -1 when there is no space. The current filter still applies, so the new
// contact may have no row.
int pb2_contact_model_add(mvc_model *model)
{
    cfg_pool *pool = pool_of(model);
    const int contact_index = pb2_first_free_contact(pool);
    if (contact_index == PB2_NONE) {
        refuse("cfg_pb2_contacts_full");
        return -1;
    }
    // Without extended records a contact has a single number, which shares its index: contact 12
    // uses number 12. Both indexes are settled before anything is created, so a refusal leaves
    // nothing half made.
    const int number_index = names_of(pool).extended ? pb2_first_free_number(pool) : contact_index;
    if (number_index == PB2_NONE) {
        refuse("cfg_pb2_numbers_full");
        return -1;
    }
    pb2_contact *contact = pb2_contact_new(pool, contact_index);
    // The name must not be empty, or rebuild would take the slot for an unused one.
    pb2_contact_set_name(contact, pbx_list_text("cfg_pb2_new_name"));
    pb2_number *number = pb2_number_new(pool, number_index);
    pb2_number_set_type(number, 16);
    pb2_number_set_default(number, 1);
    pb2_number_set_text(number, "");
    pb2_contact_add_number(contact, number);
    pb2_contact_store(contact);
    // This object served only to write the pool; the model loads its own copy when the row is
    // built.
    pb2_contact_free(contact);
    pb2_contact_cache *c = cache_of(model);
    // A contact loaded earlier for this slot would hide the new data, since cached() prefers what
    // it has to the pool.
    if (auto stale = c->contacts.find(contact_index); stale != c->contacts.end()) {
        pb2_contact_free(stale->second);
        c->contacts.erase(stale);
    }
    c->refresh = true;
    mvc_model_reset(model);
    char text[16];
    std::snprintf(text, sizeof text, "#%03i", contact_index);
    // Emitted after the reset, so receivers find the model up to date. The text, "#012" for
    // contact 12, has the form the filter accepts for a single contact.
    s_object_emit(&model->base, &model->base.meta->entries[pbx_list_model_meta.count], text);
    return contact_index;
}

// The contact is borrowed, not copied: removing it from the contact model that owns it leaves this
// model with a dangling pointer.
mvc_model *pb2_number_model_new(s_object *parent, pb2_contact *contact)
{
    auto *m = static_cast<pb2_number_model *>(jx_calloc(sizeof(pb2_number_model)));
    mvc_model *model = pbx_list_model_init(&m->base.base, parent, contact->pool);
    number_class_init();
    model->base.base.class_rec = &pb2_number_model_class_record.base;
    model->base.meta = &pb2_number_model_meta;
    m->base.column_count = 3;
    m->contact = contact;
    // Ten numbers at most with extended records, otherwise one, so that pb2_number_model_add then
    // refuses a second. The minimum of 1 agrees with the check in number_remove_rows.
    model->maximum_rows = names_of(contact->pool).extended ? 10 : 1;
    model->minimum_rows = 1;
    return model;
}

pb2_number *pb2_number_model_number(mvc_model *model, int row)
{
    pb2_contact *contact = contact_of(model);
    if (row < 0 || row >= static_cast<int>(contact->numbers.size()))
        return nullptr;
    return contact->numbers[static_cast<std::size_t>(row)];
}

int pb2_number_model_add(mvc_model *model)
{
    pb2_contact *contact = contact_of(model);
    const int n = static_cast<int>(contact->numbers.size());
    if (n >= model->maximum_rows)
        return 0;
    // Looked up before the insertion is announced, so a refusal cannot leave a begin without its
    // end.
    const int number_index = pb2_first_free_number(contact->pool);
    if (number_index == PB2_NONE) {
        refuse("cfg_pb2_numbers_full");
        return 0;
    }
    // The new number goes to the end: with 3 numbers, row 3 is announced, and the vector grows
    // only afterwards.
    mvc_model_begin_insert_rows(model, n, n);
    pb2_contact_add_number(contact, pb2_number_new(contact->pool, number_index));
    pb2_contact_store(contact);
    mvc_model_end_insert_rows(model);
    return 1;
}

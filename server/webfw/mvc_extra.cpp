/*
 * Carries values between plain memory and single cells of a model. Setting a binding turns the raw
 * value into a variant chosen by the binding's type code and passes it to the model at the bound
 * row and column; getting fetches that cell and converts it back by the same code, so a change to
 * one conversion needs its counterpart in the other. Separately, a signal can be relayed to a slot
 * through a mapper that carries a model index as payload.
 */
#include "server/webfw/mvc_extra.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "server/base/class_descriptor.h"
#include "server/base/s_variant.h"
#include "server/base/safebuf.h"
#include "server/base/safestring.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

namespace
{

void *word(std::uintptr_t value)
{
    return reinterpret_cast<void *>(value);
}

s_variant *text_variant(const char *text)
{
    return s_variant_new(cstring_descriptor(), jx_strdup(text ? text : ""));
}

// The table ends at the entry without a name, and the first match wins. A value not listed becomes
// an empty text, which enum_value reads back as -1 unless an entry has an empty name.
const char *enum_name(const mvc_enum_entry *entries, int value)
{
    for (const mvc_enum_entry *e = entries; e && e->name; ++e)
        if (e->value == value)
            return e->name;
    return "";
}

int enum_value(const mvc_enum_entry *entries, const char *name)
{
    for (const mvc_enum_entry *e = entries; e && e->name; ++e)
        if (std::strcmp(e->name, name) == 0)
            return e->value;
    return -1;
}

// The value widget's side for each type, as the cell variant.
s_variant *to_variant(const mvc_binding *b, const void *value, int size)
{
    if (b->type == MVC_BYTES) {
        auto n = static_cast<std::uint32_t>(size > 0 ? size : 0);
        // The extra byte keeps the allocation above zero for an empty value; used records the real
        // length.
        safebuf *buf = safebuf_new(n + 1);
        if (n)
            std::memcpy(buf->data, value, n);
        buf->used = n;
        return s_variant_new(safe_buf_descriptor(), buf);
    }
    // Types other than raw bytes must come with size 4, texts too, although value then points at
    // the characters themselves.
    JX_ASSERT(size == 4);
    if (b->type == MVC_TEXT)
        return text_variant(static_cast<const char *>(value));
    if (b->type == MVC_SAFESTRING) {
        safestring *s = safestring_new(64, 64);
        safestring_append(s, value ? static_cast<const char *>(value) : "");
        return s_variant_new(safe_string_descriptor(), s);
    }
    // Without a value the number stays 0, so flags become OFF or NO and an enum takes its name for
    // 0.
    std::int32_t number = 0;
    if (value)
        std::memcpy(&number, value, sizeof number);
    char text[16];
    switch (b->type) {
    case MVC_INT32:
        // Going through the unsigned type keeps the upper half of a 64-bit slot zero: -1 is stored
        // as 0xFFFFFFFF, not sign-extended.
        return s_variant_new(cint32_descriptor(), word(static_cast<std::uint32_t>(number)));
    case MVC_UINT32:
        return s_variant_new(cuint32_descriptor(), word(static_cast<std::uint32_t>(number)));
    case MVC_INT16:
        // The slot holds 16-bit values widened as the descriptors say.
        return s_variant_new(cint16_descriptor(), reinterpret_cast<void *>(static_cast<std::intptr_t>(
                                                      static_cast<std::int16_t>(number))));
    case MVC_UINT16:
        // Only the low 16 bits are kept, so 70000 is stored as 4464; the byte case below likewise
        // turns 300 into 44.
        return s_variant_new(cuint16_descriptor(), word(static_cast<std::uint16_t>(number)));
    case MVC_BYTE:
        return s_variant_new(cbyte_descriptor(), word(static_cast<std::uint8_t>(number)));
    case MVC_ON_OFF:
        return text_variant(number ? "ON" : "OFF");
    case MVC_YES_NO:
        return text_variant(number ? "YES" : "NO");
    case MVC_INT_TEXT:
        std::snprintf(text, sizeof text, "%i", number);
        return text_variant(text);
    default: // MVC_ENUM
        return text_variant(enum_name(b->enums, number));
    }
}

void put_int(void *out, std::int32_t value)
{
    std::memcpy(out, &value, sizeof value);
}

// Takes ownership of text and releases what the slot held, so the slot must be initialised before
// the first get; a garbage pointer in it would be freed.
void put_text(void *out, char *text)
{
    auto **slot = static_cast<char **>(out);
    jx_free(*slot);
    *slot = text;
}

// A text flag: 1 unless the cell has no text or holds the "off" word.
int flag_of(const s_variant *cell, const char *off)
{
    if (!cell || !cell->descriptor)
        return 0;
    char text[32];
    s_variant_to_string(cell, text, sizeof text);
    // The match is exact, so a lower-case "off" or an empty text counts as 1.
    return std::strcmp(text, off) != 0 ? 1 : 0;
}

void from_variant(const mvc_binding *b, const s_variant *cell, void *out, int size)
{
    if (b->type == MVC_BYTES) {
        if (size <= 0)
            return;
        auto n = static_cast<std::size_t>(size);
        // Clearing first leaves zeros after a short buffer: with size 8 and a 5-byte buffer, the
        // last 3 bytes are 0.
        std::memset(out, 0, n);
        if (const safebuf *buf = s_variant_safebuf(cell))
            std::memcpy(out, buf->data, n < buf->size ? n : buf->size);
        return;
    }
    JX_ASSERT(size == 4);
    switch (b->type) {
    case MVC_INT32:
    case MVC_INT_TEXT:
        put_int(out, s_variant_int32(cell));
        break;
    case MVC_UINT32: {
        std::uint32_t value = s_variant_uint32(cell);
        std::memcpy(out, &value, sizeof value);
        break;
    }
    case MVC_INT16:
        put_int(out, s_variant_int16(cell));
        break;
    case MVC_UINT16:
        put_int(out, s_variant_uint16(cell));
        break;
    case MVC_BYTE:
        put_int(out, s_variant_byte(cell));
        break;
    case MVC_ON_OFF:
        put_int(out, flag_of(cell, "OFF"));
        break;
    case MVC_YES_NO:
        put_int(out, flag_of(cell, "NO"));
        break;
    case MVC_TEXT:
        // The converted text goes to the slot without another copy; the enum case below frees its
        // own after the lookup.
        put_text(out, s_variant_to_string(cell, nullptr, 0));
        break;
    case MVC_SAFESTRING: {
        const safestring *s = s_variant_safestring(cell);
        put_text(out, jx_strdup(s ? safestring_cstr(s) : ""));
        break;
    }
    default: { // MVC_ENUM
        // An empty cell reads as 0, while a name missing from the table reads as -1.
        if (!cell || !cell->descriptor) {
            put_int(out, 0);
            break;
        }
        char *text = s_variant_to_string(cell, nullptr, 0);
        put_int(out, enum_value(b->enums, text));
        jx_free(text);
        break;
    }
    }
}

} // namespace

// The model, enum table and data are kept as plain pointers, not copied, and mvc_binding_free
// releases only the binding, so they must stay valid while it is used.
mvc_binding *mvc_binding_new(mvc_model *model, int row, int column, int type, const mvc_enum_entry *enums,
                             void *data)
{
    JX_ASSERT(type >= MVC_INT32 && type <= MVC_ENUM);
    mvc_binding *b = jx_new(mvc_binding);
    b->data = data;
    b->model = model;
    b->row = row;
    b->column = column;
    b->type = type;
    b->enums = enums;
    return b;
}

void mvc_binding_free(void *binding)
{
    jx_free(binding);
}

void mvc_binding_set(void *binding, const void *value, int size)
{
    auto *b = static_cast<mvc_binding *>(binding);
    JX_ASSERT(b);
    s_variant *cell = to_variant(b, value, size);
    // With no model to receive the new cell, it is freed here; otherwise it is handed over and not
    // touched again.
    if (!b->model) {
        s_variant_free(cell);
        return;
    }
    mvc_index index;
    mvc_index_init(&index, b->model, b->row, b->column);
    mvc_model_set_data(b->model, &index, MVC_ROLE_VALUE, cell);
}

void mvc_binding_get(void *binding, void *out, int size)
{
    auto *b = static_cast<mvc_binding *>(binding);
    JX_ASSERT(b && out);
    // Without a model the cell stays null, and flags and enums then read as 0.
    s_variant *cell = nullptr;
    if (b->model) {
        mvc_index index;
        mvc_index_init(&index, b->model, b->row, b->column);
        cell = mvc_model_data(b->model, &index, MVC_ROLE_VALUE);
    }
    from_variant(b, cell, out, size);
    s_variant_free(cell);
}

s_object_signal_mapper *mvc_map_signal(const mvc_index *index, int column, visual_object *sender,
                                       const char *signal, s_object *receiver, const char *slot)
{
    JX_ASSERT(index && sender && receiver);
    // Checking both ends before allocating means a wrong name returns null with nothing created or
    // half connected.
    if (!s_object_find_signal(&sender->base, signal) || !s_object_find_slot(receiver, slot))
        return nullptr;
    // The payload takes its row from index but its column from the argument, so the receiver can
    // be told of another column in the same row.
    mvc_index *payload = mvc_index_new(index->model, index->row, column);
    s_object_signal_mapper *mapper =
        s_object_signal_mapper_new(S_OBJECT_PAYLOAD_MEMORY, payload, &sender->base);
    // The sender's signal drives the mapper's "map" slot, and the mapper's "mapped" signal then
    // reaches the receiver.
    s_object_connect(&sender->base, signal, &mapper->base, "map");
    s_object_connect(&mapper->base, "mapped", receiver, slot);
    return mapper;
}

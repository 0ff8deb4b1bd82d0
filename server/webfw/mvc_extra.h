// Adapters between value widgets and model cells.
//
// mvc_binding is the user data of a widget_binding that connects a value
// widget to one cell of a model: the setter turns the widget's value into
// an s_variant of the binding's value type and hands it to the model's
// set_data; the getter asks the model's data and turns the variant back.
// Every value passes with size 4 (an int, or a text pointer for types 8
// and 9), except type 10, whose bytes have the size the widget gives.
//
//   type  widget value        cell variant
//   0     int32               cint32
//   1     uint32              cuint32
//   2     int, low 16 bits    cint16 (read back sign-extended)
//   3     int, low 16 bits    cuint16
//   4     int, low 8 bits     cbyte
//   5     boolean             cstring "ON"/"OFF" (reads 1 unless missing or "OFF")
//   6     boolean             cstring "YES"/"NO" (reads 1 unless missing or "NO")
//   7     int                 cstring of the decimal
//   8     text                cstring copy (reads the variant's text form)
//   9     text                safe_string copy (reads "" without one)
//   10    n bytes             safe_buf of n + 1 bytes (reads n zero bytes without one)
//   11    int                 cstring of the value's name in the enumeration
//                             ("" when not in it; reads -1 for an unknown
//                             name, 0 without text)
//
// mvc_map_signal lets a widget's signal reach a slot with the index of a
// cell, through a signal mapper that lives as the widget's child.
#pragma once

#include <cstdint>

#include "server/webfw/mvc_model.h"
#include "server/webfw/visual_object.h"

enum mvc_value_type {
    MVC_INT32,
    MVC_UINT32,
    MVC_INT16,
    MVC_UINT16,
    MVC_BYTE,
    MVC_ON_OFF,
    MVC_YES_NO,
    MVC_INT_TEXT,
    MVC_TEXT,
    MVC_SAFESTRING,
    MVC_BYTES,
    MVC_ENUM,
};

// An enumeration ends with an entry without name.
struct mvc_enum_entry {
    const char *name;
    std::int32_t value;
};

struct mvc_binding {
    void *data; // the caller's, kept, not read
    mvc_model *model;
    std::int32_t row;
    std::int32_t column;
    std::int32_t type;
    const mvc_enum_entry *enums; // type 11; kept by reference
};

mvc_binding *mvc_binding_new(mvc_model *model, int row, int column, int type, const mvc_enum_entry *enums,
                             void *data);
void mvc_binding_free(void *binding);
void mvc_binding_set(void *binding, const void *value, int size);
// Texts (types 8 and 9) are written as new text into the char * that out
// points to, freeing the text it held.
void mvc_binding_get(void *binding, void *out, int size);

// Connects sender's signal to receiver's slot so that the slot receives a
// new index {index's model, index's row, column}, owned by the mapper.
// Returns the mapper, or none when a signal or slot name is unknown.
s_object_signal_mapper *mvc_map_signal(const mvc_index *index, int column, visual_object *sender,
                                       const char *signal, s_object *receiver, const char *slot);

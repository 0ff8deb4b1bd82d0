// The list models of the PBX phone-book page: the contacts of a pool,
// filtered and sorted by name, and the numbers of one contact.  Both work
// on the phone-book objects, so every edit is written to the pool at once
// and marked for the next write to the PBX.
//
// Contact model: columns index ("#012"), name, keypad search text, owner,
// numbers.  Signal "added_entry" (the new entry's index text); slots
// "add_entry", "set_order" (int) and "set_filter" (text).  The contacts it
// shows or hands out stay in its cache for its lifetime; number models of
// the same page point into that cache and must not outlive it.
//
// Number model: columns type, text, default flag.  Slots "add_entry" and
// "set_default" (a cell's mvc_index).  At most 10 numbers (1 in the
// classic layout), never fewer than 1.
#pragma once

#include "server/pbxpages/components/pbx_list_model.h"

struct cfg_pool;
struct pb2_contact;
struct pb2_number;
struct pb2_contact_cache;

struct pb2_contact_model {
    pbx_list_model base;
    pb2_contact_cache *cache; // owned: contacts, rows, filter
};

struct pb2_number_model {
    pbx_list_model base;
    pb2_contact *contact; // not owned
};

extern mvc_model_class pb2_contact_model_class_record;
extern meta_table pb2_contact_model_meta;
extern mvc_model_class pb2_number_model_class_record;
extern meta_table pb2_number_model_meta;

mvc_model *pb2_contact_model_new(s_object *parent, cfg_pool *pool);
// 1 in the extended layout: up to ten typed numbers and an owner per entry.
int pb2_extended_records(cfg_pool *pool);
// The contact shown in the row (loaded into the cache on first use), or
// none for a row the model does not have.
pb2_contact *pb2_contact_model_contact(mvc_model *model, int row);
// Text none or unchanged: nothing.  Otherwise the filter becomes the text
// with "*" appended (not to an empty text or one beginning with "#") and
// the model resets.
void pb2_contact_model_set_filter(mvc_model *model, const char *text);
const char *pb2_contact_model_filter(mvc_model *model);
// A new entry named by "cfg_pb2_new_name" with one default number of
// type 16; its index, or -1 when no contact or number slot is free (then
// a message, and the pool is unchanged).
int pb2_contact_model_add(mvc_model *model);

mvc_model *pb2_number_model_new(s_object *parent, pb2_contact *contact);
pb2_number *pb2_number_model_number(mvc_model *model, int row);
// 1 when a number was added; refused with a message when no number slot
// is free.
int pb2_number_model_add(mvc_model *model);

// The list models of the batch-dialling pages.  The PBX keeps ten message
// numbers, each with a text (88, 0, m) and a table of up to eight slots
// (85, 2, m; 255 = empty, used slots first) with their flags (85, 3, m;
// bit 0 active, bit 1 forced).  A slot names one of 32 shared dialling
// entries: name (86, 0, e), address (86, 1, e) and a 12-byte record
// (86, 2, e): service, call count, call time in seconds (u16 each), an
// in-use byte (bit 7) and a 5-byte PIN.
#pragma once

#include <cstdint>

#include "server/pbxpages/components/pbx_list_model.h"

struct cfg_pool;

constexpr int BATCH_DIAL_SLOTS = 8;
constexpr int BATCH_DIAL_ENTRIES = 32;
constexpr int MESSAGE_NUMBERS = 10;
constexpr int BATCH_DIAL_RECORD_BYTES = 12;

struct batch_dial_model {
    pbx_list_model base;
    std::uint16_t message_number;
};

struct message_number_model {
    pbx_list_model base;
};

extern mvc_model_class batch_dial_model_class_record;
extern meta_table batch_dial_model_meta;
extern mvc_model_class message_number_model_class_record;
extern meta_table message_number_model_meta;

// Columns: active, forced, name, address, service, call count, call time,
// PIN and an empty one.  Slots: "add_entry" (argument unused), "move_up"
// and "move_down" (argument: a cell's mvc_index).  The PIN column is
// write-only: it reads "****" for a set PIN and "-" for none, and posting
// "****" keeps the PIN.
mvc_model *batch_dial_model_new(s_object *parent, cfg_pool *pool, int message_number);
// One column (the text), ten rows.
mvc_model *message_number_model_new(s_object *parent, cfg_pool *pool);

// The 12 bytes of the entry record in the index's row (created when
// missing), or none for a row without an entry.
std::uint8_t *batch_dial_row_entry(mvc_model *model, const mvc_index *index);
// The 12 bytes of entry record e (created when missing); none for e
// outside 0-31.
std::uint8_t *batch_dial_entry_record(cfg_pool *pool, int e);

// 1 when an entry was added; a full message number or no free entry
// record is refused with a message and changes nothing.
int batch_dial_model_add(mvc_model *model);
void batch_dial_model_move(mvc_model *model, int row, int up);

// Programmable keys of system phones, key boxes and key templates: the
// built-in key-function table, the lookups over it and the storage of a
// function in a key element with its shared long parameter.
#pragma once

#include <cstdint>

struct cfg_pool;
struct safestring;

// One row of the key-function table; rows are handed out by value.
struct key_function {
    std::uint8_t code;    // byte 0 of a key element; 255 ends the table
    std::int32_t text_id; // names the texts "cfg_key_val_<id>" and friends
    std::uint16_t editor_kind;
    std::uint16_t param_length; // parameter bytes after the code
    const std::uint8_t *defaults;
    std::uint8_t default_count;
    std::uint8_t fw_min;
    std::uint8_t fw_max; // 255: open
    std::uint8_t number_kind;
    std::uint32_t phone_mask;
    const char *condition; // comma-separated feature conditions, or none
    std::uint32_t editor_options;
    std::uint32_t mps_kind; // 0: parameters in the key; else the shared entry's tag
    std::int32_t reserved;
    std::uint16_t categories;
};

// Phone mask of keys whose phone is not known: key templates and key boxes
// without an owning port.
constexpr std::uint32_t KEY_TEMPLATE_MASK = 0x3E0FE;
// Code of a diversion key; its second byte names the diversion.
constexpr int KEY_CODE_DIVERSION = 17;

// The first row whose code, firmware range (the pool's major, 40 without a
// pool) and phone mask fit; row 0 (no function) when none does.
key_function lookup_key_function(int code, cfg_pool *pool, std::uint32_t phone_mask);
// 1 when the low 16 bits of the filter meet the row's categories and the
// row has no condition or one of its conditions holds ("#name": the value
// is above 0; "name": the feature is 1).
int key_function_allowed(cfg_pool *pool, const key_function &row, std::uint32_t filter);
// The row for a key with this code in key group ogrp at index (port, key box
// or template) of the pool.
key_function key_function_for_port(int code, cfg_pool *pool, int ogrp, int index);

// Stores the function with its default parameters into the existing key
// element and marks it dirty.  A function with a long parameter takes a
// shared entry (its data is returned); a full table empties the key and
// warns the user.  None when no entry was taken or the key is missing.
std::uint8_t *store_key(cfg_pool *pool, int code, int ogrp, int ugrp, int index);
// Frees the shared entry of a key of the pool itself (not of a template).
void key_release_mps(cfg_pool *pool, int ogrp, int ugrp, int index);
// The shared entry a key of group 40 or 48 uses, or -1.
int key_mps_index(cfg_pool *pool, int ogrp, int ugrp, int index);
// Copies the source key (data, label, read-only bit) onto the target key,
// freeing the target's shared entry first.  A function with a shared entry
// takes a new entry on the target (a template target keeps none) and the
// source entry's parameters when the source has one.  0 when both are the
// same key or either is missing or holds no more than its code.
int copy_key(cfg_pool *pool, int source_ogrp, int source_ugrp, int source_index, int target_ogrp,
             int target_ugrp, int target_index);
// Swaps two keys (data, label, read-only bit); shared entries move with
// their keys.  A key and a template key whose functions use a shared entry
// are never exchanged: the user is warned.  0 when not exchanged.
int exchange_keys(cfg_pool *pool, int first_ogrp, int first_ugrp, int first_index, int second_ogrp,
                  int second_ugrp, int second_index);

// The label and colours of a key in its pool (the template pool for groups
// above 100), kept as its extra text "label\tforeground\tbackground".  The
// label output (25 bytes, may be none) is cleared, the colours (7 bytes
// each, may be none) start as "000000" and "ffffff"; a stored part that is
// too long, or a colour that is not six hex digits, is ignored.  0 when the
// key or its text is missing.
int key_label_get(cfg_pool *pool, int ogrp, int ugrp, int index, char *label, char *foreground,
                  char *background);
// Writes the label text, creating the key (one 0 byte) when missing; a
// colour that is not six hex digits is stored as its default.  0 when the
// key is owned by the PBX (read-only) or was changed from outside; mark
// makes it dirty.
int key_label_set(cfg_pool *pool, int ogrp, int ugrp, int index, const char *label, const char *foreground,
                  const char *background, int mark);
// 1 when the text is exactly six hex digits (a colour of a key).
int key_colour_valid(const char *text);
// Appends what a key does (label_mode 0) or the text shown on it when it
// has no label of its own (label_mode 1).  A missing key appends nothing.
void key_display_text(cfg_pool *pool, int ogrp, int ugrp, int index, int label_mode, safestring *out);

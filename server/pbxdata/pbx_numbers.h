// Phone numbers in one canonical digit form: numbers typed by users, stored
// in the PBX phone book, recorded in call records with a call-by-call
// prefix, or carrying the line prefix of a PBX behind another PBX, so that
// numbers from every source compare equal; and the inverse form that the
// PBX phone book stores.  The rules read the server settings
// "contact:country_code", "contact:area_prefix", "contact:foreign_prefix",
// "country:np" and "bill:cbc_*" and the elements (0,1,0) (own area code)
// and (12,5,0) (sub-PBX line prefix) of a pool.
#pragma once

#include <cstdint>

struct cfg_pool;
struct safestring;

// The call-by-call prefixes of the settings; an empty prefix is a free slot.
// The texts belong to the settings table.
struct cbc_prefix_table {
    const char *prefix[4];
    std::int32_t length[4]; // total length of prefix and carrier code
};

// The pool's area code (element (0,1,0), at most 31 characters) in a buffer
// shared by all callers, valid until the next call; empty when missing.
const char *pbx_area_code(cfg_pool *pool);

// "country:np" as a number, read on the first call and kept; 1 means that
// numbers carry no area code.
int number_plan_kind();
// Makes the next number_plan_kind read the setting again.
void number_plan_cache_reset();

// Appends the canonical form of number to out (out is not cleared).
void normalize_number(cfg_pool *pool, const char *number, safestring *out);

// 0 when number begins with '!' (dialled exactly as written) or '#', else 1.
int number_wants_line_prefix(const char *number);

// The form the PBX phone book stores: the area code cut off (unless the
// number plan has none), the sub-PBX line prefix put in front when asked.
// A buffer of 256 bytes shared by all callers, valid until the next call.
const char *phonebook_dial_form(cfg_pool *pool, const char *number, int with_line_prefix);

// number behind the sub-PBX line prefix when it begins with it and is
// longer than 3 characters; otherwise number itself.
const char *strip_line_prefix(cfg_pool *pool, const char *number);

void cbc_prefix_table_load(cbc_prefix_table *table);
// The length of the first prefix, tested from the fourth to the first, with
// which number begins; 0 when none does.
int cbc_prefix_length(const cbc_prefix_table *table, const char *number);
// number behind its call-by-call part, never beyond its end.
const char *strip_cbc_prefix(const cbc_prefix_table *table, const char *number);
// Appends the call-by-call part of number (the carrier) to out.
void append_cbc_prefix(const cbc_prefix_table *table, const char *number, safestring *out);

// out := number; when the line named line_name dials over a LAN S0 port
// (flag 0x20) and number does not begin with '*', out := "*00" line_name
// "#" number and the result is 1; otherwise 0.
int line_select_number(cfg_pool *pool, safestring *out, const char *number, const char *line_name);

// How subscribers, lines, diversions and virtual I/O items read on every
// page, list and record: a subscriber as its name with its extension number
// in brackets, a line as its number with its suffix and description.  The
// texts come from the pool's description while the pool is usable (not
// locked, loaded) and from the raw elements while a PBX read fills it;
// PBX texts are converted to Latin-1 and words come from the language
// table.  The functions append to the caller's string unless said.
#pragma once

#include <cstddef>
#include <cstdint>

struct cfg_pool;
struct safestring;

void extension_display_name(cfg_pool *pool, int subscriber, safestring *out, int with_number);
// The line's number followed by its suffix (usable pools, line below 100).
void line_name(cfg_pool *pool, int line, safestring *out);
// Mode 0: the description alone when there is one, else the number with
// point-to-point number and suffix; mode 1: all of it.  100 is "all", above
// 100 "-"; lines not in use give nothing.
void line_display_name(cfg_pool *pool, int line, safestring *out, int mode);
// The description (or the number) of the first line whose S0 port is in
// the point-to-point group; none.  Points into the pool's description.
const char *line_of_ptp_group(cfg_pool *pool, int group);

const char *user_kind_icon(std::uint32_t kind);
const char *phone_type_icon(int port_kind);

// Clears out and writes the label of a least-cost-routing profile column.
void lcr_profile_label(cfg_pool *pool, int column, safestring *out);
// Clears out and writes "source > destination" of diversion n, with its
// mode unless without_mode.
void diversion_display_name(cfg_pool *pool, int n, int without_mode, safestring *out);

// Virtual I/O items i below "#vio".
int vio_find_by_number(cfg_pool *pool, int number);
int vio_number_count(cfg_pool *pool, int number);
int vio_has_type(cfg_pool *pool, int i);
void vio_display_name(cfg_pool *pool, int i, safestring *out, int with_number);
// The items assigned to the output, separated by ", ".
void vio_items_of_output(cfg_pool *pool, int output, safestring *out, int with_number);
// "<type> - <io>[ <extra>]" into buffer; returns buffer.
char *vio_type_io_text(char *buffer, std::size_t size, int type, int io, const char *extra);

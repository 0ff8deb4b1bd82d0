// Record operations on call diversions (53,0,d), caller-dependent routings
// (65,0,v) and timers (42,0,t) that the editors, the key functions and the
// data conversion share.  Records are reached through the fixed-size record
// getters, which create a missing record with its defaults.
#pragma once

#include <cstdint>

struct cfg_pool;
struct cfg_data;

// Diversion record bytes.
enum { DIV_IN_USE = 0, DIV_SOURCE = 1, DIV_FLAGS = 2, DIV_TARGET = 6, DIV_SIZE = 30 };
enum : std::uint16_t { DIV_ACTIVE = 0x8000, DIV_NEEDS_SOURCE = 0x800, DIV_TAKEN = 0x0901 };
// Routing record bytes.
enum { VXP_IN_USE = 0, VXP_SUBSCRIBER = 1, VXP_VALUE = 2, VXP_SIZE = 32 };
// Timer record bytes.
enum { TIMER_ACTIVE = 26, TIMER_GROUP = 37 };
// Second byte of a diversion key that names no diversion.
constexpr int KEY_NO_DIVERSION = 242;

cfg_data *diversion_find_by_source(cfg_pool *pool, int source, int *index);
// The source's record, or a free record taken for it (dirty); none when
// every record is in use.  Source 0 always takes a free record.
cfg_data *diversion_for_source(cfg_pool *pool, int source);
// Clears the keys that name diversion d (dirty), then empties the record.
void diversion_delete(cfg_pool *pool, int d);
// Deactivates records in use without target, or that need a source and
// have none; 1 when any record met that condition.
int diversions_clean(cfg_pool *pool);

int vxp_subscriber_count(cfg_pool *pool, int subscriber);
void vxp_delete(cfg_pool *pool, int v);
cfg_data *vxp_for_subscriber(cfg_pool *pool, int subscriber);

// A new array of "#tmr_grp" entries: the data of the first timer of each
// group (only active timers with active_only), none for a group without
// one.  Free it with jx_free; the entries live as long as the elements.
std::uint8_t **timer_group_table(cfg_pool *pool, int active_only);

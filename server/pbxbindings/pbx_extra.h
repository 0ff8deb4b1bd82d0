// Bindings between the value widgets of the configuration pages and the
// pool: the records a widget gets as its user data, their form field names,
// and the setter and getter pairs ("converters") that translate between a
// widget's value and an element's bytes.
//
// Every setter has the form (binding, value, size) and every getter
// (binding, output, size).  The size is the widget's: 4 for texts (the
// setter gets the Latin-1 text itself, the getter writes a pointer to a new
// text that the widget frees with jx_free) and for ints (a pointer to an int
// either way); a multi-choice box of n entries passes its bit set of
// (n - 1) / 8 + 1 bytes; a calendar 8 (two ints).  A converter given another
// size was paired with the wrong widget: that is a page bug and asserts.
//
// Setters return 1 when an element changed, else 0.  A pool that records a
// user (a session's pool) is changed only where cfgp_access_allowed lets
// that user change the element; a refused set changes nothing and gives 0.
// Elements changed from outside are left alone.  Data from the pool never
// ends the process: out-of-range stored values are ignored or limited.
#pragma once
#include <cstdint>

struct cfg_pool;
struct navigator_object;
struct safestring;

typedef int (*pbx_binding_setter)(void *binding, const void *value, int size);
typedef void (*pbx_binding_getter)(void *binding, void *out, int size);

struct item_binding;
typedef void (*item_after_set)(item_binding *binding, int result);

// What an item binding's element holds, and so how a widget's value is
// stored: a byte behind a choice or behind a check box, a word (signed or
// not), a text, a double word, or a block of bytes as the widget gives it
// or reversed.
enum class item_kind : int {
    byte = 0,
    flag = 1,
    word = 2,
    text = 3,
    signed_word = 4,
    block = 5,
    reversed_block = 6,
    dword = 7,
};

// One typed element.
struct item_binding {
    cfg_pool *pool;
    std::uint8_t ogrp;
    std::uint8_t ugrp;
    std::uint16_t index;
    int clamp;
    std::uint32_t range; // lowest << 16 | highest, with clamp
    item_kind value_type;
    int reset_required;
    item_after_set after_set;
};

// One part of an element or of a record derived from elements.
struct key_param_binding {
    cfg_pool *pool;
    std::uint8_t ogrp;
    std::uint8_t ugrp;
    std::uint16_t index;
    int param_a;
    int param_b;
    int part;
};

// A field of a derived table: a, b, c as each converter names them.
struct field_binding {
    cfg_pool *pool;
    int a;
    int b;
    int c;
};

// A variable of the session's navigator.
struct session_var_binding {
    cfg_pool *pool; // carried, not used
    navigator_object *navigator;
    char *field_name;
    char *variable_name;
    int kind; // 0 text, 1 integer
};

// The configuration pool named after the navigator's web session id, or none.
cfg_pool *session_pool(navigator_object *navigator);

item_binding *new_item_binding(cfg_pool *pool, int ogrp, int ugrp, int index, item_kind value_type, int clamp,
                               std::uint32_t range, int reset_required, item_after_set after_set);
// The item bindings by kind, unclamped.  A set that changed the element
// marks the pool for a PBX reset when reset_required is given; after_set
// runs after every set with its result.
struct item_options {
    int reset_required = 0;
    item_after_set after_set = nullptr;
};
item_binding *byte_binding(cfg_pool *pool, int ogrp, int ugrp, int index, item_options options = {});
item_binding *flag_binding(cfg_pool *pool, int ogrp, int ugrp, int index, item_options options = {});
item_binding *word_binding(cfg_pool *pool, int ogrp, int ugrp, int index, item_options options = {});
item_binding *signed_word_binding(cfg_pool *pool, int ogrp, int ugrp, int index, item_options options = {});
item_binding *text_binding(cfg_pool *pool, int ogrp, int ugrp, int index, item_options options = {});
item_binding *dword_binding(cfg_pool *pool, int ogrp, int ugrp, int index, item_options options = {});
item_binding *block_binding(cfg_pool *pool, int ogrp, int ugrp, int index, item_options options = {});
item_binding *reversed_block_binding(cfg_pool *pool, int ogrp, int ugrp, int index,
                                     item_options options = {});
key_param_binding *new_key_param_binding(cfg_pool *pool, int ogrp, int ugrp, int index, int part, int param_a,
                                         int param_b);
field_binding *new_field_binding(cfg_pool *pool, int a, int b, int c);
session_var_binding *new_session_var_binding(cfg_pool *pool, navigator_object *navigator,
                                             const char *field_name, const char *variable_name, int kind);
void item_binding_free(void *binding);
void key_param_binding_free(void *binding);
void field_binding_free(void *binding);
void session_var_binding_free(void *binding);
// Field names "cfg_%i_%i_%i", "cfg_%i_%i_%i_%i", "cfg_wt_%i_%i_%i" in a
// buffer of each function's own, valid until its next call.
const char *item_binding_field_name(void *binding);
const char *key_param_binding_field_name(void *binding);
const char *field_binding_field_name(void *binding);
const char *session_var_binding_field_name(void *binding);

int item_binding_set(void *binding, const void *value, int size);
void item_binding_get(void *binding, void *out, int size);
int session_var_set(void *binding, const void *value, int size);
void session_var_get(void *binding, void *out, int size);
int ignore_set(void *binding, const void *value, int size);
// Stores a value through a converter without a widget.
int apply_part_setter(cfg_pool *pool, int ogrp, int ugrp, int index, int part, int param_a, int param_b,
                      const void *value, int size, pbx_binding_setter setter);

// Money amounts: amount x 10^decimals; decimals 255 takes the pool's.
char *cost_to_text(cfg_pool *pool, std::int32_t amount, int decimals);
std::int32_t cost_from_text(cfg_pool *pool, const char *text, int no_entry_allowed, int decimals);
int tristate_decode(int word, int mode);
int tristate_encode(int word, int mode, int value);
// Dotted quad of an address in network byte order, in a shared buffer.
const char *ip_to_text(std::uint32_t address);
void ip_text_filter(const char *text, safestring *out);
std::uint32_t derive_range_address(std::uint32_t netmask, std::uint32_t address, std::uint32_t current,
                                   int first);
void refresh_range_address(cfg_pool *pool, int which, int ogrp, int ugrp);
// 13 octal digits of the 39 low bits of 5 bytes; "?" for another length.
char *rfpi_text(const std::uint8_t *bytes, int length);

// Value converters over a key_param_binding.
int cost_set(void *binding, const void *value, int size);
void cost_get(void *binding, void *out, int size);
int duration_set(void *binding, const void *value, int size);
void duration_get(void *binding, void *out, int size);
// Access codes and PINs: the getter never shows the digits.
int code_set(void *binding, const void *value, int size);
void code_get(void *binding, void *out, int size);
void date_value_get(void *binding, void *out, int size);
int port_marker_set(void *binding, const void *value, int size);
void port_marker_get(void *binding, void *out, int size);
int mask_and_byte_set(void *binding, const void *value, int size);
void mask_and_byte_get(void *binding, void *out, int size);
int masked_dword_set(void *binding, const void *value, int size);
void masked_dword_get(void *binding, void *out, int size);
int tristate_set(void *binding, const void *value, int size);
void tristate_get(void *binding, void *out, int size);
int tam_option_set(void *binding, const void *value, int size);
void tam_option_get(void *binding, void *out, int size);
// Multi-list record: count and up to 10 entries.
struct multilist_value {
    int count;
    int entries[10];
};
int member_list_set(void *binding, const void *value, int size);
void member_list_get(void *binding, void *out, int size);
int acl_list_set(void *binding, const void *value, int size);
void acl_list_get(void *binding, void *out, int size);
int channel_owner_set(void *binding, const void *value, int size);
void channel_owner_get(void *binding, void *out, int size);
int byte_pair_set(void *binding, const void *value, int size);
void byte_pair_get(void *binding, void *out, int size);
int s0_column_set(void *binding, const void *value, int size);
void s0_column_get(void *binding, void *out, int size);
void rfpi_get(void *binding, void *out, int size);
int eib_address_set(void *binding, const void *value, int size);
void eib_address_get(void *binding, void *out, int size);
int vio_item_set(void *binding, const void *value, int size);
void vio_item_get(void *binding, void *out, int size);

// Parameters of programmable keys (part 0 the function, 1 and 2 its fields).
int cfgid_key_set_func(void *binding, const void *value, int size);
void cfgid_key_get_func(void *binding, void *out, int size);

// Fields of the derived tables over a field_binding.
int door_field_set(void *binding, const void *value, int size);
void door_field_get(void *binding, void *out, int size);
int internal_s0_field_set(void *binding, const void *value, int size);
void internal_s0_field_get(void *binding, void *out, int size);
int module_port_field_set(void *binding, const void *value, int size);
void module_port_field_get(void *binding, void *out, int size);
int slot_field_set(void *binding, const void *value, int size);
void slot_field_get(void *binding, void *out, int size);
int line_field_set(void *binding, const void *value, int size);
void line_field_get(void *binding, void *out, int size);

// Fixed-layout records: timers (group-wide for name, days, times, switches),
// events, least-cost-routing profile rows and zones, diversions, caller
// routing, per-user and ISDN diversions, wake-up times, holidays and the
// registry record; the binding's part selects the field.  A time range is
// posted as an end field and a start field: the end is kept with the pool
// until the start of the same form (handled after it) uses it.
void timer_field_get(void *binding, void *out, int size);
int timer_field_set(void *binding, const void *value, int size);
int timer_field_set_one(void *binding, const void *value, int size);
void event_field_get(void *binding, void *out, int size);
int event_field_set(void *binding, const void *value, int size);
void lcr_profile_get(void *binding, void *out, int size);
int lcr_profile_set(void *binding, const void *value, int size);
void lcr_prefix_get(void *binding, void *out, int size);
int lcr_prefix_set(void *binding, const void *value, int size);
void diversion_field_get(void *binding, void *out, int size);
int diversion_field_set(void *binding, const void *value, int size);
void vxp_field_get(void *binding, void *out, int size);
int vxp_field_set(void *binding, const void *value, int size);
void user_diversion_get(void *binding, void *out, int size);
int user_diversion_set(void *binding, const void *value, int size);
void isdn_diversion_get(void *binding, void *out, int size);
int isdn_diversion_set(void *binding, const void *value, int size);
// A time with an hour above 23 is refused with a warning.
void wakeup_field_get(void *binding, void *out, int size);
int wakeup_field_set(void *binding, const void *value, int size);
void holiday_field_get(void *binding, void *out, int size);
int holiday_field_set(void *binding, const void *value, int size);
void registry_field_get(void *binding, void *out, int size);
int registry_field_set(void *binding, const void *value, int size);

// Typed settings of a LAN module (group 55 + slot, subgroup the setting,
// index the instance) and of the ISP page.  Password settings read back
// empty; a posted text replaces them.
void lan_setting_get(void *binding, void *out, int size);
int lan_setting_set(void *binding, const void *value, int size);
void typed_setting_get(void *binding, void *out, int size);
int typed_setting_set(void *binding, const void *value, int size);
// LAN access records: a change marks the whole table (records 0 to 29).
void lan_access_get(void *binding, void *out, int size);
int lan_access_set(void *binding, const void *value, int size);
void eib_object_get(void *binding, void *out, int size);
int eib_object_set(void *binding, const void *value, int size);
void eib_short_get(void *binding, void *out, int size);
int eib_short_set(void *binding, const void *value, int size);

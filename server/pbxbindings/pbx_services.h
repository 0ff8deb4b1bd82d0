// Option lists of the configuration pages: the entry iterators that list
// and multi-choice widgets call for their entries, the filters that select
// which subscribers a chooser offers, the parser of typed extension
// numbers, the timer action table and the feature predicates.
//
// Calling convention: the widget calls iterator(entry, argument, user data)
// until it returns 0; each 1 means the entry holds one more entry.  The
// entry's counter starts at -1 and the iterator advances it; a list widget
// asks with -2 (value set) for the text of its current value.  Hidden
// entries are kind 1 (a list shows them only as its current value and, when
// strict, refuses them when posted); a box's unavailable entries keep their
// bit.  The argument is the integer (packed as the iterator says) or the
// record given at creation; the user data is the widget's binding, whose
// first member is the pool.  Texts are copied into the entry, never used as
// formats, and cut at 127 characters.
#pragma once

#include <cstdint>

struct cfg_pool;
struct visual_list_entry;
struct bingobox_entry;

typedef int (*number_predicate)(cfg_pool *pool, int subscriber);
typedef int (*list_iterator)(visual_list_entry *entry, void *argument, void *binding);
typedef int (*box_iterator)(bingobox_entry *entry, void *argument, void *binding);

constexpr std::uint32_t USER_FILTER_MAGIC = 0xBB22CC33;
constexpr std::uint32_t NUMBER_FILTER_MAGIC = 0xAA11BB22;

// Argument of the subscriber boxes; the widget that owns it frees it with
// jx_free.
struct user_filter {
    std::uint32_t magic;
    int kind_mask;      // subscriber_kind bits, one of which a subscriber needs
    std::uint16_t word; // carried, read by nothing
    int selector;       // -1 any phone, else a capability the phone must have
};

// number_filter flags
enum : std::uint16_t {
    NF_FIRST_NONE_0 = 0x0001,
    NF_FIRST_NONE_255 = 0x0002,
    NF_FIRST_NONE_242 = 0x0004,
    NF_FIRST_NOBODY = 0x0008,
    NF_LAST_ALL_255 = 0x0010,
    NF_LAST_ALL_242 = 0x0020,
    NF_LAST_ALL_100 = 0x0040,
    NF_HIDE_SECONDARY = 0x0080,
    NF_HIDE_WITHOUT_PORT = 0x0100,
    NF_HIDE_NOT_ALLOWED = 0x0200,
    NF_HIDE_WITHOUT_CAPABILITY_5 = 0x0400,
    NF_LAST_ALL_BAR_SMOKE = 0x0800,
};

// Argument of subscriber_list and of typed_number_value.
struct number_filter {
    std::uint32_t magic;
    int kind_mask;
    std::uint16_t flags;
    number_predicate predicate; // 0 hides the subscriber; none: all pass
};

user_filter *new_user_filter(int kind_mask, int word, int selector);
number_filter *new_number_filter(int kind_mask, int flags, number_predicate predicate);

// Multi-choice boxes of subscribers, ports, lines, S0 ports, groups and
// diversions.
int subscriber_box(bingobox_entry *entry, void *filter, void *binding);
int port_subscriber_box(bingobox_entry *entry, void *filter, void *binding);
int line_box(bingobox_entry *entry, void *all, void *binding);
int internal_s0_box(bingobox_entry *entry, void *argument, void *binding);
int s0_port_box(bingobox_entry *entry, void *argument, void *binding);
int call_group_box(bingobox_entry *entry, void *argument, void *binding);
int external_group_box(bingobox_entry *entry, void *argument, void *binding);
int diversion_box(bingobox_entry *entry, void *argument, void *binding);

// Lists of lines, subscribers, key phones and the tables they point into.
int line_list(visual_list_entry *entry, void *argument, void *binding);
int subscriber_list(visual_list_entry *entry, void *filter, void *binding);
int key_phone_list(visual_list_entry *entry, void *argument, void *binding);
int acl_line_list(visual_list_entry *entry, void *argument, void *binding);
int dect_port_list(visual_list_entry *entry, void *argument, void *binding);
int keybox_list(visual_list_entry *entry, void *argument, void *binding);
int phonebook_entry_list(visual_list_entry *entry, void *argument, void *binding);
int diversion_list(visual_list_entry *entry, void *argument, void *binding);
int s0_port_list(visual_list_entry *entry, void *argument, void *binding);
int tam_port_list(visual_list_entry *entry, void *argument, void *binding);
int voicebox_list(visual_list_entry *entry, void *argument, void *binding);

// A typed extension number to its subscriber (to_display 0) or a
// subscriber to the number shown (to_display nonzero); the parse function
// of the editable subscriber list.
int typed_number_value(const char *text, int value, void *filter, void *binding, int to_display);
int typed_number_fixed(const char *text, int value, void *filter, void *binding, int to_display);
int typed_number_free(const char *text, int value, void *filter, void *binding, int to_display);

// ---------------------------------------------------------------- timer actions

typedef int (*pool_predicate)(cfg_pool *pool);
typedef int (*value_predicate)(cfg_pool *pool, int value);
typedef user_filter *(*filter_maker)(cfg_pool *pool, int code);

// What a timer of one action code switches (its targets) and to which
// values.
struct timer_action_row {
    std::uint8_t code; // 1 to 20; 254 no action; 255 ends the table
    const char *value_key;
    int first_value;
    int value_count;
    list_iterator list;
    pool_predicate excluded;
    value_predicate value_kind;
    box_iterator box;
    int box_argument;
    int list_argument;
    filter_maker make_argument;
};

// The first row of the code that applies to the pool's PBX, or none.  (The
// function shares the record's name: write "struct timer_action_row".)
const struct timer_action_row *timer_action_row(cfg_pool *pool, int code);
int timer_action_list(visual_list_entry *entry, void *argument, void *binding);
// Action code in bits 24-31 of the argument.
int timer_target_box(bingobox_entry *entry, void *argument, void *binding);
int timer_parameter_list(visual_list_entry *entry, void *argument, void *binding);
user_filter *timer_action_filter(cfg_pool *pool, int code);

// ---------------------------------------------------------------- predicates

int barring_ext_value_hidden(cfg_pool *pool, int value);
int announcement_value_hidden(cfg_pool *pool, int value);
int has_div_ext(cfg_pool *pool);
int lacks_div_ext(cfg_pool *pool);
int lacks_wlan(cfg_pool *pool);
int lacks_eib(cfg_pool *pool);
int module_allowed_in_slot(cfg_pool *pool, int slot, int module_type);

// ---------------------------------------------------------------- constant tables

struct phone_type_row {
    std::uint8_t system_phone; // class 1: only with the feature "phone_type"
    std::uint16_t module_mask;
    std::uint16_t port_mask;
    const char *label; // literal up to '@', then a language key
    std::uint16_t value;
    std::uint8_t editions;
    const char *feature;     // needed, or none
    const char *not_feature; // must be absent, or none
};
constexpr int PHONE_TYPE_ROWS = 41;
extern const phone_type_row phone_type_table[PHONE_TYPE_ROWS];

struct vio_type_row {
    const char *image; // none for a separator
    std::uint8_t type; // 255: separator
    std::uint8_t io;
    std::uint8_t also_current;
    std::uint8_t selectable;
    const char *feature;
};
constexpr int VIO_TYPE_ROWS = 36;
extern const vio_type_row vio_type_table[VIO_TYPE_ROWS];

// Image of a virtual I/O item of the type and I/O mode.
const char *io_icon(int type, int io);
// 1 when an item of the type may be given another type.
int io_type_selectable(int type);

// ---------------------------------------------------------------- fixed and table-driven lists

int day_box(bingobox_entry *entry, void *argument, void *binding);
int barring_region_box(bingobox_entry *entry, void *argument, void *binding);
int systel_display_box(bingobox_entry *entry, void *argument, void *binding);
int vio_control_option_box(bingobox_entry *entry, void *argument, void *binding);
int relay_callable_box(bingobox_entry *entry, void *argument, void *binding);
int door_relay_conf_box(bingobox_entry *entry, void *argument, void *binding);
int door_relay_fb_box(bingobox_entry *entry, void *argument, void *binding);
int malfunction_box(bingobox_entry *entry, void *argument, void *binding);
int eib_actor_box(bingobox_entry *entry, void *argument, void *binding);

int tam_line_list(visual_list_entry *entry, void *argument, void *binding);
int tam_onoff_list(visual_list_entry *entry, void *argument, void *binding);
int key_function_list(visual_list_entry *entry, void *argument, void *binding);
int key_group_list(visual_list_entry *entry, void *argument, void *binding);
int tei_list(visual_list_entry *entry, void *argument, void *binding);
int seconds_list(visual_list_entry *entry, void *argument, void *binding);
int delay_list(visual_list_entry *entry, void *argument, void *binding);
int module_type_list(visual_list_entry *entry, void *argument, void *binding);
int s0_direction_list(visual_list_entry *entry, void *argument, void *binding);
int analogue_mode_list(visual_list_entry *entry, void *argument, void *binding);
// User data of the port-mode and phone-type lists: one port of a module.
struct port_reference {
    cfg_pool *pool;
    int module; // slot of the module
    int port;   // port offset within the module's ports (all groups of the slot)
};
int lan_module_mode_list(visual_list_entry *entry, void *argument, void *binding);
int s0_direction_mask_list(visual_list_entry *entry, void *argument, void *binding);
int hundreds_list(visual_list_entry *entry, void *argument, void *binding);
int short_delay_list(visual_list_entry *entry, void *argument, void *binding);
int s0_external_mode_list(visual_list_entry *entry, void *argument, void *binding);
int moh_source_list(visual_list_entry *entry, void *argument, void *binding);
int dial_mode_list(visual_list_entry *entry, void *argument, void *binding);
int vxp_action_list(visual_list_entry *entry, void *argument, void *binding);
int minutes_list(visual_list_entry *entry, void *argument, void *binding);
int duration_list(visual_list_entry *entry, void *argument, void *binding);
int vio_group_list(visual_list_entry *entry, void *argument, void *binding);
int vio_number_list(visual_list_entry *entry, void *argument, void *binding);
int vio_key_list(visual_list_entry *entry, void *argument, void *binding);
int vio_toggle_mode_list(visual_list_entry *entry, void *argument, void *binding);
int vio_power_loss_list(visual_list_entry *entry, void *argument, void *binding);
int vio_mode_list(visual_list_entry *entry, void *argument, void *binding);
int vio_led_list(visual_list_entry *entry, void *argument, void *binding);
int vio_type_list(visual_list_entry *entry, void *argument, void *binding);
int vio_io_list(visual_list_entry *entry, void *argument, void *binding);
// The line indexes 1-9 after a "-": bits 16-23 = 1 give "-" the value 255
// (else 0), bits 24-31 = 1 show each index as "%i - %s" with the line of
// that point-to-point group and hide indexes without a line (else "%i").
int ptp_group_list(visual_list_entry *entry, void *argument, void *binding);
// Argument of the line-index list of byte elements whose "none" is 255
// (the LCR carrier's S0 choice).
constexpr int LINE_INDEX_ENTRIES = 0x01010000;
// Of the point-to-point group (12, 2, p), whose "none" is 0: any other
// value joins the ports that hold it into one group.
constexpr int LINE_INDEX_ENTRIES_NONE_0 = 0x01000000;
int external_access_list(visual_list_entry *entry, void *argument, void *binding);
int relay_mode_list(visual_list_entry *entry, void *argument, void *binding);
int door_relay_mode_list(visual_list_entry *entry, void *argument, void *binding);
int lcr_fallback_list(visual_list_entry *entry, void *argument, void *binding);
int lcr_carrier_list(visual_list_entry *entry, void *argument, void *binding);
int call_rhythm_list(visual_list_entry *entry, void *argument, void *binding);
int wave_sample_list(visual_list_entry *entry, void *argument, void *binding);
int greeting_list(visual_list_entry *entry, void *argument, void *binding);
int caller_list_mode_list(visual_list_entry *entry, void *argument, void *binding);
// User data: a port_reference.
int phone_type_list(visual_list_entry *entry, void *argument, void *binding);
int div_type_list(visual_list_entry *entry, void *argument, void *binding);
int div_destination_list(visual_list_entry *entry, void *argument, void *binding);
int div_source_list(visual_list_entry *entry, void *argument, void *binding);
int div_mode_list(visual_list_entry *entry, void *argument, void *binding);
int div_ext_mode_list(visual_list_entry *entry, void *argument, void *binding);
int div_net_mode_list(visual_list_entry *entry, void *argument, void *binding);
int timer_group_list(visual_list_entry *entry, void *argument, void *binding);
int time_zone_list(visual_list_entry *entry, void *argument, void *binding);
int cti_interface_list(visual_list_entry *entry, void *argument, void *binding);
int alarm_controller_list(visual_list_entry *entry, void *argument, void *binding);
int eib_actor_list(visual_list_entry *entry, void *argument, void *binding);
int eib_scene_list(visual_list_entry *entry, void *argument, void *binding);
int eib_object_list(visual_list_entry *entry, void *argument, void *binding);
int eib_location_list(visual_list_entry *entry, void *argument, void *binding);
int eib_scene_function_list(visual_list_entry *entry, void *argument, void *binding);
int eib_group_address_list(visual_list_entry *entry, void *argument, void *binding);
int acl_list(visual_list_entry *entry, void *argument, void *binding);
int line_text_list(visual_list_entry *entry, void *argument, void *binding);
int pb2_type_list(visual_list_entry *entry, void *argument, void *binding);

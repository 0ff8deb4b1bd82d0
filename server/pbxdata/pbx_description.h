// What the PBX of a pool is and has: the model's fixed properties and the
// tables derived from the configuration, so that pages and services need
// not decode elements again.  One record per pool, replaced by every
// pbx_set_features; the record is one flat allocation.
#pragma once

#include <cstdint>

struct cfg_pool;

constexpr int PBX_SUBSCRIBERS = 125; // subscriber table positions
constexpr int PBX_PORTS = 116;       // physical ports 0..115
constexpr int PBX_SLOTS = 15;        // module slots
constexpr int PBX_PORT_GROUPS = 41;  // 40 groups and the end entry
constexpr int PBX_DOOR_DEVICES = 101;
constexpr int PBX_S0_PORTS = 82;
constexpr int PBX_LINES = 64;
constexpr int PBX_NONE = 255; // no port, no slot, end of a table

// Position 0 of the subscriber table under fixed numbering; also stands in
// for a pool without description.
constexpr int PBX_FIXED_FIRST_SUBSCRIBER = 11;

// subscriber_kind bits
enum : std::uint32_t {
    SUBSCRIBER_ANALOGUE = 0x1,
    SUBSCRIBER_ANALOGUE_SYSTEL = 0x2,
    SUBSCRIBER_DIGITAL_SYSTEL = 0x4,
    SUBSCRIBER_DECT = 0x8,
    SUBSCRIBER_ISDN = 0x10,
    SUBSCRIBER_DOOR = 0x20,
    SUBSCRIBER_RELAY = 0x40,
    SUBSCRIBER_GROUP = 0x80,
    SUBSCRIBER_SECONDARY = 0x100,
    SUBSCRIBER_SWITCHBOX = 0x200,
    SUBSCRIBER_S0_NUMBER = 0x400,
    SUBSCRIBER_ALARM = 0x800,
    SUBSCRIBER_AUDIO = 0x1000,
    SUBSCRIBER_DECT_OTHER = 0x2000,
    SUBSCRIBER_BELL = 0x4000,
    SUBSCRIBER_FREE = 0x8000,
    SUBSCRIBER_ROUTER = 0x10000,
    SUBSCRIBER_DECT_18 = 0x20000,
    SUBSCRIBER_DECT_18_STATION = 0x40000,
    SUBSCRIBER_EIB_SCENE = 0x80000,
    SUBSCRIBER_ATTENDANT = 0x100000,
    SUBSCRIBER_BATCH_DIAL = 0x200000,
    SUBSCRIBER_REMOTE_SERVICE = 0x400000,
    SUBSCRIBER_KEY_PHONE = 0x800000,
};

// slot_attributes bits above the slot number
enum : std::uint8_t {
    SLOT_NUMBER_MASK = 0x1F,
    SLOT_MASTER = 0x20,
    SLOT_SLAVE = 0x40,
    SLOT_UNNUMBERED = 0x80,
};

// One group of consecutive physical ports that one module provides.
struct port_group {
    std::uint8_t slot; // 255 in the end entry
    std::uint8_t unit;
    std::uint8_t bus;
    std::uint16_t kind;
    std::uint8_t abilities;
    std::uint16_t first_port;
    std::uint8_t port_count;
    std::int32_t port_type[16];
    std::uint8_t primary[16];
    std::uint8_t secondary[16];
    std::uint16_t terminal[16];
    std::uint8_t opt14[16];
    std::uint8_t opt7[16];
    std::uint8_t opt6[16];
    std::uint8_t opt4[16];
    std::uint8_t opt3[16];
    std::uint8_t opt19[16];
    std::uint8_t opt18[16];
    std::uint8_t station_empty;
    // Non-zero: the port's phone type cannot be changed.  No module of the
    // port table fixes one today; the pages honour the mark where it is set.
    std::uint8_t fixed_type[16];
    // Non-zero: the numbers and phone types of the group cannot be changed.
    std::uint8_t read_only;
};

// One door, relay, sensor or audio device.
struct door_device {
    std::uint16_t module_id;
    std::uint8_t slot; // 255 in the end entry
    std::uint8_t sub;
    std::int16_t number;
    const char *name; // label from the language table, or none
    std::uint8_t ordinal;
    std::uint8_t type;
    std::uint8_t kind;
    std::int16_t function;
    std::uint8_t subscriber[4];
    std::uint8_t subscriber2[4];
    std::uint8_t linked[4];
    std::uint8_t opt5[4][5];
    std::uint8_t opt11[4][5];
    std::uint8_t opt10[4];
    std::uint16_t functions;
    std::uint8_t first_number[16];
    std::uint8_t last_number[16];
    std::uint8_t opt19[4];
    std::uint8_t opt20[4];
    std::uint8_t opt21[4];
    std::uint8_t opt22[4];
    std::uint16_t opt23[4];
    std::uint8_t opt25[4];
    std::uint8_t opt24[4];
    std::uint8_t opt27[4];
    std::uint8_t opt28[4];
    std::uint8_t opt29[4];
    std::uint8_t opt30[4];
};

struct pbx_description {
    char guard_a;             // 'A'
    std::int32_t model_type;  // -1 when the model id was not found
    std::int32_t family;      // -1 when not found
    std::int32_t group;       // -1 when not found
    const char *display_name; // constant text, none when not found
    std::int32_t first_subscriber;
    std::int32_t subscriber_count;
    std::int32_t number_offset;
    const std::uint16_t *slot_choices[PBX_SLOTS]; // module ids ended by 0xFFFF, or none
    std::uint8_t slot_position[PBX_SLOTS];
    std::uint8_t slot_attributes[PBX_SLOTS];
    std::uint8_t slot_present[PBX_SLOTS];
    // Own copies of the names: the elements they come from are replaced by
    // every setter.  Empty means none.
    char subscriber_names[PBX_SUBSCRIBERS][256];
    std::uint16_t extension_numbers[PBX_SUBSCRIBERS];
    std::uint32_t subscriber_kinds[PBX_SUBSCRIBERS];
    std::int32_t port_kinds[PBX_PORTS];
    std::uint8_t subscriber_first_port[PBX_SUBSCRIBERS];
    door_device door_devices[PBX_DOOR_DEVICES];
    std::uint8_t s0_ports[PBX_S0_PORTS][6];
    std::uint8_t internal_s0[PBX_S0_PORTS][324];
    port_group port_groups[PBX_PORT_GROUPS];
    std::uint8_t port_keyboxes[PBX_PORTS + 1][4];
    std::uint8_t slot_s0_ports[PBX_SLOTS][12];
    std::uint8_t slot_ports[PBX_SLOTS][12];
    std::uint8_t line_ports[PBX_S0_PORTS][14];
    std::uint8_t lines[PBX_LINES][82];
    std::uint16_t slot_module_ids[PBX_SLOTS];
    std::uint8_t slot_module_options[PBX_SLOTS];
    std::uint8_t phonebook_layout[5];
    char guard_z; // 'Z'
};

// A zeroed record with its guard bytes; free it with pbx_description_free.
pbx_description *pbx_description_new();

// Lookups.  An index out of range records the pool error (origin
// "pbx_info") and gives 0 (none for names).
std::uint32_t subscriber_kind_of(cfg_pool *pool, int subscriber);
int subscriber_port(cfg_pool *pool, int subscriber);
// The ports below "#port" whose element (10,0,p) names the subscriber, in
// port order, at most size of them; returns how many.
int subscriber_ports(cfg_pool *pool, int subscriber, std::uint8_t *buffer, int size);
int port_kind(cfg_pool *pool, int port);
int port_subscriber(cfg_pool *pool, int port);
const char *subscriber_name(cfg_pool *pool, int position);
int subscriber_to_extension(cfg_pool *pool, int subscriber);
int extension_to_subscriber(cfg_pool *pool, int extension);
int module_flags_all(cfg_pool *pool);
// The 15 base module ids, or none without description.
const std::uint16_t *slot_module_ids(cfg_pool *pool);
int slot_module_id(cfg_pool *pool, int slot);
int slot_module_option(cfg_pool *pool, int slot);
int slot_module_index(cfg_pool *pool, int slot);
int slot_attributes(cfg_pool *pool, int slot);
int slot_present(cfg_pool *pool, int slot);

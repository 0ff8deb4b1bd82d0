// The physical port table of a pool: which port groups the modules of the
// module list provide, what the per-port elements (group 10) say about
// each port, and which key box sits at which position of a port's phone.
#pragma once

#include <cstdint>

struct cfg_pool;
struct port_group;
struct safestring;

// port_group kind bits
enum : std::uint16_t {
    PORT_GROUP_DSYSTEL_PAIR = 1,
    PORT_GROUP_ASYSTEL = 2,
    PORT_GROUP_ANALOGUE = 4,
    PORT_GROUP_DECT = 8,
    PORT_GROUP_LAN_PAIR = 16,
    PORT_GROUP_DECT_STATION = 32,
    PORT_GROUP_UP0 = 64,
};

// port_type values
enum {
    PORT_TYPE_ANALOGUE = 1,
    PORT_TYPE_ASYSTEL = 2,
    PORT_TYPE_DSYSTEL = 4,
    PORT_TYPE_DECT = 8,
    PORT_TYPE_DOOR_VOICE = 32,
    PORT_TYPE_MOH = 64,
};

// Port group slot of the DECT base stations.
constexpr int PORT_GROUP_STATION_SLOT = 16;

// Builds port_groups and slot_ports from the module list and reads the
// per-port elements into them.
void pbx_info_physical_ports(cfg_pool *pool);
// Writes the per-port arrays back into group 10 and clears the subscribers
// of the ports below "#port" that no group holds.
void pbx_info_port_types(cfg_pool *pool);

// Group 0..39, or none (pool error).
port_group *module_record(cfg_pool *pool, int index);
// The group holding the port, or none; offset and index are optional.
port_group *module_of_port(cfg_pool *pool, int port, int *offset, int *index);
// unit -1: any unit.
port_group *module_find(cfg_pool *pool, int slot, int unit);

int port_type_code(cfg_pool *pool, int port);
int port_has_key_device(cfg_pool *pool, int port);
int port_has_keys(cfg_pool *pool, int port);
int key_device_port_count(cfg_pool *pool);
int port_key_group(cfg_pool *pool, int port);
void phone_port_label(cfg_pool *pool, const port_group *group, safestring *text, int j);

void pbx_info_keyboxes(cfg_pool *pool);
// The 4-byte key-box row of a port 0..115, or none (pool error).
std::uint8_t *keybox_of_port(cfg_pool *pool, int port);
int keybox_subscriber(cfg_pool *pool, int keybox);

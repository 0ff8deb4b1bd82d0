// Door, relay, sensor, audio and virtual I/O devices of a PBX: the device
// table that the module list and features offer, laid over the
// configuration's door-and-relay entries (elements of group 22), and the
// write-back of the table into those entries.
#pragma once

#include <cstdint>

struct cfg_pool;
struct door_device;
struct safestring;

// Function bits of a device.
enum : std::uint16_t {
    DOOR_FN_NONE = 1,
    DOOR_FN_RELAY = 2,
    DOOR_FN_AUDIO = 4,
    DOOR_FN_BELL = 8,
    DOOR_FN_INTERCOM_BELL = 16,
    DOOR_FN_BELL_INPUT = 32,
    DOOR_FN_SENSOR = 64,
    DOOR_FN_OUTPUT = 128,
    DOOR_FN_MALFUNCTION = 256,
    DOOR_FN_UNUSED = 512,
};

// Module ids of the devices that no module carries.
enum : std::uint16_t { DOOR_MODULE_ANALOGUE = 152, DOOR_MODULE_VIO = 153, DOOR_MODULE_MALFUNCTION = 40 };
constexpr int DOOR_DEVICE_LIMIT = 100;

// Builds door_devices, sets the relay, door and alarm flags and lays the
// group-22 entries onto the devices.
void pbx_info_audio_door_vio(cfg_pool *pool);
// Writes the configured devices back into group 22 and clears the rest.
void pbx_info_door_relays(cfg_pool *pool);

// Device 0..99, or none (pool error).
door_device *door_device_record(cfg_pool *pool, int index);
door_device *vio_door_record(cfg_pool *pool, int number);
// The first device with a unit on the subscriber; the unit goes to *unit.
door_device *door_device_of_subscriber(cfg_pool *pool, int subscriber, int *unit);
// Appends the label of unit n of the device.
void door_device_text(cfg_pool *pool, const door_device *device, safestring *text, int n);

// Bits of the contacts of I/O device device_number that virtual I/O items
// use (mask of size bytes, at least 4 are cleared).
void vio_number_bits(cfg_pool *pool, int device_number, std::uint8_t *mask, int size);
// Kind (1 or 2) of the first item of each virtual I/O group, 255 for none.
void vio_group_kinds(cfg_pool *pool, std::uint8_t *table, int size);
// Byte 4 of the first building-bus object with the group address, or none.
std::uint8_t *eib_object_by_group_address(cfg_pool *pool, int address);

// Index of a function bit (0 for bit 1 or none).
int door_function_index(int bit);

// S0 ports, internal S0 buses and external lines of a pool, derived from
// its module list and the line and device elements, and written back
// after the pages have edited them.  The records are byte rows of
// pbx_description; the offsets below name their fields.
#pragma once

#include <cstdint>

struct cfg_pool;
struct safestring;

// S0 port record: number, slot, port, shown number, flags (16-bit).
enum { S0_NUMBER = 0, S0_SLOT = 1, S0_PORT = 2, S0_SHOWN = 3, S0_FLAGS = 4 };
enum : std::uint16_t {
    S0_EXTERNAL = 0x1,
    S0_INTERNAL = 0x2,
    S0_HYBRID_IDLE = 0x4,
    S0_USB = 0x10,
    S0_LAN = 0x20,
    S0_NO_BUS = 0x40,
    S0_AB = 0x80,
    S0_UNIT = 0x100,
    S0_S2M = 0x200,
};

// Internal S0 bus record: slot, port, shown, S0 record, then four rows of
// 80 device bytes.
enum { BUS_SLOT = 0, BUS_PORT = 1, BUS_SHOWN = 2, BUS_S0 = 3, BUS_DEVICES = 80 };
enum { BUS_SUBSCRIBER = 4, BUS_OPT4 = 84, BUS_OPT3 = 164, BUS_OPT2 = 244 };

// Line port record.
enum { LP_SLOT = 0, LP_PORT = 1, LP_SHOWN = 2, LP_S0 = 3, LP_MODE = 4, LP_MASK = 5, LP_MAIN = 13 };
// Line port modes, the PBX's mode byte: one bit each.  LINE_MODE_7 is the
// mode of the lines of SIP accounts (channel mode 7 of a LAN module); its
// byte is 8, line kind 7.
enum {
    LINE_MODE_PTP = 1,
    LINE_MODE_PTMP = 2,
    LINE_MODE_ANALOGUE = 4,
    LINE_MODE_7 = 8,
    LINE_MODE_PTP_GROUP = 16
};

// Line record.
enum {
    LINE_NUMBER = 0,  // 25 characters and a NUL
    LINE_SUFFIX = 26, // 5 characters and a NUL
    LINE_NAME = 32,   // 16 characters and a NUL
    LINE_IN_USE = 49,
    LINE_INDEX = 50,
    LINE_PORT = 51,
    LINE_GROUP_STATE = 52,
    LINE_GROUP_MASK = 53,
    LINE_OPT11 = 61,
    LINE_OPT16 = 66,
    LINE_OPT21 = 71,
    LINE_OPT4 = 76,
    LINE_OPT5 = 77,
    LINE_OPT26 = 78,
    LINE_OPT6 = 79,
    LINE_OPT27 = 80,
    LINE_OPT29 = 81,
};
constexpr int LINE_NUMBER_LENGTH = 25;
constexpr int LINE_SUFFIX_LENGTH = 5;
constexpr int LINE_NAME_LENGTH = 16;

void pbx_info_s0_ports(cfg_pool *pool);
void pbx_info_internal_s0(cfg_pool *pool);
void internal_s0_store(cfg_pool *pool);
void pbx_info_lines(cfg_pool *pool);
void pbx_info_line_variants(cfg_pool *pool);

// Records by index, or none (pool error) outside the table.
std::uint8_t *s0_port_record(cfg_pool *pool, int index);
std::uint8_t *internal_s0_record(cfg_pool *pool, int index);
std::uint8_t *internal_s0_find(cfg_pool *pool, int s0_record);
int internal_s0_free_numbers(cfg_pool *pool);
std::uint8_t *line_port_record(cfg_pool *pool, int index);
std::uint8_t *line_record(cfg_pool *pool, int line);
std::uint8_t *line_by_name(cfg_pool *pool, const char *text);
std::uint8_t *line_free_record(cfg_pool *pool);
int line_port_clear(cfg_pool *pool, int line_port);
int line_detach(cfg_pool *pool, int line);
std::uint8_t *line_attach(cfg_pool *pool, int line_port);
int has_clip_no_screening(cfg_pool *pool);
int has_partial_rerouting(cfg_pool *pool);
void default_incoming_variant(cfg_pool *pool, int line, int only_missing, int clear);
int line_ptp_group(cfg_pool *pool, int line);
void line_ptp_group_set(cfg_pool *pool, int line, int group);
void s0_port_display_name(cfg_pool *pool, int port, safestring *out);

// The 16-bit flags of an S0 port record.
int s0_port_flags(const std::uint8_t *record);

// Questions the line pages ask of the S0 port, line port and line tables
// and of the line-access elements (groups 11 and 14).
#pragma once

#include <cstdint>

struct cfg_pool;

int s0_port_exists(cfg_pool *pool, int slot, int port, int flags);
// The S0 port record of a line record, or none.
std::uint8_t *line_s0_port(cfg_pool *pool, const std::uint8_t *line);
int line_mode_allowed(cfg_pool *pool, int line, int mode);
int any_line_mode_allowed(cfg_pool *pool, int mode);
int subscriber_may_use_line(cfg_pool *pool, int subscriber, int line);
int line_is_ptp(cfg_pool *pool, int line);
// a is the index of the group-11 entry itself.
int access_class_has_ptp(cfg_pool *pool, int a);
bool s0_ports_same_side(cfg_pool *pool, int a, int b);

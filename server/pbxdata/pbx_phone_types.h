// Phone types of physical ports: what the terminal on a port supports, how
// many keys it has and its bit in the key-function table's phone masks;
// plus the phone-rights sanity check and two feature availabilities.
#pragma once

#include <cstdint>

struct cfg_pool;

// The phone type code of a port (16, an analogue device, when no group holds it).
int port_phone_type(cfg_pool *pool, int port);
// Capabilities 0..20; a count or a yes/no answer, 0 above 20.
int phone_type_supports(cfg_pool *pool, int code, int capability);
int port_phone_type_allowed(cfg_pool *pool, int port, int capability);
std::uint32_t phone_type_mask(int code);
int call_rhythm_m_available(cfg_pool *pool);
int mute_call_available(cfg_pool *pool);
// 1 when a rights value was reset.  An unknown value is kept and reported
// to the user, so that no phone gains rights by a repair.
int phone_rights_check(cfg_pool *pool);

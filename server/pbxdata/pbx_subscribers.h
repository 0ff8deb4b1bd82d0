// Subscriber tables of a pool's description: what each subscriber index is
// (subscriber_kind bits), the first port of each subscriber and the kind
// of each port, and the subscribers' names and extension numbers.  Built
// after the port, line and device tables.
#pragma once

struct cfg_pool;

// Computes subscriber_kinds, port_kinds and subscriber_first_port.  A
// subscriber outside the table records the pool error and ends the
// computation; what was computed stays.
void pbx_info_subscriber_kinds(cfg_pool *pool);
// Fills subscriber_names and extension_numbers from (15,0,i) and (15,1,i).
void pbx_info_load_numbers(cfg_pool *pool);

// Read-only tables that show, next to a port of a LAN-capable module, the
// access-group entries that include it: the entries of one group kind, the
// account entries (group kind 18) with the port's account text, and the
// two S0 ports of a DECT station.  A port in no entry gives an empty table.
#pragma once

#include "server/webfw/visual_object.h"

struct cfg_pool;
struct visual_registry;

// q: the port position 0-3 within module m.
visual_object *lan_access_group_table(visual_registry *registry, const char *class_style, cfg_pool *pool,
                                      int g, int m, int q);
visual_object *lan_access_account_table(visual_registry *registry, const char *class_style, cfg_pool *pool,
                                        int m, int q);
visual_object *lan_access_s0_ports(visual_registry *registry, const char *class_style, cfg_pool *pool, int d);

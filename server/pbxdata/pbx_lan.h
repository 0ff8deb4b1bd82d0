// LAN modules (channels, WAN and DSL switches, router subscriber), the line
// records of their SIP accounts, and the DECT base stations.
#pragma once

struct cfg_pool;

int lan_module_subscriber(cfg_pool *pool, int slot);
int slot_lan_channels(cfg_pool *pool, int slot, int kind);
int lan_channels_total(cfg_pool *pool, int kind);
int lan_module_wan_b(cfg_pool *pool, int slot);
int lan_module_dsl_enabled(cfg_pool *pool, int slot);
int lan_module_wan_enabled(cfg_pool *pool, int slot);
int lan_dsl_count(cfg_pool *pool);
int lan_module_has_function(int module_id, int function);
// Stores four switches (bits 0 to 3) as a LAN module's typed setting: the
// type byte of a number, then 1 for on or 2 for off each.  1 when the
// element changed; an element changed from outside is left alone.
int lan_store_switches(cfg_pool *pool, int ogrp, int setting, int index, int switches);
// Gives every SIP account of the LAN module in slot a line record.
void pbx_info_sip_lines(cfg_pool *pool, int slot);

int dect_station_any(cfg_pool *pool);
bool dect_stations_configured(cfg_pool *pool, int multicell);
int dect_station_bus_free(cfg_pool *pool, int n);

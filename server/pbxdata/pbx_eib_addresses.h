// Building-bus addresses as texts: group addresses "main/middle/sub" and
// physical addresses "area.line.device", and their parsers.
#pragma once

struct cfg_pool;

// New texts (jx_free them); "-" for 0.
char *eib_group_address_text(cfg_pool *pool, int word);
char *eib_physical_address_text(cfg_pool *pool, int word);
// 0 for none, "-" or a text that is no address; parts are limited to their
// fields (15 and 255, 7 for a group address's middle group).
int eib_parse_group_address(const char *text);
int eib_parse_physical_address(const char *text);

// Module slots: the default module list and slot layout of each model, the
// module choice lists the slots offer, the split of module ids into base
// id and option with the hardware features they bring, LAN port modes and
// the texts of slots.
#pragma once

#include <cstdint>

struct cfg_pool;
struct localizer;
struct safestring;

// End of a module choice list.
constexpr std::uint16_t MODULE_LIST_END = 0xFFFF;

// Creates the language table "pbx" from "<directory>/pbx_<language>.lng"
// (directory none: the working directory) and builds the module choice
// lists.  Once per process.
void init_setup_texts(const char *directory, const char *language);
void release_setup_texts();
// The language table "pbx", or none before init_setup_texts.
localizer *setup_texts();

// The model's default module list (only for a pool without one: module
// count -1; model 32 always), its module count and the slot layout in the
// description.  Models without a layout get none of this.
void pbx_info_module_layout(cfg_pool *pool);

// Fills slot_module_ids and slot_module_options from the pool's module
// list and sets the features and values the modules bring.
void pbx_info_hardware_features(cfg_pool *pool);

// Mode of one port group (position 0..7) of a hybrid LAN module; the
// element (6,0,slot) is created with its default when missing.
int lan_port_mode(cfg_pool *pool, int slot, int position);
// 1 when the modes changed.
int lan_port_mode_set(cfg_pool *pool, int slot, int position, int mode);
int dect_multicell_mode(cfg_pool *pool);

// Slot 15 is the virtual I/O slot, 16 the DECT station slot.
void slot_display_name(cfg_pool *pool, int slot, safestring *out);
void slot_role_text(cfg_pool *pool, int slot, safestring *out);

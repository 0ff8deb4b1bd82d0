// The I/O pages of the expert tree.  The door, relay and alarm page lists
// the PBX's door intercoms, relays, sensors, alarm and malfunction inputs
// and virtual I/O outputs by the slot that carries them, each with its mode
// and the options of its outputs, then the shared door, DTMF, ring,
// adaptation and alarm settings.  The virtual I/O page shows the
// controller, its registered items (sorted by mode group, group, number and
// sub-number) with their type, grouping and options, the relays the items
// switch and how many item slots are used.
//
// Widgets of the door page edit the pool's door device table (a table
// derived from the group-22 entries); its posted callback writes the table
// back into the entries.  Every text from the pool is escaped; the relay
// names of the virtual I/O page are raw HTML built from escaped names only.
#pragma once

struct cfg_pool;
struct navigator_object;
struct navigator_page;
struct visual_object;
struct visual_registry;

// Door, relay and alarm page (registry callbacks).
void profi_door_relay_page(navigator_page *page, visual_registry *registry);
int profi_door_relay_enabled(navigator_page *page);
void profi_door_relay_prepare(navigator_page *page);
void profi_door_relay_posted(navigator_page *page);

// The whole door page; returns the frame's content container.  Without the
// feature "div_ext" an output whose number lies below the first subscriber
// records a pool error and ends the build with what was built so far.
visual_object *door_relay_table(navigator_page *page, visual_registry *registry);
// On-select of a device's mode chooser (argument: the device index): its
// outputs get relay time 3 and relay mode 9, except on a kind-40 device.
void door_mode_selected(navigator_object *navigator, void *device);
// Options button of output n (device index * 65536 + output): flips the
// navigator variable "door_expander_<n>".
void door_expander_toggle(navigator_object *navigator, void *n);
// "Create diversion" of a subscriber: the subscriber's diversion record
// (a free one when none exists) gets its active bit; nothing when full.
void door_create_diversion(navigator_object *navigator, void *subscriber);
visual_object *vio_checklist_button(navigator_page *page, visual_registry *registry);

// Virtual I/O page (registry callbacks).
void profi_virtual_io_page(navigator_page *page, visual_registry *registry);
int profi_virtual_io_enabled(navigator_page *page);
void profi_virtual_io_posted(navigator_page *page);

// Confirmation test of the controller mode: only mode 2 asks.
int vio_mode_needs_confirm(int value);
// Click callbacks of the item rows (user data: the item index; for
// vio_item_release the index | mode << 16, mode 0 release or 2 unregister).
void vio_assign_click(navigator_object *navigator, void *item);
void vio_assign_cancel(navigator_object *navigator, void *item);
void vio_item_release(navigator_object *navigator, void *item_and_mode);
void vio_type_selected(navigator_object *navigator, void *item);
void vio_item_add(navigator_object *navigator, void *item);
void vio_configure_click(navigator_object *navigator, void *item);

// The hardware modules page of the expert tree: the module type of each
// slot with its options, a lock for a configuration read from the PBX, and
// the exchange of the modules of two slots in two clicks.
#pragma once

struct navigator_object;
struct navigator_page;
struct visual_registry;

void profi_hardware_page(navigator_page *page, visual_registry *registry);

// Before the build: the hardware features from the slots' module ids.
void profi_hardware_prepare(navigator_page *page);
// After a post: everything the pool derives from its modules.
void profi_hardware_second_pass(navigator_page *page);

// Button callbacks; the slot travels as the button's own data.
void hardware_edit_toggle(navigator_object *navigator, void *);
void hardware_swap_source(navigator_object *navigator, void *slot);
void hardware_swap_target(navigator_object *navigator, void *slot);

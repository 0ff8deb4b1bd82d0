// The building-bus pages of the expert tree: the interface settings with
// the bus locations, the bus objects, the scenes and (second data version
// of the bus configuration) the actors.  Every widget is bound to the
// session's pool; the scenes and actors of the second data version are
// table views over the building-bus list models.
#pragma once

struct navigator_page;
struct visual_registry;

void eib_settings_page(navigator_page *page, visual_registry *registry);
void eib_objects_page(navigator_page *page, visual_registry *registry);
void eib_scenes_page(navigator_page *page, visual_registry *registry);
void eib_actors_page(navigator_page *page, visual_registry *registry);

// Posted callbacks: the objects page recomputes the bus devices, the scenes
// page the subscriber kinds (scene numbers are subscribers).
void eib_objects_posted(navigator_page *page);
void eib_scenes_posted(navigator_page *page);

// The pages are reachable only for a PBX with a building-bus interface.
int eib_pages_enabled(navigator_page *page);

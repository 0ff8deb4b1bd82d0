// The key editor page of the demo application.
#pragma once

struct navigator_object;

// Adds the page "keys" (the expert key editor over a session pool with two
// system phones) to the demo's pages.
void demo_keys_register(navigator_object *navigator);

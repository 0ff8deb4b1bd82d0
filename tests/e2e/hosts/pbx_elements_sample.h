// Configuration-page elements on the widget sample host (see the .cpp).
#pragma once

struct navigator_object;

// Gives the navigator a web session with a pool of the model's factory
// defaults and makes the page "phonebook" current.
void pbx_elements_setup(navigator_object *navigator, const char *model);
void pbx_elements_release(navigator_object *navigator);

// Configuration-page elements on the widget sample host (see the .cpp).
#pragma once

struct navigator_object;

// Gives the navigator a web session with a pool of the model's factory
// defaults and makes the page "phonebook" current.
void pbx_elements_setup(navigator_object *navigator, const char *model);
void pbx_elements_release(navigator_object *navigator);
// The same pool with a stored extension name and a diversion number that
// hold markup, and the expert diagnosis page as the current page.
void pbx_diagnosis_setup(navigator_object *navigator, const char *model);

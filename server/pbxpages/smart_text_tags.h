// The smart-text tags of the configuration pages: "feature" and "tvalue"
// choose one of two braced texts by a feature or value of the session's
// pool, "value" shows a pool value, "section" a section heading and
// "wizard" the arrows of a wizard stored in the navigator.  Registered once
// for the whole server at start-up, released at shutdown.
#pragma once

void smart_text_tags_register();
void smart_text_tags_free();

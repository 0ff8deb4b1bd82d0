// The page toolkit's registry of widgets; for now the language table that
// the toolkit's widgets look their texts up in.
#pragma once

struct localizer;

// Sets the toolkit's language table; called once (a second call is an
// internal error).  The table stays the caller's.
void visual_registry_set_localizer(localizer *loc);
// The language table, or none before it was set.
localizer *visual_registry_localizer();

// The diagnosis of one subscriber as an HTML fragment: the external lines
// whose incoming call variants ring it, with their active ISDN diversions,
// and the subscriber's own mute, lock and diversion settings.  Every text
// taken from the configuration is HTML-escaped.
#pragma once

struct cfg_pool;
struct safestring;

// Appends the fragment of the subscriber (an index as the description
// counts subscribers) to out.
void pbx_diagnosis_text(cfg_pool *pool, int subscriber, safestring *out);

// Inputs of the PBX's four-digit codes (setup, connection, alarm and
// personal codes).  A code is write-only: the input shows only whether one
// is set ("****") or not ("-"), never its digits, so neither a page nor its
// print nor an AJAX reply carries it.  A post is checked before it reaches
// the pool: one to four digits store the code with leading zeros, an empty
// field or "-" clears it, the mask posted back keeps it, and anything else
// is refused with an input error (no detail: a mistyped code is a secret
// too).
#pragma once

struct cfg_pool;
struct visual_registry;
struct visual_object;

// 1 when the text is a code the pool may take (digits, empty, "-"); 0 for
// the mask and for text that is refused.
int code_text_storable(const char *text);
// The setter of a key-parameter binding over a 5-byte code element.
void checked_code_set(void *binding, const void *value, int size);
// Input "inputelement" of size 4 over the code element (group, subgroup,
// index); its field name is "cfg_<g>_<u>_<i>_0".
visual_object *code_input(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int index);

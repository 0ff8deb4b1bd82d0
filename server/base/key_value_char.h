// Key with a plain text: the element of language tables ("kvc", keys
// case-sensitive) and of the help glossary ("kvci", keys compared without
// regard to case).
#pragma once

#include "server/base/class_descriptor.h"

struct key_value_char {
    char *key;
    char *text; // or none
};

// Copies key and text (a none text stays none).
key_value_char *key_value_char_new(const char *key, const char *text);
void key_value_char_free(key_value_char *kvc);

const class_descriptor *kvc_descriptor();
const class_descriptor *kvci_descriptor();

// Key with a growable text value: the element of the variables store and of
// parsed command lines.  The key comes first so that any record whose first
// word is a key text can serve as a lookup probe.
#pragma once

#include "server/base/class_descriptor.h"
#include "server/base/safestring.h"

struct keyvalue {
    char *key;
    safestring *value;
};

// Copies the key; the value is a new string holding text (none: empty).
keyvalue *keyvalue_new(const char *key, const char *text);
// Copies the key and clones the string.
keyvalue *keyvalue_new_ss(const char *key, const safestring *value);
void keyvalue_free(keyvalue *kv);

// "kv": destroy keyvalue_free, byte-wise key compare, string_hash of the key,
// to_string key="value".
const class_descriptor *kv_descriptor();

// to_string of a key with its text, written key="text": with no buffer a
// new text, else at most size - 2 characters in the zero-filled buffer.
char *key_text_to_string(const char *key, const char *text, char *buffer, std::size_t size);

// Key with an arbitrary pointer and the function that releases it: the
// element of the server's named registries.
#pragma once

#include "server/base/class_descriptor.h"

typedef void (*key_value_gen_destroy)(void *pointer);

struct key_value_gen {
    char *key;
    void *pointer;
    key_value_gen_destroy destroy; // or none: the pointer is not released
};

// Copies the key; the record takes over the pointer.
key_value_gen *key_value_gen_new(const char *key, void *pointer, key_value_gen_destroy destroy);
// Frees the key, releases the pointer through destroy when set, frees the record.
void key_value_gen_free(key_value_gen *kvg);

// "kvg": destroy key_value_gen_free, byte-wise key compare, string_hash of the key.
const class_descriptor *kvg_descriptor();

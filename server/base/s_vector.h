// A fixed-size array of pointer-sized slots, typed by a class_descriptor,
// that grows or shrinks by inserting or removing ranges and remembers
// whether a slot's value changed.  The vector owns the values in its slots
// and destroys them through the descriptor; an empty slot holds none.
#pragma once

#include <cstdint>

#include "server/base/class_descriptor.h"

struct s_vector {
    void **items; // one per slot, at least one allocated even for size 0
    const class_descriptor *descriptor;
    std::int32_t size;
    // Set when a slot's value changes or the vector is cleared; only its
    // owner clears it.
    std::int32_t modified;
};

s_vector *s_vector_new(const class_descriptor *descriptor, std::int32_t size);
s_vector *s_vector_init(s_vector *vector, const class_descriptor *descriptor, std::int32_t size);
// The slot's value; none outside the vector or for an empty slot.
void *s_vector_get(const s_vector *vector, std::int32_t index);
// Stores value (the vector takes it) and destroys the old one; 1.  Outside
// the vector the value is destroyed and 0 returned.
int s_vector_set(s_vector *vector, std::int32_t index, void *value);
// Destroys the slot's value and empties it; 0 outside.  Leaves the flag.
int s_vector_clear_at(s_vector *vector, std::int32_t index);
// Empties every slot and sets the modified flag.
void s_vector_clear(s_vector *vector);
// count empty slots before position (position == size appends); 0 and no
// change for a bad position or count.
int s_vector_insert(s_vector *vector, std::int32_t position, std::int32_t count);
// Destroys count values from start and closes the gap; 0 and no change
// unless the whole range lies inside the vector.
int s_vector_remove(s_vector *vector, std::int32_t start, std::int32_t count);
const class_descriptor *s_vector_type(const s_vector *vector);
// Destroys the values and frees the array, not the structure.
void s_vector_destroy(s_vector *vector);
// s_vector_destroy, then frees the structure; none is allowed.
void s_vector_free(s_vector *vector);

// "s_vector": a vector as the value of another container (destroy only).
const class_descriptor *s_vector_descriptor();

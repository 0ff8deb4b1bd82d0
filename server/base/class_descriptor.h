// Type descriptors: the static record of value operations that every
// generic container takes to destroy, compare, hash, copy and print the
// values it holds.
//
// A container slot is one pointer-sized word.  For the integer and character
// descriptors the word is the value itself (16-bit values widened: cint16
// sign-extended, cuint16/cbyte/cchar zero-extended); for every other
// descriptor the word points to an object the container owns.
//
// Calling conventions, binding for every descriptor:
// - compare gets the probe first and the stored value second; 0 = same
//   value, negative when the first sorts first, positive otherwise.
// - hash agrees with compare (equal values, equal hash).
// - copy returns a value owned by the caller (the integer descriptors
//   return the same word).
// - to_string with no buffer returns new text the caller frees; with a
//   buffer of size n it zero-fills the buffer, writes at most n - 2
//   characters and returns the buffer.
// Any operation may be absent (none); a container does without it.
#pragma once

#include <cstddef>
#include <cstdint>

struct class_descriptor {
    void (*destroy)(void *value);
    int (*compare)(const void *probe, const void *stored);
    std::uint32_t (*hash)(const void *value);
    void *(*copy)(const void *value);
    char *(*to_string)(const void *value, char *buffer, std::size_t size);
    const char *type_name;
    std::uint32_t instance_size;
};

// to_string of a value whose text is at hand: with no buffer a new copy,
// else the buffer as the convention above says.
char *descriptor_text(const char *text, char *buffer, std::size_t size);

// Built-in descriptors; each getter returns the same record every time, so
// containers may compare descriptors by identity.
const class_descriptor *cint32_descriptor();  // "cint32": signed 32-bit in the slot
const class_descriptor *cuint32_descriptor(); // "cuint32": unsigned 32-bit
const class_descriptor *cint16_descriptor();  // "cint16": signed 16-bit
const class_descriptor *cuint16_descriptor(); // "cuint16": unsigned 16-bit
const class_descriptor *cbyte_descriptor();   // "cbyte": unsigned 8-bit
const class_descriptor *cchar_descriptor();   // "cchar": one character
const class_descriptor *cstring_descriptor(); // "cstring": owned NUL-terminated text (jx_ allocator)

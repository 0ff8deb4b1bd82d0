// Root of the object model: an object in a parent/children tree with a
// per-class record of operations.
//
// A class is a structure whose first member is its parent's structure.  Its
// class_record begins with a copy of the parent's whole record, so inherited
// operations keep their places and a subclass overrides one by storing its
// own function there; added virtual operations follow the parent's fields.
// Records are built on the first construction of the class and live for the
// whole run.  Every object is allocated from the tracked allocator: a parent
// frees its children.
#pragma once

#include <cstdint>

struct c_object;

struct class_record {
    std::uint32_t instance_size; // 0 until the class is built
    const class_record *parent;  // none for the root
    void (*destroy)(c_object *); // releases what the object holds, not its memory
};

// Intrusive doubly linked list link; a list head is a link whose next and
// previous are the first and last element (linked to itself when empty).
struct c_object_link {
    c_object_link *next;
    c_object_link *previous;
};

struct c_object {
    c_object_link siblings; // place in the parent's children; self-linked without parent
    c_object_link children; // first and last child
    c_object *parent;
    const class_record *class_rec;
};

// The root record: size of a c_object, no parent, c_object_pure_destroy.
extern class_record c_object_class;

c_object *c_object_init(c_object *object, c_object *parent);
// Destroys and frees every child (first child first), then unlinks the object
// from its parent.  The object's own memory is not freed.
void c_object_destroy(c_object *object);
// A bare c_object is never destroyed on its own: ends the process.
[[noreturn]] void c_object_pure_destroy(c_object *object);
int c_object_is_a(const c_object *object, const class_record *record);

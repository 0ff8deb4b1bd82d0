/*
 * Builds and tears down trees of objects whose sibling lists are circular and run through the
 * objects themselves. Construction appends the object to its parent's list; destruction drains the
 * child list through each child's own class record, then takes the object out of its parent.
 */
#include "server/base/c_object.h"

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

class_record c_object_class = {sizeof(c_object), nullptr, c_object_pure_destroy};

namespace
{

void link_self(c_object_link *link)
{
    link->next = link;
    link->previous = link;
}

void link_unlink(c_object_link *link)
{
    // On a self-linked link these writes change nothing, so unlinking twice is harmless.
    link->previous->next = link->next;
    link->next->previous = link->previous;
    link_self(link);
}

// The sibling link is the object's first member.
c_object *object_of(c_object_link *link)
{
    return reinterpret_cast<c_object *>(link);
}

} // namespace

c_object *c_object_init(c_object *object, c_object *parent)
{
    JX_ASSERT(object);
    // This stores the root record, so a subclass must set its own afterwards.
    object->class_rec = &c_object_class;
    link_self(&object->children);
    link_self(&object->siblings);
    object->parent = parent;
    if (parent) {
        c_object_link *head = &parent->children;
        // In an empty list head->previous is the head itself, so the same four writes serve the
        // first child too.
        object->siblings.next = head;
        object->siblings.previous = head->previous;
        head->previous->next = &object->siblings;
        head->previous = &object->siblings;
    }
    return object;
}

void c_object_destroy(c_object *object)
{
    JX_ASSERT(object);
    while (object->children.next != &object->children) {
        c_object *child = object_of(object->children.next);
        child->class_rec->destroy(child);
        // A well-behaved destroy has unlinked the child already; make sure
        // the loop cannot see it again whatever the subclass did.
        if (child->siblings.next != &child->siblings)
            link_unlink(&child->siblings);
        jx_free(child);
    }
    if (object->parent) {
        link_unlink(&object->siblings);
        object->parent = nullptr;
    }
}

void c_object_pure_destroy(c_object *)
{
    JX_ASSERT(false);
}

int c_object_is_a(const c_object *object, const class_record *record)
{
    if (!object)
        return 0;
    // Records match by address, not by content.
    for (const class_record *r = object->class_rec; r; r = r->parent)
        if (r == record)
            return 1;
    return 0;
}

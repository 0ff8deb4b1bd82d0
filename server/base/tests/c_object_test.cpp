// Tests the object tree: child order, destruction order, unlinking and type checks.
#include "server/base/c_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/platform/jx_mem.h"

namespace
{

// Shared by all the tests here, so a test that checks the order clears it first.
std::vector<std::string> destroyed;

// A minimal subclass: records its name when destroyed.
struct named {
    // Must stay the first member: the tests cast a c_object pointer straight to named and back.
    c_object base;
    const char *name;
};

// Filled in by the first named_new; an instance_size of 0 means that has not happened yet.
class_record named_class;

void named_destroy(c_object *object)
{
    // Recorded before the base destroys the children, so a parent's name comes ahead of its
    // children's.
    destroyed.push_back(reinterpret_cast<named *>(object)->name);
    c_object_destroy(object);
}

named *named_new(const char *name, named *parent)
{
    auto *n = jx_new(named);
    c_object_init(&n->base, parent ? &parent->base : nullptr);
    if (named_class.instance_size == 0) {
        // After c_object_init the object still carries the base class's record. It is copied, so
        // that whatever is not overridden below is inherited, and then named as the parent.
        named_class = *n->base.class_rec;
        named_class.instance_size = sizeof(named);
        named_class.parent = n->base.class_rec;
        named_class.destroy = named_destroy;
    }
    n->base.class_rec = &named_class;
    n->name = name;
    return n;
}

std::vector<std::string> child_names(named *parent)
{
    std::vector<std::string> out;
    // The children form a ring through the parent's own link, so the walk ends on coming back to
    // it, not at null. The cast from link to named holds only while the link lies at the very
    // start of the object.
    for (c_object_link *l = parent->base.children.next; l != &parent->base.children; l = l->next)
        out.push_back(reinterpret_cast<named *>(l)->name);
    return out;
}

} // namespace

TEST(CObject, ChildrenKeepOrderAndAreDestroyedFirstChildFirst)
{
    destroyed.clear();
    named *root = named_new("root", nullptr);
    named *a = named_new("a", root);
    named_new("b", root);
    named_new("a1", a);
    named_new("c", root);
    EXPECT_EQ(child_names(root), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(a->base.parent, &root->base);

    // Destroying does not free the object it is called on, hence the jx_free after it.
    named_destroy(&root->base);
    jx_free(root);
    // Each child is destroyed (its own children first) before the next one.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"root", "a", "a1", "b", "c"}));
}

TEST(CObject, DestroyUnlinksFromParent)
{
    destroyed.clear();
    named *root = named_new("root", nullptr);
    named *a = named_new("a", root);
    named *b = named_new("b", root);
    named_new("c", root);

    // The middle child goes first, then the first one, so both a link with neighbours on each side
    // and the one at the front are taken out. Root's own destruction then reaches only c.
    named_destroy(&b->base);
    jx_free(b);
    EXPECT_EQ(child_names(root), (std::vector<std::string>{"a", "c"}));
    named_destroy(&a->base);
    jx_free(a);
    EXPECT_EQ(child_names(root), (std::vector<std::string>{"c"}));

    named_destroy(&root->base);
    jx_free(root);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"b", "a", "root", "c"}));
}

TEST(CObject, IsAFollowsTheParentRecords)
{
    named *n = named_new("n", nullptr);
    c_object plain;
    c_object_init(&plain, nullptr);
    // It names c_object_class too, but is not itself among the records n leads to, so the check
    // must answer 0.
    class_record unrelated = {sizeof(c_object), &c_object_class, nullptr};

    EXPECT_EQ(c_object_is_a(&n->base, &named_class), 1);
    EXPECT_EQ(c_object_is_a(&n->base, &c_object_class), 1);
    EXPECT_EQ(c_object_is_a(&n->base, &unrelated), 0);
    EXPECT_EQ(c_object_is_a(&plain, &c_object_class), 1);
    EXPECT_EQ(c_object_is_a(&plain, &named_class), 0);
    EXPECT_EQ(c_object_is_a(nullptr, &c_object_class), 0);

    EXPECT_EQ(named_class.instance_size, sizeof(named));
    EXPECT_EQ(named_class.parent, &c_object_class);
    named_destroy(&n->base);
    jx_free(n);
}

TEST(CObjectDeathTest, BareObjectIsNeverDestroyedOnItsOwn)
{
    named *root = named_new("root", nullptr);
    auto *bare = jx_new(c_object);
    c_object_init(bare, &root->base);
    // The death test runs the statement in a child process. Here the tree is untouched, and still
    // has to be taken down below.
    EXPECT_DEATH(named_destroy(&root->base), "\nAssertion failed: c_object.cpp, line [0-9]+\n");
    // The child cannot be destroyed through its class; take it out by hand.
    bare->siblings.previous->next = bare->siblings.next;
    // With both neighbours joined the ring is whole again, and root can be destroyed without
    // meeting the bare child.
    bare->siblings.next->previous = bare->siblings.previous;
    jx_free(bare);
    named_destroy(&root->base);
    jx_free(root);
}

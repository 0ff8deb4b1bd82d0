// The RPC argument tree, the method table and the XML writer of /rpc
// replies: order and lookups, freeing inside a parent, dispatch results,
// and what the writer escapes or leaves out.
#include "server/apps/rpc_argument.h"
#include "server/apps/rpc_method.h"
#include "server/apps/wsx_rpc.h"

#include <gtest/gtest.h>

#include <string>

#include "server/base/hashtab.h"
#include "server/base/key_value_gen.h"
#include "server/base/safestring.h"

namespace
{

// Renders a node through rpc_write_xml into a temporary safestring. The text is copied into a
// std::string before that buffer is freed, and the node stays with the caller, which can go on
// using it and must free it.
std::string xml(rpc_argument *node)
{
    safestring *out = safestring_new(64, 64);
    rpc_write_xml(node, out);
    std::string text = safestring_cstr(out);
    safestring_free(out);
    return text;
}

TEST(RpcArgument, ChildrenKeepOrderAndFirstNameWins)
{
    rpc_argument *root = rpc_arg_struct("arguments");
    EXPECT_EQ(root->next, root); // a root links to itself
    rpc_arg_add(root, rpc_arg_string("a", "1"));
    rpc_argument *b = rpc_arg_add(root, rpc_arg_int("b", -7));
    rpc_arg_add(root, rpc_arg_string("a", "2"));
    rpc_arg_add(root, rpc_arg_string("none", nullptr));
    EXPECT_STREQ(rpc_arg_get(root, "a"), "1");
    // The integer child is read back through the same text lookup as the strings, as "-7".
    EXPECT_STREQ(rpc_arg_get(root, "b"), "-7");
    EXPECT_STREQ(rpc_arg_get(root, "none"), "");
    EXPECT_STREQ(rpc_arg_get(root, "missing"), "");
    EXPECT_STREQ(rpc_arg_get(root, "A"), ""); // names are case-sensitive
    EXPECT_STREQ(rpc_arg_to_string(root), "");

    // Freeing a child unlinks it; the others keep their order.
    rpc_arg_free(b);
    std::string names;
    // Siblings form a ring: the last child's next leads back to root->first, not to null. Hence
    // the do/while that stops on returning to the first child. With "b" gone the walk meets "a",
    // "a" and "none", which gives "aanone".
    rpc_argument *child = root->first;
    do {
        names += child->name;
        child = child->next;
    } while (child != root->first);
    EXPECT_EQ(names, "aanone");
    // Three children remain, so these calls unlink the head, then the tail, then the only child
    // left. Both first and last have to be right after each step, and first must end up null.
    rpc_arg_free(root->first);
    rpc_arg_free(root->last);
    rpc_arg_free(root->first);
    EXPECT_EQ(root->first, nullptr);
    rpc_arg_free(root);
}

// Leaves the error pointer alone, so the 0 the test reads after this call was written by
// rpc_dispatch.
int answer(rpc_argument *, rpc_argument *result, int *)
{
    rpc_arg_add(result, rpc_arg_string("x", "y"));
    return 42;
}

int refuse(rpc_argument *, rpc_argument *, int *error)
{
    *error = 9;
    return 0;
}

TEST(RpcMethod, DispatchFindsHandlersByExactName)
{
    hashtab *table = hashtab_new(33, kvg_descriptor());
    rpc_register_method(table, "answer", answer);
    rpc_register_method(table, "refuse", refuse);
    rpc_argument *arguments = rpc_arg_struct("arguments");
    rpc_argument *result = rpc_arg_struct("result");
    // Starts at a value no call below is expected to leave, so an error that was never written
    // would show.
    int error = -1;
    EXPECT_EQ(rpc_dispatch(table, "answer", arguments, result, &error), 42);
    EXPECT_EQ(error, 0);
    EXPECT_STREQ(rpc_arg_get(result, "x"), "y");
    rpc_dispatch(table, "refuse", arguments, result, &error);
    EXPECT_EQ(error, 9);
    // An empty name, another case and a trailing space must all miss. The error still holds 9 from
    // "refuse" on the first round, so the 1 has to be written by the failed lookup itself.
    for (const char *unknown : {"", "Answer", "answer "}) {
        EXPECT_EQ(rpc_dispatch(table, unknown, arguments, result, &error), -1) << unknown;
        EXPECT_EQ(error, 1);
    }
    // Dispatch takes over neither tree: both served several calls and are freed here, apart from
    // the table.
    rpc_arg_free(arguments);
    rpc_arg_free(result);
    hashtab_free(table);
}

TEST(RpcWriter, NestingEscapesAndNamesLeftOut)
{
    rpc_argument *result = rpc_arg_struct("result");
    EXPECT_EQ(xml(result), "<result></result>\n");
    rpc_argument *contact = rpc_arg_add(result, rpc_arg_struct("contact"));
    rpc_arg_add(contact, rpc_arg_string("name", "O'Brien \"&<>\" M\xfcller"));
    rpc_arg_add(contact, rpc_arg_int("id", 5));
    // The control bytes 0x01 and 0x1f are dropped from the output, while the tab between them is
    // kept.
    rpc_arg_add(contact, rpc_arg_string("ctl", "a\x01\tb\x1f"));
    // Names a parser would refuse go with their children.
    for (const char *bad : {"1x", "a b", "", "p:q", "x<y", "\xe4"}) {
        rpc_argument *node = rpc_arg_add(result, rpc_arg_struct(bad));
        rpc_arg_add(node, rpc_arg_string("inner", "gone"));
    }
    // Underscore, digit, hyphen and dot are fine in a name that starts properly, and an empty
    // value still gets its pair of tags.
    rpc_arg_add(result, rpc_arg_string("_ok-1.x", ""));
    EXPECT_EQ(xml(result), "<result>\n"
                           "<contact>\n"
                           "<name>O'Brien &#x22;&amp;&#x3c;&#x3e;&#x22; M\xfcller</name>\n"
                           "<id>5</id>\n"
                           "<ctl>a\tb</ctl>\n"
                           "</contact>\n"
                           "<_ok-1.x></_ok-1.x>\n"
                           "</result>\n");
    rpc_arg_free(result);
}

} // namespace

/*
 * Maps action names to handlers in a hashtab and calls the handler found. Registration boxes the
 * function pointer on the heap and hands free_box over with it; dispatch looks the name up and
 * unwraps the box.
 */
#include "server/apps/rpc_method.h"

#include "server/base/hashtab.h"
#include "server/base/key_value_gen.h"
#include "server/platform/jx_assert.h"

namespace
{

// A function pointer does not fit a data pointer portably; it is boxed.
struct method_box {
    rpc_handler handler;
};

void free_box(void *pointer)
{
    delete static_cast<method_box *>(pointer);
}

} // namespace

int rpc_register_method(hashtab *table, const char *name, rpc_handler handler)
{
    JX_ASSERT(table && name && handler);
    return hashtab_insert(table, key_value_gen_new(name, new method_box{handler}, free_box));
}

int rpc_dispatch(hashtab *table, const char *action, rpc_argument *arguments, rpc_argument *result,
                 int *error)
{
    *error = 0;
    // Lives on the stack and serves only as the lookup key; a null action is looked up as the
    // empty name.
    key_value_gen probe{const_cast<char *>(action ? action : ""), nullptr, nullptr};
    auto *entry = table ? static_cast<key_value_gen *>(hashtab_find(table, &probe)) : nullptr;
    if (!entry) {
        *error = 1;
        return -1;
    }
    return static_cast<method_box *>(entry->pointer)->handler(arguments, result, error);
}

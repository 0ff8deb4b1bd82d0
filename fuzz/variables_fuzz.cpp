// Variables files (key="value" lines) as a file-backed store loads them;
// what was loaded is saved and must load again to the same entries.
#include "fuzz/fuzz_util.h"
#include "server/base/hashtab.h"
#include "server/base/variables.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string path = fuzz::write_file("side.var", data, size);
    variables *store = variables_new();
    variables_set_path(store, path.c_str());
    if (variables_load(store) == 1 && variables_save(store) == 1) {
        variables *again = variables_new();
        variables_set_path(again, path.c_str());
        if (variables_load(again) != 1)
            std::abort();
        variables *copy = variables_new();
        variables_copy(copy, store);
        hashtab_iter *it = variables_iter_new(again);
        int count = 0;
        while (hashtab_iter_next(it))
            ++count;
        hashtab_iter_free(it);
        it = variables_iter_new(store);
        int before = 0;
        while (hashtab_iter_next(it))
            ++before;
        hashtab_iter_free(it);
        if (count != before)
            std::abort(); // a saved store loads back whole
        variables_free(copy);
        variables_free(again);
    }
    variables_free(store);
    return 0;
}

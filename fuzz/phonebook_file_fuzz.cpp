// Uploaded phone-book text files: read whole, numbered and by free entries;
// whatever the file holds, a file that reads without error only names
// entries inside the book, and a refused one names its line.
#include "fuzz/fuzz_util.h"
#include "server/pbxpages/phonebook_pages.h"

#include <cstdlib>

namespace
{

constexpr int kBookSize = 200;

bool taken(int n)
{
    return n % 3 == 0;
}

void check(const pb_import_result &r, bool numbered)
{
    if (r.error != PB_IMP_OK) {
        if (r.line < 1 || !r.entries.empty())
            std::abort();
        return;
    }
    // Placed entries go only on free ones; a numbered file may name one
    // entry twice (the later line wins).
    if (!numbered && r.entries.size() > static_cast<std::size_t>(kBookSize))
        std::abort();
    for (const pb_import_entry &e : r.entries)
        if (e.entry < 0 || e.entry >= kBookSize || e.name.size() > 254 || e.number.size() > 254 ||
            (!numbered && taken(e.entry)))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string file = fuzz::text(data, size);
    for (bool numbered : {true, false})
        check(phonebook_import_read(file, numbered, kBookSize, taken), numbered);
    return 0;
}

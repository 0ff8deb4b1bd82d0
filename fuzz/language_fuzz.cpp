// Language (.lng) and help (.hlp) files as the web applications load them:
// the same bytes are read as both.
#include "fuzz/fuzz_util.h"
#include "server/base/glossary.h"
#include "server/base/key_value_list.h"
#include "server/base/localizer.h"
#include "server/platform/jx_console.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    jx_console_set_echo(false);
    fuzz::write_file("text_en.lng", data, size);
    fuzz::write_file("text_en.hlp", data, size);
    // The base leaves out language and extension; with "en" it has to match the names of the two
    // files written above.
    const std::string base = fuzz::work_dir() + "/text";

    localizer *loc = loc_new();
    loc_load(loc, base.c_str(), "en");
    localize(loc, "title");
    loc_free(loc);

    glossary *glos = glos_new();
    glos_load(glos, base.c_str(), "en");
    const char *topic = nullptr;
    glos_lookup(glos, "index", &topic);
    key_value_list topics{};
    // This node is the head of a ring. Linked to itself it is an empty list, so the loop below
    // ends at once when no topic was added.
    topics.next = topics.prev = &topics;
    glos_list_topics(glos, &topics);
    // These keys come from the input itself, so the lookups reach entries that the fixed "index"
    // may miss.
    for (key_value_list *t = topics.next; t != &topics; t = t->next)
        glos_lookup(glos, t->key, &topic);
    glos_free_topics(&topics);
    glos_free(glos);
    return 0;
}

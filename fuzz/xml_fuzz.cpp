// The XML reader: a document that parses is written out and must parse
// again.
#include "server/platform/jx_mem.h"
#include "server/platform/jx_xml.h"

#include <cstdlib>
#include <cstring>
#include <string>

// Input that does not parse ends the run quietly; otherwise the text of the root's direct child
// elements is fetched and freed, and the tree goes through jx_xml_to_text and back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    char error[256];
    jx_xml *root = jx_xml_parse(reinterpret_cast<const char *>(data), size, error, sizeof error);
    if (!root)
        return 0;
    for (jx_xml *e = jx_xml_first_element(root); e; e = jx_xml_next_element(e)) {
        char *text = jx_xml_text(e);
        jx_free(text);
    }
    std::size_t length = 0;
    char *out = jx_xml_to_text(root, &length);
    if (out) {
        // Only success is required of the second parse; the two trees are not compared.
        jx_xml *again = jx_xml_parse(out, length, error, sizeof error);
        if (!again)
            std::abort();
        jx_xml_free(again);
        jx_free(out);
    }
    jx_xml_free(root);
    return 0;
}

// The attribute-line codec of the text protocols: a line is read by the
// reader and by the command table the services use; every value read is
// written back in both forms (quoted text and counted bytes) and must read
// back unchanged (the quoted form only without NUL, CR and LF).
#include "server/base/cmdhash.h"
#include "server/base/safestring.h"
#include "server/base/xmlstr.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

std::string bytes_of(const safestring *s)
{
    return std::string(safestring_cstr(s), s->length);
}

// Reads the one attribute of a line written by the writers.
std::string read_back(const safestring *line)
{
    safestring *command = safestring_new(16, 16);
    safestring *name = safestring_new(16, 16);
    safestring *value = safestring_new(16, 16);
    xmlstr *reader = xmlstr_new_ss(line, command);
    if (!reader || xmlstr_next(reader, name, value) != 1 || bytes_of(name) != "k")
        std::abort();
    std::string out = bytes_of(value);
    xmlstr_free(reader);
    safestring_free(command);
    safestring_free(name);
    safestring_free(value);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 65536)
        return 0;
    cmdhash *parsed = cmdhash_new();
    if (cmdhash_parse(parsed, data, static_cast<std::int32_t>(size))) {
        cmdhash_command(parsed);
        cmdhash_get_int(parsed, "num");
        cmdhash_get(parsed, "job1");
    }
    cmdhash_free(parsed);

    safestring *command = safestring_new(16, 16);
    safestring *name = safestring_new(16, 16);
    safestring *value = safestring_new(16, 16);
    xmlstr *reader = xmlstr_new(data, static_cast<std::int32_t>(size), command);
    for (int n = 0; reader && n < 1000 && xmlstr_next(reader, name, value) == 1; ++n) {
        const std::string v = bytes_of(value);
        safestring *line = safestring_new(64, 64);
        safestring_set(line, "c ");
        xmlstr_put_data(line, "k", v.data(), v.size());
        if (read_back(line) != v)
            std::abort();
        // The quoted form writes CR and LF as \r and \n for the clients;
        // the server's own reader keeps them as written, so those values
        // do not come back unchanged by design.
        if (v.find_first_of(std::string("\0\n\r", 3)) == std::string::npos) {
            safestring_set(line, "c ");
            xmlstr_put(line, "k", v.c_str());
            if (read_back(line) != v)
                std::abort();
        }
        safestring_free(line);
    }
    xmlstr_free(reader);
    safestring_free(command);
    safestring_free(name);
    safestring_free(value);
    return 0;
}

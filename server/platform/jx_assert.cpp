/*
 * Ends the process on a failed check: buffered stdout goes out first, since abort need not flush
 * it, then the message on stderr.
 */
#include "server/platform/jx_assert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char *jx_module_name(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void jx_assert_fail(const char *module, unsigned line)
{
    std::fflush(stdout); // the buffered console lines lead up to it
    std::fprintf(stderr, "\nAssertion failed: %s, line %u\n", module, line);
    std::fflush(stderr);
    std::abort();
}

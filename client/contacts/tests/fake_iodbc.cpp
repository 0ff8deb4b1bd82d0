// A driver manager for the data-source list's tests, loaded in place of
// "iodbc" by a child process whose LD_LIBRARY_PATH names its directory.
// SQLAllocHandle and SQLSetEnvAttr answer with the return codes in
// FAKE_ODBC_ALLOC_RC and FAKE_ODBC_SETENV_RC (0 when unset); SQLDataSources
// lists one source, "fake".  fake_odbc_calls() names the calls made.
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

std::string calls;
int environment;
bool listed = false;

short codeFrom(const char *variable)
{
    const char *text = std::getenv(variable);
    return text ? static_cast<short>(std::atoi(text)) : 0;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) const char *fake_odbc_calls()
{
    return calls.c_str();
}

__attribute__((visibility("default"))) short SQLAllocHandle(short, void *, void **out)
{
    calls += "alloc ";
    const short rc = codeFrom("FAKE_ODBC_ALLOC_RC");
    *out = rc == 0 || rc == 1 ? &environment : nullptr;
    return rc;
}

__attribute__((visibility("default"))) short SQLSetEnvAttr(void *, int, void *, int)
{
    calls += "setenv ";
    return codeFrom("FAKE_ODBC_SETENV_RC");
}

__attribute__((visibility("default"))) short SQLFreeHandle(short, void *handle)
{
    calls += handle == &environment ? "free " : "free-other ";
    return 0;
}

__attribute__((visibility("default"))) short SQLDataSources(void *, unsigned short direction,
                                                            unsigned char *name, short, short *length,
                                                            unsigned char *, short, short *)
{
    calls += "sources ";
    if (direction == 1 && listed)
        return 100;
    listed = true;
    std::strcpy(reinterpret_cast<char *>(name), "fake");
    *length = 4;
    return 0;
}

__attribute__((visibility("default"))) short SQLGetDiagRec(short, void *, short, unsigned char *, int *,
                                                           unsigned char *, short, short *)
{
    calls += "diag ";
    return 100;
}
}

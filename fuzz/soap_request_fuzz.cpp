// SOAP requests as the web server hands their bodies to the SOAP service:
// parsed, the booleans and texts prepared, dispatched and answered in
// UTF-8.  Besides the service's own "add" a probe method reads every
// parameter the way the service's methods do (texts, numbers, booleans,
// base64, members and arrays); without users every other method answers a
// login fault.
#include "server/apps/soap_server.h"
#include "server/base/safestring.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{

void walk(XMLRPC_VALUE value, int depth)
{
    if (!value || depth > 8)
        return;
    const char *id = XMLRPC_GetValueID(value);
    if (id) {
        soap_string(value, id);
        soap_int(value, id);
        soap_bool(value, id);
        int length = 0;
        soap_base64(value, id, &length);
        soap_member(value, id);
        soap_array_param(value, id);
    }
    if (XMLRPC_GetValueType(value) == xmlrpc_vector)
        for (XMLRPC_VALUE item = XMLRPC_VectorRewind(value); item; item = XMLRPC_VectorNext(value))
            walk(item, depth + 1);
}

XMLRPC_VALUE probe(XMLRPC_SERVER, XMLRPC_REQUEST request, void *)
{
    XMLRPC_VALUE params = XMLRPC_RequestGetData(request);
    walk(params, 0);
    soap_string(params, "s");
    soap_text(params, "s");
    return XMLRPC_CreateValueString("probe", "ok", 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static bool ready = [] {
        std::freopen("/dev/null", "w", stdout);
        soap_server_create();
        soap_register_methods(soap_server());
        soap_register_add(soap_server());
        XMLRPC_ServerRegisterMethod(soap_server(), "probe", probe);
        return true;
    }();
    (void)ready;
    safestring *out = safestring_new(4096, 4096);
    soap_handle(reinterpret_cast<const char *>(data), size, nullptr, out);
    safestring_free(out);
    return 0;
}

// SOAP requests as the web server hands their bodies to the SOAP service:
// through the body gate, parsed, the booleans and texts prepared, every
// parameter read the way the service's methods read them (texts, numbers,
// booleans, base64, members and arrays), then dispatched and answered in
// UTF-8.  Without users every method but "add" answers a login fault.  The
// run has leak detection on and no suppressions.
#include "server/apps/soap_server.h"
#include "server/base/safestring.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static bool ready = [] {
        std::freopen("/dev/null", "w", stdout);
        soap_server_create();
        soap_register_methods(soap_server());
        soap_register_add(soap_server());
        return true;
    }();
    (void)ready;
    const char *body = reinterpret_cast<const char *>(data);
    std::unique_ptr<soap_parsed> parsed = soap_parse(body, size);
    if (parsed->request) {
        XMLRPC_VALUE params = XMLRPC_RequestGetData(parsed->request);
        walk(params, 0);
        soap_text(params, "s");
    }
    safestring *out = safestring_new(4096, 4096);
    soap_handle(body, size, nullptr, out, nullptr, parsed.get());
    safestring_free(out);
    return 0;
}

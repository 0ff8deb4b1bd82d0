// The SOAP body gate against the library it guards, as a call to the
// server and as a reply to the client.  Whatever the bytes, a body the
// gate takes must parse in xmlrpc-epi as the call (or reply) the gate
// reports, without an error, and must free whole (LeakSanitizer, no
// suppressions); a call's written text must pass the gate again unchanged.
// Any other outcome ends the run.
#include "server/codec/soap_body.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <xmlrpc.h>

namespace
{

bool known_method(std::string_view name)
{
    return name == "add" || name == "contactLookupByName" || name == "devezerSaveSettings";
}

constexpr soap_body_bounds kBounds{1 << 20, 64, 25000};

void check(std::string_view body, const soap_body_shape &shape)
{
    const soap_body_result r = soap_body_prepare(body, kBounds, shape);
    if (r.verdict != soap_body_verdict::ok)
        return;
    if (r.values == 0) {
        if (!r.text.empty())
            std::abort();
        return;
    }
    if (!shape.reply) {
        const soap_body_result again = soap_body_prepare(r.text, kBounds, shape);
        if (again.verdict != soap_body_verdict::ok || again.text != r.text || again.values != r.values)
            std::abort();
    }
    STRUCT_XMLRPC_REQUEST_INPUT_OPTIONS options{};
    options.xml_elem_opts.encoding = "UTF-8";
    XMLRPC_REQUEST request = XMLRPC_REQUEST_FromXML(r.text.data(), static_cast<int>(r.text.size()), &options);
    if (!request || XMLRPC_RequestGetError(request))
        std::abort();
    // Every body reaches the library as a call: the reply's value inside
    // the reply element, a fault's members inside the fault.
    const char *method = XMLRPC_RequestGetMethodName(request);
    const std::string expected = shape.reply ? (r.fault ? "Fault" : SOAP_BODY_REPLY_ELEMENT) : r.method;
    XMLRPC_VALUE data = XMLRPC_RequestGetData(request);
    if (XMLRPC_RequestGetRequestType(request) != xmlrpc_request_call || !method || expected != method ||
        XMLRPC_GetValueType(data) != xmlrpc_vector || XMLRPC_VectorSize(data) != r.values)
        std::abort();
    XMLRPC_RequestFree(request, 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char *>(data), size);
    check(body, soap_body_shape{false, known_method});
    check(body, soap_body_shape{true, nullptr});
    return 0;
}

// DNS answers as the DNS agent reads them: completeness, the slots the
// answer needs (never more than its bytes can hold), then the answer parsed
// for a PTR and an A lookup, with the referrals it may add.
#include "server/platform/jx_console.h"
#include "server/platform/jx_strtab.h"
#include "server/web/rdns_resolver.h"

#include <cstdlib>
#include <vector>

namespace
{

void parse_for(int kind, const std::uint8_t *data, std::size_t size)
{
    dns_request_list list{nullptr, nullptr};
    dns_request *current = kind == DNS_KIND_NAME ? dns_request_new(0, "192.168.1.5", nullptr, kind)
                                                 : dns_request_new(0, nullptr, "host.example", kind);
    dns_request_link(&list, nullptr, current);
    jx_strtab *invalid = jx_strtab_new();
    jx_strtab_set(invalid, "bad.example", "1");
    // The slots as the agent makes them: one more than the count.
    const int count = dns_slot_count(data, size);
    if (count < 0 || static_cast<std::size_t>(count) > size / 11)
        std::abort(); // the answer's bytes bound the slots
    std::vector<dns_slot> slots(static_cast<std::size_t>(count) + 1, dns_slot{});
    dns_parse_answer(data, size, &list, current, invalid, slots.data(), static_cast<int>(slots.size()));
    dns_find_slot("host.example", slots.data(), static_cast<int>(slots.size()));
    dns_request_free_all(&list);
    jx_strtab_free(invalid);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    jx_console_set_echo(false);
    if (size > DNS_BUFFER_SIZE)
        return 0;
    dns_answer_complete(data, size);
    dns_recursion_available(data, size);
    parse_for(DNS_KIND_NAME, data, size);
    parse_for(DNS_KIND_ADDRESS, data, size);
    return 0;
}

// Replies to the device-server search as the job reads them from UDP: the
// input is cut into datagrams of at most 256 bytes (each preceded by its
// length byte and a sender byte), entered into one list; the argument text
// of the job step is parsed from the first line.
#include "server/link/job_ethbridge_search.h"
#include "server/records/ethbridge_list.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::size_t line = 0;
    while (line < size && data[line] != '\n')
        ++line;
    std::string interface, broadcast;
    ethbridge_search_addresses(std::string(reinterpret_cast<const char *>(data), line).c_str(), &interface,
                               &broadcast);
    data += line < size ? line + 1 : size;
    size -= line < size ? line + 1 : size;

    ethbridge_list list;
    ethbridge_list_init(&list);
    while (size >= 2) {
        const std::size_t length = data[0] < size - 2 ? data[0] : size - 2;
        const std::string sender = "10.0.0." + std::to_string(data[1]);
        ethbridge_search_reply(&list, data + 2, length, sender.c_str());
        data += length + 2;
        size -= length + 2;
    }
    if (list.entries.size() > kEthbridgeListMax)
        __builtin_trap();
    ethbridge_list_clear(&list);
    return 0;
}

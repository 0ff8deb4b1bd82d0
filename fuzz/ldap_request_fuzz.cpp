// LDAP requests as the directory's connections read them: the buffer is cut
// into messages by their outer length, and each is decoded as a bind or a
// search; a decoded search is printed and freed.
#include "server/shell/ldap_message.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static FILE *null_out = std::freopen("/dev/null", "w", stdout);
    (void)null_out;
    while (size > 0) {
        const long n = ldap_message_size(data, size);
        if (n <= 0)
            return 0;
        if (static_cast<std::size_t>(n) > size)
            std::abort();
        ber_reader r;
        ber_reader_init(&r, data, static_cast<std::size_t>(n));
        long id, len, version;
        int op;
        if (ldap_read_message(&r, &id, &op, &len)) {
            if (op == LDAP_OP_BIND_REQUEST) {
                ber_string name, password;
                ldap_read_bind_request(&r, &version, &name, &password);
            } else if (op == LDAP_OP_SEARCH_REQUEST) {
                ldap_search s;
                if (ldap_read_search_request(&r, &s)) {
                    ldap_filter_print(s.filter);
                    ldap_search_free(&s);
                }
            }
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

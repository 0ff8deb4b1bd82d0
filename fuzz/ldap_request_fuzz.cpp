// LDAP requests as the directory's connections read them: the buffer is cut
// into messages by their outer length, and each is decoded as a bind or a
// search; a decoded search is printed and freed.  A search's filter over
// the attributes the contact fixture's reading knows must also find what
// that reading gives (the harness aborts where it does not).
#include "server/pbxdata/cfgpool_manager.h"
#include "server/records/contact_db.h"
#include "server/shell/ldap_message.h"
#include "server/shell/tests/ldap_filter_reading.h"

#include "fuzz_util.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

// The fixture's contacts in a database of this process, stored once, and
// the local pool the server normalises asserted numbers on.
const std::vector<long long> *fixture_ids()
{
    static std::vector<long long> ids;
    static const bool stored = [] {
        if (!cfg_pools) {
            cfg_pools = cfgpool_manager_new();
            cfgpool_manager_add(cfg_pools, "local", "admin", 0, 0);
        }
        return contact_db_open((fuzz::work_dir() + "/contact.db").c_str()) == 1 &&
               ldap_reading::store_fixture(&ids);
    }();
    return stored ? &ids : nullptr;
}

void check_filter(const ldap_filter *filter)
{
    const std::vector<long long> *ids = fixture_ids();
    if (!ids || !filter || !ldap_reading::readable(filter))
        return;
    bool failed = false;
    const std::vector<int> found = ldap_reading::searched(filter, *ids, &failed);
    if (failed || found != ldap_reading::reading(filter)) {
        std::fprintf(stderr, "filter found what the stored contacts do not say:\n");
        std::abort();
    }
}

} // namespace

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
                    check_filter(s.filter);
                    ldap_search_free(&s);
                }
            }
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

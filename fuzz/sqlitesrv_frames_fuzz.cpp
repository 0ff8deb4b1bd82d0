// The SQL query server's frames as a client sends them, taken the way its
// agent takes them: read into the connection's ring in pieces of what fits
// (at most 1024 bytes), each whole frame answered, before the log-in only
// the log-in frame of an administrator (whose password the agent hands to
// the log-in gate: compared here at once).  No database is bound, so a query
// after the log-in is answered without running SQL.  The connection must
// never stall with a full ring, a refusal always closes it with an "e"
// frame, and only the administrator's user name and password log in.
// Checking a password takes its hash, so only inputs whose first byte is 1
// have users to log in as; the others run the refusals quickly.
#include "fuzz/fuzz_util.h"
#include "server/base/ringbuf.h"
#include "server/platform/jx_console.h"
#include "server/shell/sqlitesrv.h"
#include "server/webdata/user_manager.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace
{

const char kPassword[] = "fuzz-admin";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static user_manager *users = [] {
        jx_console_set_echo(false);
        user_manager *made = user_manager_new((fuzz::work_dir() + "/users.xml").c_str());
        user_manager_create_first_admin(made, kPassword);
        user_set_password(user_manager_add(made, "user", "Plain User"), kPassword);
        return made;
    }();
    if (size == 0)
        return 0;
    web_users = data[0] == 1 ? users : nullptr;
    ++data;
    --size;

    ringbuf *ring = ringbuf_new(SQLITESRV_RING_SIZE);
    bool logged_in = false;
    std::string replies;
    std::size_t at = 0;
    bool closed = false;
    while (!closed && at < size) {
        const std::size_t room = ring->size - ring->count;
        if (room == 0)
            std::abort(); // a full ring without a whole frame: the connection stalls
        const std::size_t piece = std::min({room, std::size_t{1024}, size - at});
        at += ringbuf_write(ring, data + at, piece);
        for (;;) {
            std::string reply;
            sqlitesrv_login login;
            const int rc = sqlitesrv_step(ring, logged_in, &reply, &login);
            if (rc == SQLITESRV_STEP_NONE)
                break;
            if (rc == SQLITESRV_STEP_CLOSE) {
                if (reply.size() < 5 || reply[4] != 'e')
                    std::abort();
                closed = true;
                break;
            }
            if (rc == SQLITESRV_STEP_LOGIN) {
                if (logged_in || !reply.empty())
                    std::abort();
                user_object *user = web_users ? user_manager_check_login(web_users, login.user.c_str(),
                                                                         login.password.c_str())
                                              : nullptr;
                if (!user || !user_is_admin(user)) {
                    closed = true;
                    break;
                }
                // Only "admin" with its password gets in.
                if (login.user != "admin" || login.password != kPassword)
                    std::abort();
                logged_in = true;
                continue;
            }
            replies += reply;
        }
    }
    ringbuf_free(ring);
    return 0;
}

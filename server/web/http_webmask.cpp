/*
 * Turns a configured webmask into the text that client addresses are matched against, and makes
 * the match. http_webmask_load comes first and resolves "@file", "local" and "localnet" into a new
 * string; the two allow functions then test a peer against such a string. A "local" loaded without
 * a socket stays as that word and is resolved from the connection when a peer is checked.
 */
#include "server/web/http_webmask.h"

#include "server/platform/jx_console.h"
#include "server/platform/jx_http.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_path.h"
#include "server/web/http_config.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// IPv4 alone is handled: a failed getsockname or a socket of another family gives an empty text.
std::string local_address_text(int socket)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(socket, reinterpret_cast<sockaddr *>(&addr), &len) != 0 || addr.sin_family != AF_INET)
        return "";
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    return text;
}

std::string localnet_mask()
{
    // Loopback comes first, so a host name that cannot be read or resolved still leaves a mask for
    // the machine itself.
    std::string mask = "127.0.0.1";
    char host[256] = "";
    // One byte less than the array is offered, so the zero in the last place ends the name even if
    // it was cut.
    if (gethostname(host, sizeof host - 1) != 0)
        return mask;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0)
        return mask;
    for (addrinfo *ai = list; ai; ai = ai->ai_next) {
        auto *sin = reinterpret_cast<sockaddr_in *>(ai->ai_addr);
        unsigned a = ntohl(sin->sin_addr.s_addr);
        unsigned b1 = a >> 24, b2 = a >> 16 & 255, b3 = a >> 8 & 255;
        char part[32];
        if (b1 == 10)
            std::snprintf(part, sizeof part, ",%u.*", b1);
        else if (b1 == 172 && (b2 & 0xF0) == 16)
            std::snprintf(part, sizeof part, ",%u.%u.*", b1, b2);
        else
            std::snprintf(part, sizeof part, ",%u.%u.%u.*", b1, b2, b3);
        // Tested before appending, so the list ends on a whole pattern and not on half of one.
        if (mask.size() + std::strlen(part) > 246)
            break;
        mask += part;
    }
    freeaddrinfo(list);
    return mask;
}

} // namespace

char *http_webmask_load(const char *value, int socket)
{
    if (!value)
        value = "";
    if (value[0] == '@') {
        // A list of address masks: far less than the bound.  A pipe in its
        // place would stop the server, a device feed it without end.
        constexpr std::size_t kMaskFileMax = 64 * 1024;
        const int fd = jx_path_open_regular(value + 1, static_cast<long long>(kMaskFileMax));
        if (fd < 0) {
            // An unreadable mask file lets nobody in rather than everybody.
            if (errno == ENOENT)
                http_trace("Webmask file %s not found", value + 1);
            else
                jx_console_print_repeating("webmask",
                                           (std::string(value + 1) + ": not read - " +
                                            (errno == EFBIG ? std::string("larger than its bound of 64 KiB")
                                                            : std::string(jx_path_open_error(errno))) +
                                            "; the mask lets nobody in")
                                               .c_str());
            return jx_strdup("");
        }
        std::string content;
        char buffer[4096];
        ssize_t got;
        while (content.size() < kMaskFileMax && (got = read(fd, buffer, sizeof buffer)) != 0) {
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                break;
            content.append(buffer, static_cast<std::size_t>(got));
        }
        close(fd);
        // Short reads can carry the last append past the bound: 65000 bytes plus 4096 make 69096,
        // cut here to 65536.
        content.resize(std::min(content.size(), kMaskFileMax));
        return jx_strdup(content.c_str());
    }
    if (std::strcmp(value, "local") == 0 && socket >= 0)
        return jx_strdup(local_address_text(socket).c_str());
    if (std::strcmp(value, "localnet") == 0)
        return jx_strdup(localnet_mask().c_str());
    return jx_strdup(value);
}

int http_webmask_allows(const char *mask, const char *local_address, const char *peer_address)
{
    std::string text = mask ? mask : "";
    if (text == "*")
        return 1;
    if (text == "local")
        text = local_address ? local_address : "";
    return jx_address_permitted(peer_address, text.c_str());
}

int http_webmask_allows_on(const char *mask, const char *local_address, int socket, const char *peer_address)
{
    // The temporary address text lives until the call returns, so its pointer is good for the
    // whole check. Other masks skip the getsockname call.
    if (!local_address && socket >= 0 && mask && std::strcmp(mask, "local") == 0)
        return http_webmask_allows(mask, local_address_text(socket).c_str(), peer_address);
    return http_webmask_allows(mask, local_address, peer_address);
}

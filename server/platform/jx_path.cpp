#include "server/platform/jx_path.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int jx_path_normalise(char *path)
{
    if (!path)
        return 0;
    bool absolute = path[0] == '/';
    bool trailing = false;
    bool ok = true;
    std::vector<std::string> segments;
    const char *p = path;
    while (*p) {
        while (*p == '/')
            ++p;
        const char *end = std::strchr(p, '/');
        std::size_t len = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        if (len == 0)
            break;
        std::string seg(p, len);
        trailing = end != nullptr;
        if (seg.find_first_not_of('.') == std::string::npos) {
            std::size_t up = len - 1;
            if (up > segments.size()) {
                ok = false;
                up = segments.size();
            }
            segments.resize(segments.size() - up);
            trailing = true; // "a/.." names the directory a
        } else {
            segments.push_back(std::move(seg));
        }
        p += len;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i)
            out += '/';
        out += segments[i];
    }
    if (trailing && !segments.empty())
        out += '/';
    std::memcpy(path, out.c_str(), out.size() + 1); // never longer than the input
    return ok ? 1 : 0;
}

int jx_path_inside(const char *root, const char *file)
{
    if (!root || !file)
        return 0;
    char real_root[PATH_MAX];
    if (!realpath(root, real_root))
        return 0;
    // The file may not exist (yet): resolve its longest existing parent and
    // put the rest back; the rest holds no dot segments once normalised.
    std::string target(file);
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    std::string rest;
    char real_file[PATH_MAX];
    while (!realpath(target.c_str(), real_file)) {
        std::size_t slash = target.find_last_of('/');
        std::string tail = slash == std::string::npos ? target : target.substr(slash + 1);
        if (tail == "." || tail == "..")
            return 0;
        rest = rest.empty() ? tail : tail + "/" + rest;
        if (slash == std::string::npos) {
            if (!realpath(".", real_file))
                return 0;
            break;
        }
        target.erase(slash == 0 ? 1 : slash);
    }
    std::string resolved(real_file);
    if (!rest.empty())
        resolved += (resolved.back() == '/' ? "" : "/") + rest;
    std::string base(real_root);
    if (base == "/")
        return 1;
    return resolved == base || resolved.compare(0, base.size() + 1, base + "/") == 0;
}

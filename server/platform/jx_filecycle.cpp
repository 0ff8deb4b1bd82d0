/*
 * Picks an unused dated name in the file's own directory and renames the file to it. jx_file_cycle
 * moves the file under the name jx_file_cycle_name returns and then frees that text; calling the
 * second alone moves nothing.
 */
#include "server/platform/jx_filecycle.h"

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <sys/stat.h>

namespace
{

bool exists(const std::string &path)
{
    // lstat does not follow links, so a symbolic link whose target is gone still counts as a taken
    // name.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

} // namespace

char *jx_file_cycle_name(const char *filename)
{
    JX_ASSERT(filename);
    struct stat st;
    if (stat(filename, &st) != 0)
        return nullptr;

    std::string path = filename;
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = base.rfind('.');
    std::string ext = dot == std::string::npos ? "" : base.substr(dot);

    std::tm tm{};
    // The date is the file's last modification in local time, not the day of the move.
    localtime_r(&st.st_mtime, &tm);
    char date[40];
    std::snprintf(date, sizeof date, "%02d%02d%02d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday);

    std::string stem = dir + base.substr(0, 2) + date;
    std::string name = stem + ext;
    if (!exists(name))
        return jx_strdup(name.c_str());
    for (int n = 0; n < 1000; ++n) {
        char num[8];
        std::snprintf(num, sizeof num, ".%03d", n);
        name = stem + num;
        if (!exists(name))
            return jx_strdup(name.c_str());
    }
    return nullptr;
}

int jx_file_cycle(const char *filename)
{
    JX_ASSERT(filename);
    struct stat st;
    // A missing file and a lack of free names both make jx_file_cycle_name return null; this test
    // tells 0 from -1.
    if (stat(filename, &st) != 0)
        return 0;
    char *name = jx_file_cycle_name(filename);
    if (!name)
        return -1;
    int rc = std::rename(filename, name) == 0 ? 1 : -1;
    jx_free(name);
    return rc;
}

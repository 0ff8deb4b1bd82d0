// The update check as the SOAP method answers it: the rules of update.xml
// for the client's system and language, then the newest update file above
// the client's version in the directory "updates".  The input holds, split
// at bytes 0x01: update.xml, the update files' names (one a line), the
// client's version, its system and its language.  A newer file is named in
// the address escaped, and its version is above the client's.
#include "fuzz/fuzz_util.h"
#include "server/base/safestring.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_strtab.h"
#include "server/records/update_lookup.h"
#include "server/settings/settings.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::string dir = [] {
        jx_console_set_echo(false);
        jx_strtab *config = jx_strtab_new();
        jx_strtab_set(config, "jxsock:var-dir", fuzz::work_dir().c_str());
        server_config = config;
        return fuzz::work_dir();
    }();
    std::string xml;
    std::string rest = fuzz::split(fuzz::text(data, size), '\x01', &xml);
    std::string names, version, os, language;
    rest = fuzz::split(rest, '\x01', &names);
    rest = fuzz::split(rest, '\x01', &version);
    language = fuzz::split(rest, '\x01', &os);

    {
        std::ofstream(dir + "/update.xml", std::ios::binary) << xml;
    }
    const fs::path updates = fs::path(dir) / "updates";
    std::error_code ec;
    fs::remove_all(updates, ec);
    fs::create_directory(updates, ec);
    std::string name;
    for (std::size_t at = 0; at <= names.size();) {
        const std::size_t end = std::min(names.find('\n', at), names.size());
        name = names.substr(at, end - at);
        at = end + 1;
        // Names a directory can hold.
        if (name.empty() || name.size() > 200 || name.find('/') != std::string::npos ||
            name.find('\0') != std::string::npos || name == "." || name == "..")
            continue;
        std::ofstream(updates / name) << "x";
    }

    safestring *pattern = safestring_new(256, 256);
    safestring *info = safestring_new(256, 256);
    safestring *address = safestring_new(256, 256);
    safestring *newer = safestring_new(64, 64);
    int mode = 0;
    const int match = update_xml_match("", os.c_str(), language.c_str(), pattern, info, &mode);
    if (mode < 0 || mode > 2)
        std::abort();
    const int code = update_find_newer(os.c_str(), safestring_cstr(pattern), version.c_str(), "http://host/",
                                       address, newer);
    if (code == UPDATE_NEWER_FOUND) {
        const std::string url = safestring_cstr(address);
        if (url.rfind("http://host/updates/", 0) != 0 ||
            url.find_first_of(" \"<>\\\r\n", 20) != std::string::npos)
            std::abort();
    }
    (void)match;
    safestring_free(pattern);
    safestring_free(info);
    safestring_free(address);
    safestring_free(newer);
    return 0;
}

#include "server/shell/jxsock_init.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "server/web/http_config.h"

int oem_variant = 1;
int developer_mode = 0;
int legacy_mode = 0;
const int remote_pbx_mode = 0;

namespace
{

jx_strtab *settings = nullptr;

std::string lower(const char *text)
{
    std::string s = text ? text : "";
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

jx_strtab *ini_table()
{
    if (!settings)
        settings = jx_strtab_new();
    return settings;
}

void ini_free()
{
    jx_strtab_free(settings);
    settings = nullptr;
}

const char *ini_get(const char *name, const char *def)
{
    if (!name || !settings)
        return def;
    const char *value = jx_strtab_get(settings, lower(name).c_str());
    return value ? value : def;
}

void ini_set(const char *name, const char *text)
{
    if (!name)
        return;
    jx_strtab_set(ini_table(), lower(name).c_str(), text ? text : "");
}

void edition_init()
{
    oem_variant = std::atoi(ini_get("variant:oem", "1"));
    if (std::FILE *file = std::fopen("oem.cfg", "r")) {
        char line[32] = {};
        if (std::fgets(line, sizeof line, file) && std::strstr(line, "oem="))
            oem_variant = std::atoi(line + 4); // the line is expected to begin with "oem="
        std::fclose(file);
    }
    if (oem_variant == 255)
        oem_variant = 254;
    developer_mode = 0;
    if (access("testlook", F_OK) == 0) {
        oem_variant = 255;
        developer_mode = 1;
    }
    if (std::atoi(ini_get("variant:dev", "0")) != 0)
        developer_mode = 1;
    legacy_mode = std::atoi(ini_get("variant:legacy", "0"));
}

int variant_has_feature(int kind)
{
    return oem_variant == 2 && kind >= 0 && kind <= 2 ? 0 : 1;
}

const char *var_dir()
{
    static char buffer[1024];
    const char *value = server_config ? jx_strtab_get(server_config, "jxsock:var-dir") : nullptr;
    if (!value)
        value = "var";
    if (value[0] == '$') {
        const char *home = std::getenv("HOME");
        std::snprintf(buffer, sizeof buffer, "%s/.jxsock", home ? home : "");
    } else {
        std::snprintf(buffer, sizeof buffer, "%s", value);
    }
    return buffer;
}

/*
 * Answers a client's update check in two steps that share no state. update_xml_match walks
 * update.xml for the operating system's pattern, mode and text; update_find_newer takes such a
 * pattern, matches it against the names in the update directory and keeps the highest version.
 * Both the client's version and the file names pass through template_match, whose callback fills a
 * version_parts, and are then compared as single numbers from update_version_number.
 */
#include "server/records/update_lookup.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>

#include "server/base/safestring.h"
#include "server/base/template_match.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_xml.h"
#include "server/settings/settings.h"

namespace
{

// What a template match collected: the placeholders the update files use.
struct version_parts {
    char oem[32] = {};
    int major = 0;
    int minor = 0;
    int revision = 0;
};

// Called back by template_match with one placeholder at a time; user_data must point to a
// version_parts. Unknown names are ignored, and text without leading digits counts as 0.
void update_version_part(const char *name, const char *value, void *user_data)
{
    auto *parts = static_cast<version_parts *>(user_data);
    if (std::strcmp(name, "OEM") == 0) {
        // A value of 31 or more characters fills the copied bytes without a terminator, so the
        // next line sets one.
        std::strncpy(parts->oem, value, sizeof parts->oem - 1);
        parts->oem[sizeof parts->oem - 1] = 0;
    } else if (std::strcmp(name, "VMAJ") == 0) {
        parts->major = std::atoi(value);
    } else if (std::strcmp(name, "VMIN") == 0) {
        parts->minor = std::atoi(value);
    } else if (std::strcmp(name, "VREV") == 0) {
        parts->revision = std::atoi(value);
    }
}

std::string element_text(const jx_xml *element)
{
    // The text is the caller's to free, so it is copied first; null becomes an empty string.
    char *text = jx_xml_text(element);
    std::string result = text ? text : "";
    jx_free(text);
    return result;
}

bool named(const jx_xml *element, const char *name)
{
    return element && element->name && std::strcmp(element->name, name) == 0;
}

// A file name as it stands in a URL path.
std::string url_escape(const std::string &name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that bytes above 127 give table indexes from 0 to 15: the byte 0xC3 becomes
    // %C3.
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::strchr("-._~", c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

// Version 3.2.15 gives 302015. The numbers sort like the versions only while minor stays below 100
// and revision below 1000.
int update_version_number(int major, int minor, int revision)
{
    // The parts come from file names and from the client: a number beyond
    // the int range is held to it rather than overflowing.
    const std::int64_t number =
        std::int64_t{major} * 100000 + std::int64_t{minor} * 1000 + std::int64_t{revision};
    return static_cast<int>(std::clamp<std::int64_t>(number, INT_MIN, INT_MAX));
}

int update_xml_match(const char *edition, const char *os, const char *language, safestring *pattern,
                     safestring *info, int *mode)
{
    (void)edition;
    std::string path = std::string(var_dir()) + "/update.xml";
    jx_xml *root = jx_xml_load_file(path.c_str(), nullptr, 0);
    if (!root)
        return UPDATE_MATCH_UNREADABLE;
    std::string found_pattern, default_info, language_info;
    bool found = false, have_default = false, have_language = false;
    // Setting found does not cut the current match short: its remaining children are still read
    // before the loop ends.
    for (jx_xml *match = jx_xml_first_element(root); match && !found; match = jx_xml_next_element(match)) {
        const char *match_os = jx_xml_attr(match, "os");
        if (!named(match, "match") || !match_os || std::strcmp(match_os, os ? os : "") != 0)
            continue;
        // The pattern counts only as the first child element; the loop below starts at the second.
        jx_xml *child = jx_xml_first_element(match);
        if (named(child, "pattern")) {
            std::string text = element_text(child);
            if (!text.empty()) {
                found_pattern = text;
                found = true;
            }
        }
        for (child = child ? jx_xml_next_element(child) : nullptr; child;
             child = jx_xml_next_element(child)) {
            std::string text = element_text(child);
            if (text.empty())
                continue;
            if (named(child, "mode")) {
                *mode = text == "auto" ? 2 : text == "autoinfo" ? 1 : 0;
            } else if (named(child, "info")) {
                // The first text read is the fallback whatever its language; among texts in the
                // requested language the last one wins.
                if (!have_default) {
                    default_info = text;
                    have_default = true;
                }
                const char *lng = jx_xml_attr(child, "lng");
                if (lng && language && std::strcmp(lng, language) == 0) {
                    language_info = text;
                    have_language = true;
                }
            }
        }
    }
    // The results are string copies, so they outlive the tree.
    jx_xml_free(root);
    if (!found)
        return UPDATE_MATCH_NONE;
    safestring_append(info, have_language ? language_info.c_str() : default_info.c_str());
    safestring_append(pattern, found_pattern.c_str());
    return UPDATE_MATCH_FOUND;
}

int update_find_newer(const char *os, const char *pattern, const char *client_version, const char *base,
                      safestring *address, safestring *version)
{
    std::string key = std::string("update:url_") + (os ? os : "");
    // An address set here is returned before the client's version is parsed, so even a malformed
    // version gets it.
    const char *fixed = ini_get(key.c_str(), "");
    if (fixed && *fixed) {
        safestring_append(address, fixed);
        return UPDATE_FIXED_ADDRESS;
    }
    version_parts client;
    if (template_match("{VMAJ}.{VMIN}.{VREV}", client_version ? client_version : "", update_version_part,
                       &client) != 3)
        return UPDATE_BAD_VERSION;
    int best = update_version_number(client.major, client.minor, client.revision);
    int result = UPDATE_NOTHING_NEWER;

    std::string directory = std::string(var_dir()) + "/updates";
    struct dirent **entries = nullptr;
    // On failure scandir returns -1 and the loop is skipped, which ends as nothing newer.
    int count = scandir(directory.c_str(), &entries, nullptr, alphasort);
    std::string best_name;
    version_parts best_parts;
    for (int i = 0; i < count; ++i) {
        const char *name = entries[i]->d_name;
        version_parts parts;
        if (name[0] != '.' &&
            template_match(pattern ? pattern : "", name, update_version_part, &parts) == 4) {
            int number = update_version_number(parts.major, parts.minor, parts.revision);
            // Strictly greater: for client 2.1.5 (201005) a file 2.1.7 (201007) wins, while an
            // equal version does not. Among equal files the first in alphasort order stays.
            if (number > best) {
                best = number;
                best_name = name;
                best_parts = parts;
                result = UPDATE_NEWER_FOUND;
            }
        }
        // name points into this entry, so best_name had to copy it before the free.
        free(entries[i]);
    }
    free(entries);
    if (result == UPDATE_NEWER_FOUND) {
        std::string text = std::to_string(best_parts.major) + "." + std::to_string(best_parts.minor) + "." +
                           std::to_string(best_parts.revision);
        safestring_append(version, text.c_str());
        // The base is joined as it stands, so it must bring its own trailing slash.
        safestring_append(address, base ? base : "");
        safestring_append(address, "updates/");
        safestring_append(address, url_escape(best_name).c_str());
    }
    return result;
}

/*
 * Finds the application a request belongs to, accounts for the request bodies held for it, and
 * builds the text blocks it is given. Names come from configured "wsx" aliases first, then from
 * the table filled by http_wsx_install. http_wsx_admit adds a body's length to the application's
 * total and http_wsx_release takes it off again, while http_find_wsx_agent makes the full match
 * and fills the context's path and file. The tables, totals and kept answers are shared by the
 * whole process and no lock is taken here, so calls must not overlap.
 */
#include "server/web/http_wsx.h"

#include "server/platform/jx_mem.h"
#include "server/web/http_config.h"
#include "server/web/http_kept.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>

namespace
{

// Null until the first install and again after http_wsx_free. Keys are lower case, "host:alias",
// with the agent's name as value.
jx_strtab *g_aliases = nullptr;

// Kept across the alias table's restarts: the agents set them once.
std::unordered_map<std::string, std::size_t> &body_bounds()
{
    static std::unordered_map<std::string, std::size_t> bounds;
    return bounds;
}

// Each agent's admission of bodies and the bytes of its bodies held.
struct agent_bodies {
    http_wsx_admission admits = nullptr;
    // Raised by http_wsx_admit and lowered by http_wsx_release.
    std::size_t held = 0;
};
std::unordered_map<std::string, agent_bodies> &admissions()
{
    static std::unordered_map<std::string, agent_bodies> agents;
    return agents;
}

// Install, cancel and lookup must agree on this form. Host "Shop" with path "/Cart" gives
// "shop:cart"; a path of just "/" keeps its slash and gives "shop:/".
std::string alias_key(const char *virtual_host, const char *path)
{
    std::string host = virtual_host && *virtual_host ? virtual_host : HTTP_BASE_HOST;
    std::string alias = path ? path : "";
    if (alias.size() > 1 && alias.front() == '/')
        alias.erase(0, 1);
    std::string key = host + ":" + alias;
    // The cast matters for bytes above 127: tolower is undefined for negative values other than
    // EOF.
    for (char &c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

std::string lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The text arrives as a string of its own, so a caller may pass a pointer into the very field
// being freed.
void set_text(char **field, const std::string &text)
{
    jx_free(*field);
    *field = jx_strdup(text.c_str());
}

// An empty name counts as no match, which lets the lookups go on to the next source.
const char *usable(const char *agent)
{
    return agent && *agent ? agent : nullptr;
}

} // namespace

const jx_strtab *http_wsx_aliases()
{
    return g_aliases;
}

void http_wsx_install(const char *virtual_host, const char *path, const char *agent_name)
{
    if (!g_aliases)
        g_aliases = jx_strtab_new();
    jx_strtab_set(g_aliases, alias_key(virtual_host, path).c_str(), agent_name ? agent_name : "");
    std::string host = lower(virtual_host && *virtual_host ? virtual_host : HTTP_BASE_HOST);
    // The bare host is entered too; its empty value is no application to usable(). http_wsx_cancel
    // leaves this entry in place.
    jx_strtab_set(g_aliases, host.c_str(), "");
    http_trace("WSX alias %s installed for agent %s", alias_key(virtual_host, path).c_str(),
               agent_name ? agent_name : "");
}

void http_wsx_cancel(const char *virtual_host, const char *path)
{
    if (g_aliases)
        jx_strtab_remove(g_aliases, alias_key(virtual_host, path).c_str());
}

void http_wsx_free()
{
    jx_strtab_free(g_aliases);
    // Cleared so that a later install starts a new table instead of writing to the freed one.
    g_aliases = nullptr;
}

// A bound of 0 reads the same as none set, since http_wsx_max_body answers 0 for both.
void http_wsx_set_max_body(const char *agent_name, std::size_t bytes)
{
    body_bounds()[agent_name ? agent_name : ""] = bytes;
}

namespace
{

// The agent a decoded URL path reaches through the base host's aliases.
const char *agent_of(const char *url)
{
    const char *agent = usable(http_match_alias(server_config, url, "wsx", nullptr));
    return agent ? agent : usable(http_match_alias(g_aliases, url, HTTP_BASE_HOST, nullptr));
}

} // namespace

std::size_t http_wsx_max_body(const char *url)
{
    const char *agent = agent_of(url);
    if (!agent)
        return 0;
    const auto found = body_bounds().find(agent);
    return found == body_bounds().end() ? 0 : found->second;
}

// Clearing the callback keeps the entry, so bytes already held stay counted and can still be
// released.
void http_wsx_set_admission(const char *agent_name, http_wsx_admission admits)
{
    if (admits)
        admissions()[agent_name ? agent_name : ""].admits = admits;
    else if (auto found = admissions().find(agent_name ? agent_name : ""); found != admissions().end())
        found->second.admits = nullptr;
}

// A returned text is a refusal and nothing is counted. Null with *agent set means the length was
// added and must be given back through http_wsx_release; null with *agent null means no
// application was reached. With 300 bytes held and a body of 200, the callback sees (200, 300),
// and accepting makes 500.
const char *http_wsx_admit(const char *url, std::size_t length, const char *peer, const char **agent)
{
    *agent = nullptr;
    const char *name = agent_of(url);
    if (!name)
        return nullptr;
    // The entry is made even without a callback, so one set later sees the bytes already held.
    auto [found, added] = admissions().try_emplace(name);
    agent_bodies &bodies = found->second;
    if (bodies.admits)
        if (const char *answer = bodies.admits(length, bodies.held, peer ? peer : ""))
            return answer;
    bodies.held += length;
    // The map's keys stay where they are while the entry lives, and an
    // entry is never erased.
    *agent = found->first.c_str();
    return nullptr;
}

void http_wsx_release(const char *agent, std::size_t length)
{
    if (!agent)
        return;
    auto found = admissions().find(agent);
    // Clamped because the total is unsigned: releasing 150 of 100 held gives 0 instead of wrapping
    // round.
    if (found != admissions().end())
        found->second.held -= std::min(found->second.held, length);
}

std::size_t http_wsx_held(const char *agent_name)
{
    auto found = admissions().find(agent_name ? agent_name : "");
    return found == admissions().end() ? 0 : found->second.held;
}

namespace
{

// The application an extension names for a host; the last answer is kept
// while the configuration and the aliases are unchanged, as every request
// for a file asks it (with the same few extensions).
const char *extension_agent(const http_context *context, const jx_strtab *config, const std::string &host)
{
    struct answer {
        const jx_strtab *config = nullptr;
        unsigned long long config_version = 0;
        const jx_strtab *aliases = nullptr;
        unsigned long long aliases_version = 0;
        bool host_found = false;
        std::string host;
        std::string extension;
        const char *agent = nullptr;
    };
    static answer kept;
    const unsigned long long config_version = jx_strtab_version(config);
    const unsigned long long aliases_version = jx_strtab_version(g_aliases);
    // host_found belongs to the comparison because it decides whether the base host's aliases are
    // tried below. A null agent is a valid kept answer too.
    if (kept.config == config && kept.config_version == config_version && kept.aliases == g_aliases &&
        kept.aliases_version == aliases_version && kept.host_found == (context->host_found != 0) &&
        kept.host == host && kept.extension == context->extension)
        return kept.agent;
    std::string ext = lower(context->extension);
    const char *agent = usable(jx_strtab_get(config, ("wsx:" + ext).c_str()));
    if (!agent)
        agent = usable(jx_strtab_get(g_aliases, (host + ":" + ext).c_str()));
    if (!agent && context->host_found)
        agent = usable(jx_strtab_get(g_aliases, (std::string(HTTP_BASE_HOST) + ":" + ext).c_str()));
    kept = answer{config, config_version,     g_aliases, aliases_version, context->host_found != 0,
                  host,   context->extension, agent};
    return agent;
}

} // namespace

// Tries configured aliases, then the host's own, then the base host's if host_found is set, and
// the file extension last.
const char *http_find_wsx_agent(http_context *context)
{
    const char *url = context->url;
    if (!url)
        return nullptr;
    const jx_strtab *config = context->config ? context->config : server_config;
    // Most URLs reach no application: that answer is kept per URL, host and
    // extension while the configuration and the aliases are unchanged.
    static http_answers<bool> none;
    static std::string key;
    // The NUL separators keep "/a" with host "bc" apart from "/ab" with host "c".
    key.assign(url).push_back('\0');
    key.append(context->vhost ? context->vhost : "").push_back('\0');
    key.push_back(context->host_found ? '1' : '0');
    key.append(context->extension ? context->extension : "");
    const http_answers<bool>::stamp when{jx_strtab_version(config), jx_strtab_version(g_aliases)};
    if (none.find(when, key))
        return nullptr;
    std::string host = lower(context->vhost && *context->vhost ? context->vhost : HTTP_BASE_HOST);
    const char *rest = nullptr;
    const char *agent = usable(http_match_alias(config, url, "wsx", &rest));
    if (!agent)
        agent = usable(http_match_alias(g_aliases, url, host.c_str(), &rest));
    if (!agent && context->host_found)
        agent = usable(http_match_alias(g_aliases, url, HTTP_BASE_HOST, &rest));
    // An extension match covers the whole URL, so the file path is worked out here and the full
    // URL becomes path_info.
    if (!agent && context->extension && *context->extension) {
        agent = extension_agent(context, config, host);
        if (agent) {
            std::string base;
            std::string file = http_alias_path(config, context->rootdir, context->cgidir, url,
                                               http_config_get(config, "server:cgi-url"), 0, &base);
            set_text(&context->file_name, file);
            set_text(&context->file_root, base);
            rest = url;
        }
    }
    // Just the misses are kept: a hit has to fill the context's fields again for each request.
    if (!agent) {
        none.keep(when, key, true);
        return nullptr;
    }
    set_text(&context->path_info, rest ? rest : "");
    if (!context->file_name)
        set_text(&context->file_name, url);
    return agent;
}

// Entries A=1 and B=2 give "A=1", NUL, "B=2", NUL, NUL: 9 bytes. An empty list gives a single NUL.
// After -1 the block is partly filled and lacks its closing NUL, so it must not be used.
int http_symbol_block(const http_env &entries, std::string *block)
{
    block->clear();
    for (const auto &[name, value] : entries) {
        std::string text = name + "=" + value;
        // Cut at the first NUL, as one inside a value would otherwise end the entry early and
        // start a false one.
        block->append(text.c_str(), std::strlen(text.c_str()));
        block->push_back('\0');
        // The extra byte is the closing NUL; a block of exactly the maximum size still passes.
        if (block->size() + 1 > HTTP_SYMBOL_BLOCK_MAX)
            return -1;
    }
    block->push_back('\0');
    return 0;
}

int http_wsx_environment(http_context *context, std::string *block)
{
    set_text(&context->script_path, "");
    set_text(&context->script_name, context->url ? context->url : "");
    http_env env = http_cgi_environment(context, 0);
    env.emplace_back("User-Agent", http_header_value(context, "user-agent"));
    env.emplace_back("Cookie", http_header_value(context, "cookie"));
    // Done after the two headers are added, so that they and the form prefix below go through the
    // same name conversion.
    for (auto &entry : env)
        entry.first = http_env_name(entry.first);
    if (http_symbol_block(env, block) == 0)
        return 0;
    // The application reads the form from the body itself; its copies in
    // the environment are the first to go when space runs out.
    std::string prefix =
        http_env_name(http_config_get(context->config ? context->config : server_config, "cgi:form-prefix"));
    // An empty prefix would match every entry and wipe the whole environment.
    if (!prefix.empty())
        std::erase_if(env,
                      [&](const auto &entry) { return entry.first.compare(0, prefix.size(), prefix) == 0; });
    return http_symbol_block(env, block);
}

int http_wsx_config_block(const http_context *context, std::string *block)
{
    http_env entries;
    const jx_strtab *config = context->config ? context->config : server_config;
    const char *name = nullptr;
    const char *value = nullptr;
    // The name just returned is the cursor for the next step, and null starts at the beginning. A
    // null table gives an empty block and success.
    while (config && jx_strtab_next(config, name, &name, &value))
        entries.emplace_back(name, value);
    return http_symbol_block(entries, block);
}

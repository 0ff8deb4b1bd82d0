/*
 * Keeps one process-wide pool of key templates apart from the PBX pools and moves it between
 * memory and its file. The init function has to run first: until then loading does nothing, saving
 * reports success and lookups fall back to the caller's pool. Loading reads the file and then
 * fills the gaps with empty keys, so a missing file still yields a full set of templates. Saving
 * depends on the pool's dirty state, which is cleared after a successful write.
 */
#include "server/pbxdata/pbx_button_templates.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "server/base/scron.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_phone_keys.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxdata/pool_file.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_path.h"
#include "server/settings/settings.h"

namespace
{

struct button_templates {
    cfg_pool *pool;
    char *file_name;
};

// Null before init and after free; the functions below test it to see whether templates exist.
button_templates *templates = nullptr;

constexpr int TEMPLATE_GROUPS = 100;
constexpr int EMPTY_KEY_CODE = 31;
// Sizes the key buffer in pbxbtntp_load: one code byte plus at most 30 parameters, 31 bytes.
constexpr int MAX_EMPTY_KEY_PARAMS = 30;

// Without a variable directory the file lies in the working directory.
std::string template_path()
{
    char path[1024];
    return var_path(path, sizeof path, templates->file_name);
}

void fill_missing(cfg_pool *pool, int ogrp, int keys, const std::uint8_t *key, int length)
{
    // The subgroup is the key and the index the template, so 20 keys make 20 * 20 = 400 elements.
    for (int t = 0; t < TEMPLATE_COUNT; ++t)
        for (int k = 0; k < keys; ++k)
            pool_set_block(pool, ogrp, k, t, key, length, 1);
}

} // namespace

void button_templates_init(const char *file_name)
{
    JX_ASSERT(!templates && file_name);
    templates = jx_new(button_templates);
    templates->pool = cfgp_new("button_templates", "zurma", 0, 1);
    templates->file_name = jx_strdup(file_name);
}

void button_templates_free()
{
    if (!templates)
        return;
    cfgp_free(templates->pool);
    jx_free(templates->file_name);
    jx_free(templates);
    templates = nullptr;
}

cfg_pool *button_template_pool(cfg_pool *pool, int ogrp)
{
    // Group 100 still belongs to the caller's pool; 140 goes to the templates.
    return templates && ogrp > TEMPLATE_GROUPS ? templates->pool : pool;
}

cfg_pool *button_templates_pool_get()
{
    return templates ? templates->pool : nullptr;
}

void pbxbtntp_load()
{
    if (!templates)
        return;
    const std::string path = template_path();
    if (std::FILE *file = jx_path_fopen_regular(path.c_str(), JX_PATH_LIST_MAX_BYTES)) {
        log_message("pbxbtntp_load: %s", path.c_str());
        cfgp_read(templates->pool, file);
        std::fclose(file);
    } else {
        // A file that does not exist yet is normal and just logged; other errors also reach the
        // console. errno is tested before another call can change it.
        if (errno != ENOENT)
            jx_console_print_always(
                (path + ": not read - " + jx_path_open_error(errno) + "; the key templates start empty")
                    .c_str());
        log_message("pbxbtntp_load: failed %s", path.c_str());
    }

    // Runs after the read, so that keys from the file stay and just the gaps are filled.
    const key_function empty = key_function_for_port(EMPTY_KEY_CODE, nullptr, 0, 0);
    JX_ASSERT(empty.default_count <= MAX_EMPTY_KEY_PARAMS);
    std::uint8_t key[1 + MAX_EMPTY_KEY_PARAMS] = {empty.code};
    for (int i = 0; i < empty.default_count; ++i)
        key[1 + i] = empty.defaults[i];
    const int length = 1 + empty.default_count;
    fill_missing(templates->pool, TEMPLATE_PHONE_GROUP, 20, key, length);
    fill_missing(templates->pool, TEMPLATE_KEYBOX_GROUP, 30, key, length);
}

int pbxbtntp_save()
{
    if (!templates || !cfgp_is_dirty(templates->pool))
        return 1;
    const std::string path = template_path();
    // Written beside the old file and renamed over it, so a failed write
    // never leaves a truncated file; the changes stay pending for the next
    // save.
    if (!cfgp_write_file(templates->pool, path.c_str())) {
        log_message("pbxbtntp_save: failed %s", path.c_str());
        jx_console_print(("pbxbtntp_save: failed " + path).c_str());
        return 0;
    }
    log_message("pbxbtntp_save: %s", path.c_str());
    cfgp_clean(templates->pool);
    return 1;
}

int key_byte_at(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    cfg_pool *holder = button_template_pool(pool, ogrp);
    const cfg_data *element = holder ? cfgp_find(holder, ogrp, ugrp, index) : nullptr;
    return element && element->dl > 0 ? cfgdata_bytes(element)[0] : 0;
}

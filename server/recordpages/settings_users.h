// The users and rights page of the settings application: login names,
// passwords (write-only), the extensions each user may use, the
// notification restriction and the rights of the rights table.  Every
// widget is bound to one user and one kind of value through a
// user_field_binding; the setters check the viewer's rights themselves, so
// a post can change only what the viewer may change.  Rights changes are
// announced to the desktop clients as changed key="rights".
#pragma once

#include <cstdint>

struct bingobox_entry;
struct cfg_pool;
struct navigator_object;
struct navigator_page;
struct visual_registry;

struct user_rights_row {
    const char *right;
    const char *feature; // PBX feature the entry needs, or none
};
extern const user_rights_row user_rights_table[11];

enum user_field_kind { UF_NAME, UF_PASSWORD, UF_PHONES, UF_RIGHTS, UF_NOTIFY_RESTRICT };

struct user_field_binding {
    cfg_pool *pool; // first member: the subscriber boxes read it; none without pool "local"
    char viewer_id[33];
    char user_id[33];
    navigator_object *navigator;
    int kind;
};

user_field_binding *user_field_binding_new(cfg_pool *pool, const char *viewer_id, const char *user_id,
                                           navigator_object *navigator, int kind);
void user_field_binding_free(void *binding);
void user_field_set(void *binding, const void *value, int size);
void user_field_get(void *binding, void *out, int size);
// "um_<user id>_<kind>" in a shared 128-byte buffer.
const char *user_field_id(void *binding);
int user_rights_iterator(bingobox_entry *entry, void *argument, void *binding);

void settings_page_users(navigator_page *page, visual_registry *registry);
void settings_users_posted(navigator_page *page);
void settings_add_user_click(navigator_object *navigator, void *start_number);
void settings_delete_user_click(navigator_object *navigator, void *user);

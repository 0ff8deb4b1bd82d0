// Pool files on the server: the load page with its file table and upload,
// the save-as page with the downloads of the session pool, and the dialog
// of a new pool.  The pages never touch the pool themselves: loading,
// saving and creating write a job script and send the browser to the job
// page.  Only an administrator works with pool files (the pool holds the
// PBX's access code), and every callback checks it again, because a post
// may reach a button of a page built while the user still had the right.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "server/base/error_log.h"
#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/base/variables.h"
#include "server/link/job_factory.h"
#include "server/link/joblib.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_models.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxdata/pool_file.h"
#include "server/pbxpages/jxset_pages.h"
#include "server/platform/jx_mem.h"
#include "server/settings/settings.h"
#include "server/webdata/session_manager.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_bool.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

namespace
{

// Both file tables list with this pattern. A click hands back only a name, so the click callbacks
// check the extension again through listed_pool_file.
constexpr const char *kPoolPattern = "*.jxf";

const char *text(const char *key)
{
    return jxset_text(key);
}

// The detail may be null, which is logged as an empty string, so callers with nothing to name need
// no dummy text.
void tell(const char *key, const char *detail)
{
    error_log_add(current_error_log, ERROR_LOG_ERROR, text(key), detail ? detail : "", 0);
}

// A refused action stays on its page: the button's way to the job page is
// taken back.
void refuse(navigator_object *navigator, const char *key, const char *detail)
{
    // Only the forward variable is emptied. The caller must still return at once, or the job it
    // was about to write would be written all the same.
    variables_set(navigator->vars, "forward", "");
    tell(key, detail);
}

// The upload is handled while the page is built, after the message box:
// the browser comes back once and the load page shows the message.
void refuse_upload(navigator_object *navigator, const char *key)
{
    // The text key is stored, not the text: page_pool_load_page translates it on the next build
    // and then drops the variable, so the message shows once.
    variables_set(navigator->vars, "upload_refused", key);
    variables_set(navigator->vars, "forward",
                  (std::string("/jxset?JXSID=") + navigator->session->id).c_str());
}

// First step of the click callbacks that act on files or pools. On false the message is already
// logged and the forward cancelled, so the caller has nothing to do but return.
bool admin_or_refuse(navigator_object *navigator)
{
    if (jxset_user_is_admin(navigator))
        return true;
    refuse(navigator, "err_admin_only", nullptr);
    return false;
}

// Load, upload and create call this next to writing their job; saving and deleting do not. The
// values go into the session's variables, not the navigator's.
void set_return_top(navigator_object *navigator)
{
    variables_set(navigator->session->vars, "return_page", "top");
    variables_set(navigator->session->vars, "return_rebuild", "1");
}

// The case of the extension does not matter: "Backup.JXF" has the tail ".JXF", which becomes
// ".jxf" and passes. A name shorter than four characters cannot hold the extension and is turned
// down before substr could run out of range.
bool ends_with_pool_extension(const std::string &name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char takes for bytes from 0x80 up.
    for (char &c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".jxf";
}

// A listed file: a regular file (no link) of the directory whose name
// matches the pool pattern.
bool listed_pool_file(const char *name)
{
    // The name is checked before it is turned into a path. The extension test stands in for the
    // directory pattern, which does not run on a name that comes back from a click.
    if (!pool_file_name_valid(name) || !ends_with_pool_extension(name))
        return false;
    char path[4096];
    struct stat info {
    };
    // lstat does not follow links, so a symbolic link is seen as a link and fails S_ISREG even
    // when it points to a regular file.
    return job_file_path(name, path, sizeof path) && ::lstat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// Carries the arguments of server_file_list through the void pointer of page_file_list. It lives
// on that function's stack, so rows may copy members out of it but must not keep a pointer to it.
struct file_list_context {
    navigator_page *page;
    visual_registry *registry;
    visual_object *table;
    // The load page passes the job page here. The save-as page passes null, because a click there
    // only fills in the name field.
    const char *target;
    visual_text_button_click click;
    // Handed on unchanged to the click callback: null on the load page, the name of the variable
    // to fill on the save-as page.
    void *click_data;
};

// Adapts the button's untyped user data to file_delete_clicked. The pointer is the copy of the
// name that file_list_row made for this button.
void delete_clicked(navigator_object *navigator, void *name)
{
    file_delete_clicked(navigator, static_cast<const char *>(name));
}

void file_list_row(file_list_context *context, const char *name, int index);

void list_row(const char *name, int index, void *user_data)
{
    file_list_row(static_cast<file_list_context *>(user_data), name, index);
}

void cell(visual_table_row *row, visual_object *widget, const char *cls, int colspan)
{
    visual_table_add_cell(row, widget, cls, -1, 0, colspan, 1);
}

// Adds the cells that come from the file's header. Model and firmware take two columns in each
// case, as one cell spanning both or as two cells, and remote mode adds two more, so rows with
// good and bad headers stay aligned.
void fill_model_cells(visual_table_row *row, visual_registry *registry, const char *cls, std::FILE *file)
{
    char model_id[32] = {};
    // These three strings belong to this function and are freed at its end, so a new early return
    // in between would have to free them too.
    safestring *remote = safestring_new(32, 32);
    safestring *pbx_version = safestring_new(64, 64);
    safestring *writer = safestring_new(64, 64);
    std::int16_t modules[CFGP_MODULE_SLOTS];
    cfgp_header header{};
    // The header holds only pointers to the buffers above. They must be set before the read and
    // outlive the last use of the header.
    header.module_ids = modules;
    header.module_capacity = CFGP_MODULE_SLOTS;
    header.model_id = model_id;
    header.model_id_size = sizeof model_id;
    header.remote_number = remote;
    header.pbx_version = pbx_version;
    header.writer = writer;
    const bool read = cfgp_read_header(file, &header) == CFGP_HEADER_OK;
    // A version text stored in the file takes precedence over the names looked up in the tables
    // and fills both columns.
    if (read && pbx_version->length > 0) {
        cell(row, visual_text_new(registry, nullptr, safestring_cstr(pbx_version), 0), cls, 2);
    } else {
        // An unreadable header gives type -1, which leaves both names null, so the row shows "?"
        // and an empty firmware cell. A type that is found but has no firmware name shows the
        // model beside an empty cell.
        int type = read ? pbx_model_by_name(model_id) : -1;
        const char *model = type >= 0 ? pbx_model_display_name(oem_variant, type) : nullptr;
        const char *firmware =
            type >= 0 ? pbx_firmware_name(oem_variant, type, header.fw_major, header.fw_minor) : nullptr;
        // An unreadable header names no model: the cells say so.
        cell(row, visual_text_new(registry, nullptr, model ? model : "?", 0), cls, 1);
        cell(row, visual_text_new(registry, nullptr, firmware ? firmware : "", 0), cls, 1);
    }
    if (remote_pbx_mode) {
        std::string number = safestring_cstr(remote);
        // A lone "-" is kept as it is. From other numbers all but the digits is removed, so "030 /
        // 12-34" is shown as "0301234".
        if (number != "-")
            number.erase(
                std::remove_if(number.begin(), number.end(), [](char c) { return c < '0' || c > '9'; }),
                number.end());
        cell(row, visual_text_new(registry, nullptr, number.c_str(), 0), cls, 1);
        cell(row, visual_text_new(registry, nullptr, safestring_cstr(writer), 0), cls, 1);
    }
    safestring_free(remote);
    safestring_free(pbx_version);
    safestring_free(writer);
}

// ------------------------------------------------------------- new pool

// A firmware row of the model that the dialog offers.
bool offered_firmware(int group, int type, int major, int minor, bool any_version)
{
    // With any_version set, major and minor are ignored and one visible row of the model is
    // enough, which is what offered_model asks. pool_create_clicked passes false and needs the
    // exact version.
    for (const pbx_firmware_row *r = pbx_firmware_table(); r->model_type != PBX_TABLE_END; ++r)
        if (r->model_type == type && (group == PBX_ANY_GROUP || group == r->group) &&
            (!r->developer_only || developer_mode) &&
            (any_version || (r->major == major && r->minor == minor)))
            return true;
    return false;
}

// A model offered by the dialog: of the group, shown in this mode, of a
// known family, and with at least one firmware to choose (a model whose
// firmware is all developer-only would make a pool of no firmware).
bool offered_model(int group, const pbx_model_list_row &r)
{
    return (group == PBX_ANY_GROUP || group == r.group) && (!r.developer_only || developer_mode) &&
           pbx_model_family(r.model_type) != -1 && offered_firmware(group, r.model_type, 0, 0, true);
}

// Walks the list in the same order and with the same test as model_list_entries, so the
// preselected model is the first one the box shows. Only when nothing is offered does the fallback
// decide.
int first_model()
{
    // The group is the low byte of the variant, the same byte the list selectors carry.
    const int group = oem_variant & 0xFF;
    for (const pbx_model_list_row *r = pbx_model_list(); r->model_type != PBX_TABLE_END; ++r)
        if (offered_model(group, *r))
            return r->model_type;
    return pbx_model_first_in_group(oem_variant);
}

void set_latest_firmware(navigator_object *navigator, int type)
{
    int major = pbx_firmware_latest_major(oem_variant, type, developer_mode);
    int minor = pbx_firmware_latest_minor(oem_variant, type, developer_mode);
    // Packs the version as firmware_list_entries does, major in bits 24 to 31 and minor in bits 16
    // to 23: 8 and 2 give 0x08020000. The two must match, or the preset value would select no
    // entry of the box. The shifts are done unsigned because a major from 128 up reaches the sign
    // bit.
    variables_set_int(
        navigator->vars, "pbx_gv",
        static_cast<int>(static_cast<std::uint32_t>(major) << 24 | static_cast<std::uint32_t>(minor) << 16));
    // The model the firmware was chosen for: a box click does not name
    // itself as the control that submitted the page.
    variables_set_int(navigator->vars, "pbx_gv_type", type);
}

void create_clicked(navigator_object *navigator, void *)
{
    pool_create_clicked(navigator);
}

void save_clicked(navigator_object *navigator, void *)
{
    save_as_clicked(navigator);
}

void upload_handler(visual_object *form)
{
    pool_upload_handler(form);
}

visual_object *pool_file_table_header(visual_registry *registry, const char *key)
{
    // The directory as the settings name it ("files/"), not where the
    // server's working directory happens to lie on its machine.
    char line[4200];
    std::string dir = std::string(ini_get("path:files", "files")) + "/";
    localize_snprintf(jxset_texts(), key, line, sizeof line, dir.c_str());
    return visual_text_new(registry, "vistableheader", line, 1);
}

} // namespace

// ------------------------------------------------------------- names

int pool_file_name_valid(const char *name)
{
    // Plain names only: the job layer resolves them in the file directory.
    // A leading dot would hide the file from the listing; a single quote is
    // taken for a quote by the job line's splitter.
    return job_file_name_valid(name) && name[0] != '.' && !std::strchr(name, '\'') &&
           std::strlen(name) <= 255;
}

// "backup" becomes "backup.jxf", while "Backup.JXF" stays as typed. A null or empty name yields
// ".jxf", which pool_file_name_valid then refuses for its leading dot.
std::string pool_file_name(const char *typed)
{
    std::string name = typed ? typed : "";
    if (!ends_with_pool_extension(name))
        name += ".jxf";
    return name;
}

// An absolute setting is returned unchanged. A relative one is put behind the working directory,
// so "files" under "/srv/app" gives "/srv/app/files". If the working directory cannot be read, the
// result is the relative "./files".
std::string pool_file_directory()
{
    const char *dir = ini_get("path:files", "files");
    if (dir[0] == '/')
        return dir;
    char cwd[4096];
    std::string base = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
    return base + "/" + dir;
}

// Reduces text to a plain file name by dropping characters instead of refusing the whole name. The
// result can be empty, as it is for a name of dots only, and callers have to cope with that.
std::string clean_file_name(const std::string &name)
{
    std::string out;
    for (char c : name) {
        // Compared as a signed char, bytes from 0x80 up would be negative, count as below 0x20 and
        // be dropped, and with them the letters outside ASCII.
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == '"' || c == '\'')
            continue;
        out += c;
    }
    // Leading dots are cut after the filter, since removing a character can bring a dot to the
    // front: "../a/b" is first "..ab" and then "ab".
    std::size_t dots = out.find_first_not_of('.');
    return dots == std::string::npos ? std::string() : out.substr(dots);
}

// Replaces the codes that start with # and copies the rest. A value that is missing, such as the
// display name when there is no pool, adds nothing and the rest of the pattern still applies.
std::string file_name_from_pattern(const char *pattern, cfg_pool *pool, const std::tm &today)
{
    std::string out;
    char number[16];
    for (const char *p = pattern ? pattern : ""; *p; ++p) {
        if (*p != '#') {
            out += *p;
            continue;
        }
        // Without this stop the step onto the code letter would land on the terminating zero, and
        // the loop's own step would then run past the end of the pattern.
        if (!p[1])
            break; // a # at the end is dropped
        // Steps onto the code letter; the loop's increment then steps over it, so each code uses
        // up two characters of the pattern.
        switch (*++p) {
        case 'A':
            if (pool && pool->description && pool->description->display_name)
                out += pool->description->display_name;
            break;
        case 'B': {
            // Starts as null so that the later release has a defined value when there is no pool
            // or no string. The string is this function's to release once it has been appended.
            char *name = nullptr;
            if (pool && pool_get_string(pool, CFG_IDENTITY_6, &name) && name)
                out += name;
            jx_free(name);
            break;
        }
        case 'D':
            // The precision pads with zeros, so day 7 becomes "07" and names built from year,
            // month and day sort in order of time.
            std::snprintf(number, sizeof number, "%.2i", today.tm_mday);
            out += number;
            break;
        case 'M':
            // tm_mon counts from 0, so 2 stands for March and gives "03". In the same way tm_year
            // below counts from 1900.
            std::snprintf(number, sizeof number, "%.2i", today.tm_mon + 1);
            out += number;
            break;
        case 'Y':
            std::snprintf(number, sizeof number, "%.4i", today.tm_year + 1900);
            out += number;
            break;
        case 'N':
            if (const char *remote = pool ? cfgp_remote_number(pool) : nullptr)
                out += remote;
            break;
        default:
            // An unknown code stands for its own letter, so "##" gives a single # and "#x" gives
            // "x".
            out += *p;
        }
    }
    // Cleaning comes last so that it also covers what the pool put in: a slash or quote in the
    // display name does not end up in the file name.
    return clean_file_name(out);
}

// ------------------------------------------------------------- file table

visual_object *server_file_list(navigator_page *page, visual_registry *registry, const char *directory,
                                const char *pattern, const char *target, visual_text_button_click click,
                                void *click_data, int filter)
{
    // Builds the table and, when filter is set, a name filter field below it. Without the field
    // the bare layout is returned, otherwise a container holding both, so callers should treat the
    // result only as a visual_object.
    visual_object *layout = visual_layout_new(registry, nullptr, -1, "menu");
    visual_object *table = visual_table_new(registry, nullptr, nullptr, -1);
    visual_table_set_cellpadding(table, 2);
    visual_table_set_cellspacing(table, 0);
    visual_table_hide_header(table);
    visual_layout_add_cell(visual_layout_add_row(layout), -1, -1, 1, 1, 0, table, nullptr);
    file_list_context context{page, registry, table, target, click, click_data};
    // The rows are added during this call through list_row, which gets the address of the context
    // above as its user data.
    page_file_list(directory, pattern, list_row, &context);
    if (!filter) {
        variables_remove(page->navigator->vars, "file_filter");
        return layout;
    }
    visual_object *outer = visual_container_new(registry, nullptr, nullptr);
    visual_container_add(outer, layout);
    visual_object *filter_layout = visual_layout_new(registry, nullptr, -1, "menu");
    visual_layout_row *row = visual_layout_add_row(filter_layout);
    visual_layout_add_cell(row, -1, -1, 1, 1, 0,
                           visual_text_new(registry, "text", text("text_file_filter"), 0), nullptr);
    // The field writes the variable that file_list_row reads, so a typed filter takes effect when
    // the table is next built.
    widget_binding b = navigator_var_binding_of(
        navigator_var_binding_new(page->navigator, "file_filter", "file_filter", 0, 0));
    visual_layout_add_cell(
        row, -1, -1, 1, 1, 0,
        visual_input_new(registry, {.binding = b, .size = 32, .maxlength = 256, .allowed = name_chars()}),
        nullptr);
    visual_container_add(outer, filter_layout);
    return outer;
}

namespace
{

// One row of the file table; index counts every matching file, so rows
// hidden by the filter leave gaps in the alternation.
void file_list_row(file_list_context *context, const char *name, int index)
{
    navigator_object *navigator = context->page->navigator;
    visual_registry *registry = context->registry;
    // The filter is a plain, case-sensitive substring: "back" finds "my_backup.jxf" but not
    // "Backup.jxf". With no filter, or an empty one, no row is hidden.
    const char *filter = variables_get(navigator->vars, "file_filter");
    if (filter && filter[0] && !std::strstr(name, filter))
        return;
    // Links and other non-files are not offered, nor names the job layer
    // would refuse.
    char path[4096];
    struct stat info {
    };
    // The order counts: the path is filled only when job_file_path succeeds, and info only when
    // lstat does. The modification time further down is taken from the same info.
    if (!pool_file_name_valid(name) || !job_file_path(name, path, sizeof path) || ::lstat(path, &info) != 0 ||
        !S_ISREG(info.st_mode))
        return;
    const char *cls = index % 2 ? "vistableodd" : "vistableeven";
    visual_table_row *row = visual_table_add_row(context->table, nullptr);
    char id[32];
    std::snprintf(id, sizeof id, "fn_%i", index);
    // The name serves as label and as value; the value is what the click callback receives as its
    // name. The id is built from the index, which differs from row to row.
    visual_table_add_cell(row,
                          visual_text_button_new(registry, {.label = name,
                                                            .image = "/images/file_jxf.gif",
                                                            .id = id,
                                                            .value = name,
                                                            .target = context->target,
                                                            .click = context->click,
                                                            .user_data = context->click_data}),
                          cls, -1, 0, 1, 1);
    // A file that cannot be opened keeps its row with the name and the delete button, but gets no
    // model or time cells. The "e" in the mode closes the descriptor on exec, so a child process
    // does not inherit it.
    if (std::FILE *file = std::fopen(path, "rbe")) {
        fill_model_cells(row, registry, cls, file);
        std::fclose(file);
        char when[32] = "";
        std::tm local{};
        localtime_r(&info.st_mtime, &local);
        std::strftime(when, sizeof when, "%d.%m.%Y %H:%M:%S", &local);
        cell(row, visual_text_new(registry, nullptr, when, 0), cls, 1);
    }
    // The name is copied because it is only lent for the duration of this callback, while the
    // button needs it when it is clicked on a later request.
    visual_object *remove = visual_nav_button_new(registry, {.class_style = nullptr,
                                                             .kind = 0,
                                                             .image = "/images/delete_sm_off.gif",
                                                             .hover_image = "/images/delete_sm_on.gif",
                                                             .click = delete_clicked,
                                                             .user_data = jx_strdup(name)});
    // Hands the copied name over to the button, which from here on is the one to release it.
    visual_nav_button_own_user_data(remove);
    visual_nav_button_set_tooltip(remove, text("tip_del_file"));
    visual_nav_button_set_confirm(remove, text("text_cf_del_file"));
    cell(row, remove, cls, 1);
}

} // namespace

void file_delete_clicked(navigator_object *navigator, const char *name)
{
    // The right is checked before the name, so a user without it does not learn from the message
    // whether a file exists.
    if (!admin_or_refuse(navigator))
        return;
    if (!listed_pool_file(name)) {
        refuse(navigator, "err_file_unknown", name);
        return;
    }
    char path[4096];
    if (job_file_path(name, path, sizeof path))
        std::remove(path); // a failed deletion lists the file again
}

void load_file_clicked(navigator_object *navigator, void *, const char *name)
{
    if (!admin_or_refuse(navigator))
        return;
    if (!listed_pool_file(name)) {
        refuse(navigator, "err_file_unknown", name);
        return;
    }
    // Only the job is written here; the way to the job page is the button's target, which refuse
    // takes back in the cases above. A listed file passes 0 as the last argument, the temporary
    // file of an upload 1.
    job_factory_load_file(navigator->session, name, 0);
    set_return_top(navigator);
}

// Does not touch the file: it copies the clicked name into the variable given as user data. On the
// save-as page that is "filename", so the name field shows the clicked file when the page is built
// again.
void file_name_clicked(navigator_object *navigator, void *variable, const char *name)
{
    if (!admin_or_refuse(navigator))
        return;
    if (!listed_pool_file(name)) {
        refuse(navigator, "err_file_unknown", name);
        return;
    }
    variables_set(navigator->vars, static_cast<const char *>(variable), name);
}

// ------------------------------------------------------------- load page

void page_pool_load_page(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    visual_object *panes = visual_layout_new(registry, nullptr, -100, "panes");
    if (const char *refused = variables_get(navigator->vars, "upload_refused")) {
        visual_layout_add_cell(visual_layout_add_row(panes), -1, -1, 1, 1, 0,
                               visual_text_new(registry, "error", text(refused), 1), nullptr);
        // Removed only after the text has been looked up, because refused is the variable's own
        // value. Left in place, the message would come back on each later build.
        variables_remove(navigator->vars, "upload_refused");
    }
    // Loading replaces the session's configuration: changes not yet sent
    // would go without a word.
    if (cfg_pool *pool = jxset_pool(navigator); pool && pool->loaded && cfgp_is_dirty(pool))
        visual_layout_add_cell(visual_layout_add_row(panes), -1, -1, 1, 1, 0,
                               visual_text_new(registry, "error", text("text_load_discards"), 1), nullptr);
    visual_layout_add_cell(visual_layout_add_row(panes), -1, -1, 1, 1, 0,
                           pool_file_table_header(registry, "text_server_files"), nullptr);
    std::string dir = pool_file_directory();
    visual_layout_add_cell(visual_layout_add_row(panes), -1, -1, 1, 1, 0,
                           server_file_list(page, registry, dir.c_str(), kPoolPattern,
                                            job_progress_url(navigator->session), load_file_clicked, nullptr,
                                            1),
                           nullptr);
    visual_layout_add_cell(visual_layout_add_row(panes), -1, -1, 1, 1, 0,
                           visual_text_new(registry, "vistableheader", text("text_user_files"), 1), nullptr);
    visual_layout_add_cell(visual_layout_add_row(panes), -1, -1, 1, 1, 0,
                           visual_layout_new(registry, nullptr, -1, nullptr), nullptr);
    // The form posts back to the address that refuse_upload also forwards to, so a refused upload
    // ends on the load page again.
    std::string action = std::string("/jxset?JXSID=") + navigator->session->id;
    visual_object *upload = visual_upload_form_new(registry, "dialog", action.c_str(), "application/jxf",
                                                   text("text_set_file"), text("text_post"));
    // The navigator travels as the form's user data, and pool_upload_handler gets it back from
    // there to reach the variables and the session.
    visual_upload_form_set_handler(upload, upload_handler, navigator);
    visual_registry_add(registry, upload);
    visual_registry_add(registry, page_line_breaks(registry, 1));
    visual_registry_add(registry, panes);
}

void pool_upload_handler(visual_object *form)
{
    auto *navigator = static_cast<navigator_object *>(visual_upload_form_user_data(form));
    // No data means that this request carries no upload, so the handler leaves without a message.
    safestring *data = variables_get_ss(navigator->vars, "upload_data");
    if (!data)
        return;
    // The post is bounded by the web server's "server:max-post".
    std::string bytes(safestring_cstr(data), data->length);
    // The bytes were copied with their explicit length, because a pool file may contain zero
    // bytes, so the variable can go now. Removing it before the first check means that no later
    // exit leaves the upload behind in the navigator.
    variables_remove(navigator->vars, "upload_data");
    variables_remove(navigator->vars, "upload_filename");
    if (!jxset_user_is_admin(navigator)) {
        refuse_upload(navigator, "err_admin_only");
        return;
    }
    // The job loads only files of the file directory: the upload gets a
    // new name there, created exclusively and readable by the server only.
    std::string templ = pool_file_directory() + "/upload_XXXXXX.tmp";
    // The 4 is the length of ".tmp", which has to stay behind the replaced X characters. The call
    // writes the chosen name into templ, so from here on templ is the real path. With this ending
    // the file does not match the pool pattern and stays out of both tables.
    int fd = ::mkostemps(templ.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        refuse_upload(navigator, "err_upload");
        return;
    }
    bool written = true;
    // write may take only part of the data: of 10000 bytes it may accept 4096, and the next round
    // then offers the remaining 5904. An interrupted call is repeated from the same place. An
    // empty upload skips the loop with written still true, and the header check decides.
    for (std::size_t done = 0; done < bytes.size() && written;) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as a failure too, since repeating a write that makes no progress
        // could loop without end.
        written = n > 0;
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    ::close(fd);
    // A file that is no pool file at all is refused at once; one that
    // breaks off later is refused by the load job, which keeps the pool.
    bool pool_file = false;
    if (written) {
        if (std::FILE *file = std::fopen(templ.c_str(), "rbe")) {
            // Only the module numbers get a buffer here, because the one answer needed is whether
            // the header can be read. The strings that fill_model_cells collects are left out.
            std::int16_t modules[CFGP_MODULE_SLOTS];
            cfgp_header header{};
            header.module_ids = modules;
            header.module_capacity = CFGP_MODULE_SLOTS;
            pool_file = cfgp_read_header(file, &header) == CFGP_HEADER_OK;
            std::fclose(file);
        }
    }
    if (!written || !pool_file) {
        // From here on no job will pick the file up, so it has to be removed now or it would stay
        // in the directory.
        std::remove(templ.c_str());
        refuse_upload(navigator, written ? "err_not_pool_file" : "err_upload");
        return;
    }
    // The job takes a plain name and not a path: "/srv/app/files/upload_Ab12Cd.tmp" becomes
    // "upload_Ab12Cd.tmp". The slash is there in each case, since templ was built with one.
    const std::string name = templ.substr(templ.rfind('/') + 1);
    job_factory_load_file(navigator->session, name.c_str(), 1);
    set_return_top(navigator);
    // No button with a target was clicked, so the way to the job page has to be set by hand. It
    // comes last, after the job has been written.
    variables_set(navigator->vars, "forward", job_progress_url(navigator->session));
}

// ------------------------------------------------------------- save as

void page_pool_save_as_page(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    session_object *session = navigator->session;
    variables_set(session->vars, "dl_for_task", "jxset");
    const char *filename = variables_get(navigator->vars, "filename");
    // A name is proposed only while the field is empty, so one that was typed or taken over from
    // the table survives a rebuild.
    if (remote_pbx_mode && (!filename || !filename[0])) {
        std::time_t now = std::time(nullptr);
        std::tm today{};
        localtime_r(&now, &today);
        std::string name =
            file_name_from_pattern(ini_get("gimmick:fn_pattern", ""), jxset_pool(navigator), today);
        variables_set(navigator->vars, "filename", name.c_str());
    }

    visual_object *panes = visual_layout_new(registry, nullptr, -100, "panes");
    visual_layout_add_cell(visual_layout_add_row(panes), -1, -1, 1, 1, 0,
                           visual_text_new(registry, "vistableheader", text("text_user_files"), 1), nullptr);
    visual_object *downloads = visual_layout_new(registry, nullptr, -100, nullptr);
    visual_layout_row *row = visual_layout_add_row(downloads);
    // Both download buttons name this page, whose content comes from page_pool_save_as_download.
    // They take the session's pool as it is and write no file on the server.
    const std::string base =
        std::string("location:/download?JXSID=") + session->id + "&page=page_pool_save_as";
    std::string target = base + "&filename=export.jxf&mimetype=application/octet-stream";
    visual_layout_add_cell(row, -1, -1, 1, 1, 0,
                           visual_nav_button_new(registry, {.class_style = "toolbtn",
                                                            .label = text("text_dl_set"),
                                                            .id = "dl_set",
                                                            .target = target.c_str()}),
                           nullptr);
    if (developer_mode) {
        // The additional p1 makes the download a text dump in place of the pool format;
        // page_pool_save_as_download looks for the value "ascii".
        target = base + "&filename=export.qkf&mimetype=application/octet-stream&p1=ascii";
        visual_layout_add_cell(row, -1, -1, 1, 1, 0,
                               visual_nav_button_new(registry, {.class_style = "toolbtn",
                                                                .label = text("text_dl_set_ascii"),
                                                                .id = "dl_set_ascii",
                                                                .target = target.c_str()}),
                               nullptr);
    }
    visual_layout_add_cell(visual_layout_add_row(panes), -1, -1, 1, 1, 0, downloads, nullptr);

    visual_layout_add_cell(visual_layout_add_row(panes), -1, -1, 1, 1, 0,
                           pool_file_table_header(registry, "text_server_files"), nullptr);
    visual_object *form = visual_layout_new(registry, nullptr, -1, nullptr);
    row = visual_layout_add_row(form);
    // The field is bound to "filename", the variable that file_name_clicked fills and
    // save_as_clicked reads. Its id "fn" is also what the focus call at the end refers to, so the
    // two must change together.
    widget_binding b = navigator_var_binding_of(navigator_var_binding_new(navigator, "fn", "filename", 0, 0));
    visual_layout_add_cell(row, -1, -1, 1, 1, 0,
                           visual_input_new(registry, {.binding = b, .size = 32, .maxlength = 256}), nullptr);
    visual_layout_add_cell(row, -1, -1, 1, 1, 0,
                           visual_nav_button_new(registry, {.class_style = nullptr,
                                                            .label = "Ok",
                                                            .image = "/images/ok_off.gif",
                                                            .id = "ok",
                                                            .target = job_progress_url(session),
                                                            .click = save_clicked}),
                           nullptr);
    b = navigator_var_binding_of(navigator_var_binding_new(navigator, "save_copy", "save_copy", 1, 0));
    visual_object *copy = visual_bool_new(registry, {.class_style = "text", .binding = b});
    visual_bool_set_label(copy, text("text_save_copy"));
    visual_layout_add_cell(visual_layout_add_row(form), -1, -1, 2, 1, 0, copy, nullptr);
    std::string dir = pool_file_directory();
    // There is no target, so a click on a file stays on this page. The cast only fits the name
    // through the void pointer: file_name_clicked reads it as a constant string and does not write
    // to it.
    visual_layout_add_cell(visual_layout_add_row(form), -1, -1, 2, 1, 0,
                           server_file_list(page, registry, dir.c_str(), kPoolPattern, nullptr,
                                            file_name_clicked, const_cast<char *>("filename"), 0),
                           nullptr);
    visual_layout_add_cell(visual_layout_add_row(panes), -1, -1, 1, 1, 0, form, nullptr);

    visual_registry_add(registry, page_line_breaks(registry, 1));
    visual_registry_add(registry, panes);
    visual_registry_add(registry, page_set_focus(registry, "fn"));
}

void save_as_clicked(navigator_object *navigator)
{
    if (!admin_or_refuse(navigator))
        return;
    const char *typed = variables_get(navigator->vars, "filename");
    // A missing variable means there is no name to judge, so the job page is cancelled without a
    // message. An empty field, by contrast, is reported below.
    if (!typed) {
        variables_set(navigator->vars, "forward", "");
        return;
    }
    const std::string name = pool_file_name(typed);
    // The empty field has to be tested on typed, since name is already ".jxf" by then. The message
    // shows the name as the user typed it.
    if (!typed[0] || !pool_file_name_valid(name.c_str())) {
        refuse(navigator, "err_file_name", typed);
        return;
    }
    const int copy = variables_get_int(navigator->vars, "save_copy") != 0;
    job_factory_save_file(navigator->session, name.c_str(), copy);
    // Said on the page once the job is done: a saved (not copied) pool now
    // belongs to the file, which turns "Send" into "Send and restart".
    variables_set(navigator->session->vars, "job_note", copy ? "text_file_saved_copy" : "text_file_saved");
    // Dropped only now that the job has been written, so the next visit starts with an empty
    // field, or in remote mode with a fresh proposal. The typed pointer must not be used after
    // this.
    variables_remove(navigator->vars, "filename");
    variables_remove(navigator->vars, "save_copy");
}

// Fills out with the session's pool for the two download buttons. When the right or the pool is
// missing or writing fails, out is left as it came in.
void page_pool_save_as_download(navigator_page *page, safestring *out)
{
    navigator_object *navigator = page->navigator;
    // The pool holds the PBX's access code.
    if (!jxset_user_is_admin(navigator))
        return;
    cfg_pool *pool = jxset_pool(navigator);
    if (!pool)
        return;
    const char *p1 = variables_get(navigator->vars, "download_p1");
    if (p1 && std::strcmp(p1, "ascii") == 0) {
        pool_ascii_dump(pool, out);
        return;
    }
    char *data = nullptr;
    std::size_t size = 0;
    // The memory stream lets cfgp_write, which expects a file, write into a buffer that grows as
    // needed.
    std::FILE *file = open_memstream(&data, &size);
    if (!file)
        return;
    int written = cfgp_write(pool, file);
    // Must come before data and size are used: they are only sure to be up to date after a flush
    // or close.
    std::fclose(file);
    // A failed write appends nothing, so the browser does not get the first part of a pool as if
    // it were whole. The buffer is released in both cases.
    if (written)
        safestring_append_bytes(out, data, size);
    std::free(data);
}

// ------------------------------------------------------------- new pool

int model_list_entries(visual_list_entry *entry, void *selector, void *)
{
    // Takes the group out of bits 24 to 31, where page_pool_new_page put it: a selector of
    // 0x02000000 means group 2.
    const int group = static_cast<int>((reinterpret_cast<std::uintptr_t>(selector) >> 24) & 0xFF);
    const pbx_model_list_row *rows = pbx_model_list();
    for (;;) {
        // The counter is the position in the table between calls. A negative one means the start
        // and is set to -1, so the increment below lands on row 0. Rows that are not offered are
        // passed over in the same call; 1 means the entry is filled, 0 that the table is at its
        // end.
        if (entry->counter < 0)
            entry->counter = -1;
        const pbx_model_list_row &r = rows[++entry->counter];
        if (r.model_type == PBX_TABLE_END)
            return 0;
        if (!offered_model(group, r))
            continue;
        std::snprintf(entry->text, VISUAL_LIST_TEXT_SIZE, "%s", r.display_name);
        entry->image = pbx_family_image(pbx_model_family(r.model_type));
        entry->value = r.model_type;
        return 1;
    }
}

int firmware_list_entries(visual_list_entry *entry, void *selector, void *)
{
    // The selector holds the group in bits 24 to 31 and the model type in bits 16 to 23, so
    // 0x02050000 lists the firmware of type 5 in group 2.
    const auto bits = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(selector));
    const int group = static_cast<int>(bits >> 24 & 0xFF);
    const int type = static_cast<int>(bits >> 16 & 0xFF);
    const pbx_firmware_row *rows = pbx_firmware_table();
    for (;;) {
        if (entry->counter < 0)
            entry->counter = -1;
        const pbx_firmware_row &r = rows[++entry->counter];
        if (r.model_type == PBX_TABLE_END)
            return 0;
        // These tests must agree with offered_firmware, or the box would show a version that
        // pool_create_clicked then refuses.
        if (r.model_type != type || (group != PBX_ANY_GROUP && group != r.group) ||
            (r.developer_only && !developer_mode))
            continue;
        std::snprintf(entry->text, VISUAL_LIST_TEXT_SIZE, "%s", r.version);
        // The same packing as in set_latest_firmware, so the preset version equals the value of
        // its entry. pool_create_clicked takes it apart again.
        entry->value = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.major) << 24 |
                                                 static_cast<std::uint32_t>(r.minor) << 16);
        return 1;
    }
}

void page_pool_new_page(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    // The defaults are set only when the variables are missing, so a choice survives the rebuild.
    // The model has to come first, because both the default firmware and the firmware list depend
    // on it.
    if (!variables_get(navigator->vars, "pbx_type"))
        variables_set_int(navigator->vars, "pbx_type", first_model());
    const int type = variables_get_int(navigator->vars, "pbx_type");
    if (!variables_get(navigator->vars, "pbx_gv"))
        set_latest_firmware(navigator, type);

    visual_object *dialog = visual_layout_new(registry, "dialog", -1, nullptr);
    visual_layout_set_cellspacing(dialog, 2);
    visual_layout_set_align(dialog, "center");
    visual_layout_row *head = visual_layout_add_row(dialog);
    visual_layout_add_cell(head, -1, -1, 1, 1, 0,
                           visual_text_new(registry, nullptr, text("text_pbx_type"), 0), "vistableheader");
    visual_layout_add_cell(head, -1, -1, 1, 1, 0, visual_text_new(registry, nullptr, text("text_pbx_gv"), 0),
                           "vistableheader");
    visual_layout_row *lists = visual_layout_add_row(dialog);
    widget_binding b =
        navigator_var_binding_of(navigator_var_binding_new(navigator, "pbx_type", "pbx_type", 1, 0));
    auto *models = reinterpret_cast<void *>(static_cast<std::uintptr_t>(oem_variant & 0xFF) << 24);
    visual_object *model_box = visual_list_new_box(
        registry, {.binding = b, .iterator = model_list_entries, .argument = models, .per_line = 22});
    visual_layout_add_cell(lists, -1, -1, 1, 1, 0, model_box, nullptr);
    b = navigator_var_binding_of(navigator_var_binding_new(navigator, "pbx_gv", "pbx_gv", 1, 0));
    // The list depends on the model chosen at the time of the build, so another model needs a new
    // build of the page, with page_pool_new_posted having replaced the firmware before it.
    auto *firmware = reinterpret_cast<void *>(static_cast<std::uintptr_t>(oem_variant & 0xFF) << 24 |
                                              static_cast<std::uintptr_t>(type & 0xFF) << 16);
    visual_object *firmware_box = visual_list_new_box(
        registry, {.binding = b, .iterator = firmware_list_entries, .argument = firmware, .per_line = 15});
    visual_list_set_sorted(firmware_box);
    visual_layout_add_cell(lists, -1, -1, 1, 1, 0, firmware_box, nullptr);
    // The button has no target: pool_create_clicked sets the way to the job page itself, and only
    // once the choice has been accepted.
    visual_layout_add_cell(visual_layout_add_row(dialog), -1, -1, 2, 1, 0,
                           visual_nav_button_new(registry, {.class_style = "toolbtn@width:100%",
                                                            .label = text("menu_pool_create_new"),
                                                            .image = "/images/ok_off.gif",
                                                            .id = "pool_create_new",
                                                            .click = create_clicked}),
                           nullptr);
    visual_registry_add(registry, page_line_breaks(registry, 1));
    visual_registry_add(registry, dialog);
}

// Keeps firmware and model in step. If the firmware was set for type 3 and type 5 is now chosen,
// the newest firmware of type 5 replaces it. If only the firmware was changed, the types still
// agree and the choice stays.
void page_pool_new_posted(navigator_page *page)
{
    navigator_object *navigator = page->navigator;
    if (!jxset_user_is_admin(navigator))
        return;
    const int type = variables_get_int(navigator->vars, "pbx_type");
    if (navigator_clicked_is(navigator, "pbx_type", 0) ||
        type != variables_get_int(navigator->vars, "pbx_gv_type"))
        set_latest_firmware(navigator, type);
}

void pool_create_clicked(navigator_object *navigator)
{
    if (!admin_or_refuse(navigator))
        return;
    const int type = variables_get_int(navigator->vars, "pbx_type");
    const char *model = pbx_model_name(type);
    const auto gv = static_cast<std::uint32_t>(variables_get_int(navigator->vars, "pbx_gv"));
    // Undoes the packing of the list value: 0x08020000 gives major 8 and minor 2.
    const int major = static_cast<int>(gv >> 24 & 0xFF), minor = static_cast<int>(gv >> 16 & 0xFF);
    // Both values come back from the page, so the pair is checked against the table again. This
    // also catches a firmware that belongs to another model or is not offered in this mode.
    if (!model || !offered_firmware(oem_variant & 0xFF, type, major, minor, false)) {
        refuse(navigator, "err_pbx_type", nullptr);
        return;
    }
    variables_set(navigator->vars, "forward", job_progress_url(navigator->session));
    set_return_top(navigator);
    job_factory_init_pool(navigator->session, model, major, minor);
    // With all three gone, the next visit to the dialog starts from its defaults. pbx_gv_type has
    // to go together with pbx_gv, since it only says which model that firmware was chosen for.
    variables_remove(navigator->vars, "pbx_type");
    variables_remove(navigator->vars, "pbx_gv");
    variables_remove(navigator->vars, "pbx_gv_type");
}

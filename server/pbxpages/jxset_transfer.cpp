// Reading the session pool from the PBX and writing it back: the receive
// and send pages, the actions of their buttons and of the toolbar, the read
// button of single pages, the list of remote PBX numbers used last and the
// service code dialled before a remote PBX.  Every action writes a job
// script into the session; the button's target, the job page, runs it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "server/base/error_log.h"
#include "server/base/variables.h"
#include "server/link/job_factory.h"
#include "server/link/joblib.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxpages/jxset_pages.h"
#include "server/platform/jx_mem.h"
#include "server/settings/settings.h"
#include "server/webdata/session_manager.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_text.h"

namespace
{

// Turns clicks on the receive and send pages and the toolbar into job scripts for the session. An
// action has the job factory write the script and leaves a note or a return page in the session's
// variables; the buttons lead to the job progress page, and a refused read or save clears the
// navigator's "forward" instead. The remote number passes through the session's "remote_nr", which
// a page build fills from the pool, the input changes and the remote actions read. The recent
// numbers and the service code live in the settings and are shared by all sessions.
constexpr unsigned kAllRecords = 65535;
constexpr int kRemoteNumbersMax = 10;

const char *text(const char *key)
{
    return jxset_text(key);
}

bool is_admin(navigator_object *navigator)
{
    if (jxset_user_is_admin(navigator))
        return true;
    // The caller will write no script after a refusal, so the way on to the button's target, the
    // job page, is cleared and the reason is reported.
    variables_set(navigator->vars, "forward", "");
    error_log_add(current_error_log, ERROR_LOG_ERROR, text("err_admin_only"), "", 0);
    return false;
}

void set_return(navigator_object *navigator, const char *page)
{
    // Stored in the session and not in the navigator, next to the job it belongs to. Its callers
    // here set it after the job factory has written the script. The navigator must have a session.
    variables *vars = navigator->session->vars;
    variables_set(vars, "return", "/jxset");
    variables_set(vars, "return_page", page);
    variables_set(vars, "return_rebuild", "1");
}

std::string digits_of(const char *text)
{
    // Null gives an empty string, and "0 30-12" gives "03012". As nothing but digits remains, a
    // number can never contain the ';' that separates the stored list. The parameter hides the
    // function text() in here.
    std::string out;
    for (const char *p = text ? text : ""; *p; ++p)
        if (*p >= '0' && *p <= '9')
            out += *p;
    return out;
}

std::string typed_remote_number(navigator_object *navigator)
{
    // Reads the variable the number input is bound to; an empty result means that no usable number
    // was typed, and the callers refuse it.
    return digits_of(variables_get(navigator->session->vars, "remote_nr"));
}

std::vector<std::string> remote_numbers()
{
    std::vector<std::string> numbers;
    std::string list = ini_get("remote:numbers", "");
    std::size_t start = 0;
    // Empty pieces are skipped: "12;;34" gives 12 and 34. An empty setting makes one pass that
    // adds nothing.
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            numbers.push_back(list.substr(start, end - start));
        // After the last piece end is the length of the list, so start moves one past it and the
        // loop ends.
        start = end + 1;
    }
    return numbers;
}

void store_remote_numbers(const std::vector<std::string> &numbers)
{
    std::string list;
    // The separator goes in front of every number but the first, so there is none at the end. This
    // relies on the numbers not being empty, which the callers see to.
    for (const std::string &n : numbers)
        list += (list.empty() ? "" : ";") + n;
    ini_set("remote:numbers", list.c_str());
}

// ---- click wrappers

void read_quick(navigator_object *navigator, void *)
{
    // The right is asked here, before anything is written, because jxset_read_pbx makes no such
    // check itself.
    if (is_admin(navigator))
        jxset_read_pbx(navigator, 0);
}

void read_force(navigator_object *navigator, void *)
{
    if (is_admin(navigator))
        jxset_read_pbx(navigator, 1);
}

void read_remote_clicked(navigator_object *navigator, void *)
{
    // No check is needed at this point, since read_remote_pbx_action begins with one.
    read_remote_pbx_action(navigator, nullptr);
}

void read_part_clicked(navigator_object *navigator, void *mask)
{
    if (!is_admin(navigator))
        return;
    // The mask was packed into the pointer by read_from_pbx_button and is never followed as an
    // address; 1024, for example, asks for the DECT records only.
    const auto bits = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(mask));
    cfg_pool *pool = jxset_pool(navigator);
    // The records must come from the PBX the pool was read from, or the pool would mix two
    // systems. A session without a pool takes the local way.
    if (pool && pool_from_remote_pbx(pool))
        read_part_remote(navigator, bits);
    else
        read_part_local(navigator, bits);
}

void remote_number_chosen(navigator_object *navigator, void *, const char *number)
{
    remote_number_clicked(navigator, number);
}

void remote_number_delete(navigator_object *navigator, void *number)
{
    // The number is the copy that the button owns. remote_numbers_remove takes its digits into a
    // string of its own and keeps no pointer to it.
    if (is_admin(navigator))
        remote_numbers_remove(static_cast<const char *>(number));
}

void service_code_set_binding(void *, const void *value, int)
{
    // The result can be dropped: service_code_set reports a refused code itself and leaves the old
    // one in place.
    service_code_set(static_cast<const char *>(value));
}

// Hands the input an empty string, for which one byte is enough; with a size of 0 nothing is
// written.
void service_code_get_binding(void *, void *out, int size)
{
    // Write-only: the stored code never goes back to a page.
    if (size > 0)
        static_cast<char *>(out)[0] = '\0';
}

const char *service_code_id(void *)
{
    return "service_code";
}

visual_object *header(visual_registry *registry, const char *key)
{
    return visual_text_new(registry, "vistableheader", text(key), 1);
}

void add_to_menu(visual_registry *registry, visual_object *content)
{
    visual_object *menu = visual_layout_new(registry, nullptr, -100, "menu");
    visual_layout_add_cell(visual_layout_add_row(menu), -1, -1, 1, 1, 0, content, nullptr);
    visual_registry_add(registry, menu);
}

void service_code_block(visual_registry *registry)
{
    // A variant without this feature gets no input at all, and the pages go on with the remote
    // number.
    if (!variant_has_feature(2))
        return;
    visual_object *menu = visual_layout_new(registry, nullptr, -100, "menu");
    visual_layout_row *row = visual_layout_add_row(menu);
    visual_layout_add_cell(row, -1, -1, 1, 1, 0,
                           visual_text_new(registry, "text", text("text_service_code"), 1), nullptr);
    // The functions work on the setting and need no object, hence the null in the binding. The
    // limit of four characters is also checked in service_code_set, so a change has to be made in
    // both places.
    visual_object *input = visual_input_new(
        registry,
        {.binding = {nullptr, service_code_set_binding, service_code_get_binding, service_code_id, nullptr},
         .size = 4,
         .maxlength = 4,
         .allowed = dial_chars()});
    visual_input_set_password(input);
    visual_layout_add_cell(row, -1, -1, 1, 1, 0, input, nullptr);
    visual_registry_add(registry, menu);
}

visual_object *remote_number_input(navigator_object *navigator, visual_registry *registry)
{
    // Bound to the variable that typed_remote_number reads. The pages fill it through
    // remote_nr_from_pool before the input is made.
    widget_binding b =
        navigator_var_binding_of(navigator_var_binding_new(navigator, "remote_nr", "remote_nr", 0, 1));
    return visual_input_new(registry,
                            {.binding = b, .size = 32, .maxlength = 256, .allowed = "0123456789#*"});
}

// The pool's remote number is the starting value of the input.
void remote_nr_from_pool(navigator_object *navigator)
{
    // Each build of a page sets the variable anew, so a number clicked in the table, which goes
    // into the pool, then appears in the input. A pool without a number, or with "-" for one,
    // leaves the input empty.
    cfg_pool *pool = jxset_pool(navigator);
    const char *remote = pool ? cfgp_remote_number(pool) : nullptr;
    variables_set(navigator->session->vars, "remote_nr",
                  remote && std::strcmp(remote, "-") != 0 ? remote : "");
}

void focus_and_submit(visual_registry *registry)
{
    // The number input exists only in remote mode; otherwise no field is named for the focus.
    visual_registry_add(registry, page_set_focus(registry, remote_pbx_mode ? "remote_nr" : nullptr));
    visual_registry_add(registry, page_hidden_submit(registry));
}

void write_local_return(navigator_object *navigator, void *merge)
{
    write_local_pbx_return_action(navigator, merge);
}

} // namespace

// ------------------------------------------------------------- reads

void jxset_read_pbx(navigator_object *navigator, int force)
{
    // A missing "local" pool is allowed for: a quick read then stays a copy.
    cfg_pool *local = cfgpool_manager_find(cfg_pools, "local");
    int read = force == 1;
    // The mark is set now because the read itself runs later, with the script. The first quick
    // click finds loaded and locked both 0, sets locked and reads; a second click before the read
    // is done finds locked at 1 and copies. A forced read neither looks at the mark nor sets it.
    if (!read && local && !local->loaded && !local->locked) {
        // The first quick read after start-up reads the PBX once; further
        // quick reads meanwhile only copy.
        local->locked = 1;
        read = 1;
    }
    job_factory_read_config(navigator->session, read, kAllRecords, 0);
    // Confirmed on the page once the job page saw the job done; without a
    // read the session gets the server's copy, and the note says so.
    variables_set(navigator->session->vars, "job_note", read ? "text_pbx_read" : "text_pbx_copied");
    set_return(navigator, "top");
}

void jxset_read_pbx_user(navigator_object *navigator, int force)
{
    // Decides between read and copy just as jxset_read_pbx does, and shares its mark on the local
    // pool, so the two must be changed together. They differ only in the return page, "@" here and
    // "top" there.
    cfg_pool *local = cfgpool_manager_find(cfg_pools, "local");
    int read = force == 1;
    if (!read && local && !local->loaded && !local->locked) {
        local->locked = 1;
        read = 1;
    }
    job_factory_read_config(navigator->session, read, kAllRecords, 0);
    variables_set(navigator->session->vars, "job_note", read ? "text_pbx_read" : "text_pbx_copied");
    set_return(navigator, "@");
}

void read_part_local(navigator_object *navigator, unsigned mask)
{
    // The second argument is fixed at 1, so a partial read goes to the PBX and never settles for
    // the server's copy. The return variables are left as they are.
    job_factory_read_config(navigator->session, 1, mask, 1);
    variables_set(navigator->session->vars, "job_note", "text_pbx_read");
}

void read_part_remote(navigator_object *navigator, unsigned mask)
{
    cfg_pool *pool = jxset_pool(navigator);
    // Without a pool the number is empty; read_part_clicked comes here only when there is one, and
    // it came from a remote PBX.
    job_factory_read_remote(navigator->session, pool ? cfgp_remote_number(pool) : "", mask, 1);
}

visual_object *read_from_pbx_button(navigator_page *page, visual_registry *registry, const char *label,
                                    unsigned mask)
{
    // The mask is carried in the pointer value, cut to 16 bits; the mask for all records, 65535,
    // just fits. Nothing is allocated, so the button has nothing to free.
    return visual_nav_button_new(
        registry, {.label = label,
                   .target = job_progress_url(page->navigator->session),
                   .click = read_part_clicked,
                   .user_data = reinterpret_cast<void *>(static_cast<std::uintptr_t>(mask & 0xFFFF))});
}

void read_remote_pbx_action(navigator_object *navigator, void *)
{
    if (!is_admin(navigator))
        return;
    const std::string number = typed_remote_number(navigator);
    // Tested before the list or the session is touched, so an empty input, or one without a digit,
    // changes neither.
    if (number.empty()) {
        variables_set(navigator->vars, "forward", "");
        error_log_add(current_error_log, ERROR_LOG_ERROR, text("err_remote_nr"), "", 0);
        return;
    }
    // Remembered before the job has run, so the number moves to the front of the list even if the
    // transfer fails later.
    remote_numbers_add(number.c_str());
    job_factory_read_remote(navigator->session, number.c_str(), kAllRecords, 0);
    set_return(navigator, "top");
}

// ------------------------------------------------------------- writes

void write_local_pbx_action(navigator_object *navigator, void *merge)
{
    // The pointer serves as a flag and is only compared with null; anything else asks for the
    // changed elements alone.
    job_factory_write_config(navigator->session, merge != nullptr);
    // Confirmed on the page once the job page saw the job done.
    variables_set(navigator->session->vars, "job_note", "text_pbx_written");
}

void write_local_pbx_return_action(navigator_object *navigator, void *merge)
{
    write_local_pbx_action(navigator, merge);
    // Only the page is changed; "return" and "return_rebuild" keep the values they had, unlike
    // after set_return.
    variables_set(navigator->session->vars, "return_page", "top");
}

void write_remote_pbx_action(navigator_object *navigator, void *merge)
{
    const std::string number = typed_remote_number(navigator);
    // Follows the same order as the remote read: refuse an empty number first, then remember it,
    // then write the script.
    if (number.empty()) {
        variables_set(navigator->vars, "forward", "");
        error_log_add(current_error_log, ERROR_LOG_ERROR, text("err_remote_nr"), "", 0);
        return;
    }
    remote_numbers_add(number.c_str());
    job_factory_write_remote(navigator->session, number.c_str(), merge != nullptr);
}

void pool_save_action(navigator_object *navigator, void *)
{
    cfg_pool *pool = jxset_pool(navigator);
    // Refused without a message, unlike in is_admin; the click simply does not lead on to the job
    // page.
    if (!pool || !jxset_user_is_admin(navigator)) {
        variables_set(navigator->vars, "forward", "");
        return;
    }
    // A pool that came from a PBX is written with the merge flag set, so only its changed elements
    // are sent.
    if (pool->origin_kind == CFGP_ORIGIN_PBX) {
        job_factory_write_config(navigator->session, 1);
    } else if (pool->origin_kind == CFGP_ORIGIN_FILE) {
        // The origin is the plain name the load or save gave the pool.
        const char *origin = cfgp_origin_name(pool);
        // The name is about to become the target of a file job, so it must still be a plain name
        // inside the file directory; one with a path in it ends here.
        if (!pool_file_name_valid(origin)) {
            variables_set(navigator->vars, "forward", "");
            return;
        }
        job_factory_save_file(navigator->session, origin, 0);
    } else {
        // With any other origin there is no place the pool could be saved back to, so no job is
        // written.
        variables_set(navigator->vars, "forward", "");
        return;
    }
    // Reached only when a script was written; each refusal above returns first and leaves the
    // return page alone.
    remember_return_page(navigator, nullptr);
}

void remember_return_page(navigator_object *navigator, void *)
{
    // Takes the page the click came from, so the job ends where the user was. The second parameter
    // is there to fit the click callback.
    variables_set(navigator->session->vars, "return_page", navigator_current(navigator));
}

void pool_reset_action(navigator_object *navigator, void *)
{
    if (cfg_pool *pool = jxset_pool(navigator))
        cfgp_reset(pool);
}

// ------------------------------------------------------------- remote numbers

void remote_numbers_add(const char *number)
{
    const std::string n = digits_of(number);
    if (n.empty())
        return;
    // The new number leads the list and the old ones follow in their order, without a second copy:
    // adding 34 to "12;34;56" gives "34;12;56". With ten stored, a new number pushes out the last.
    std::vector<std::string> list{n};
    for (const std::string &old : remote_numbers())
        if (old != n && static_cast<int>(list.size()) < kRemoteNumbersMax)
            list.push_back(old);
    store_remote_numbers(list);
}

void remote_numbers_remove(const char *number)
{
    const std::string n = digits_of(number);
    std::vector<std::string> list;
    // Every entry equal to the digits is dropped. Null or a text without digits removes nothing,
    // as remote_numbers yields no empty entries.
    for (const std::string &old : remote_numbers())
        if (old != n)
            list.push_back(old);
    store_remote_numbers(list);
}

void remote_number_clicked(navigator_object *navigator, const char *number)
{
    if (!jxset_user_is_admin(navigator))
        return;
    const std::string n = digits_of(number);
    // The number goes into the pool and not into "remote_nr", because the next page build fills
    // that variable from the pool. A click without digits keeps the number the pool has.
    if (cfg_pool *pool = jxset_pool(navigator); pool && !n.empty())
        cfgp_set_remote_number(pool, n.c_str());
}

visual_object *remote_numbers_table(navigator_page *, visual_registry *registry)
{
    visual_object *table = visual_layout_new(registry, "tabcell", -1, nullptr);
    visual_layout_set_cellpadding(table, 2);
    visual_layout_set_cellspacing(table, 0);
    for (const std::string &number : remote_numbers()) {
        // Entries come from a setting, so they are reduced to digits once more; one with no digit
        // in it gets no row.
        const std::string n = digits_of(number.c_str());
        if (n.empty())
            continue;
        visual_layout_row *row = visual_layout_add_row(table);
        visual_layout_add_cell(
            row, -1, -1, 1, 1, 0,
            visual_text_button_new(registry,
                                   {.label = n.c_str(), .value = n.c_str(), .click = remote_number_chosen}),
            nullptr);
        // The string n ends with this pass of the loop while the delete button is clicked much
        // later, so the button is given a copy of its own.
        visual_object *remove = visual_nav_button_new(registry, {.class_style = nullptr,
                                                                 .kind = 0,
                                                                 .image = "/images/delete_sm_off.gif",
                                                                 .hover_image = "/images/delete_sm_on.gif",
                                                                 .click = remote_number_delete,
                                                                 .user_data = jx_strdup(n.c_str())});
        // Hands the copy over to the button; without this nobody would free it.
        visual_nav_button_own_user_data(remove);
        visual_layout_add_cell(row, -1, -1, 1, 1, 0, remove, nullptr);
    }
    return table;
}

// ------------------------------------------------------------- service code

const char *service_code_get()
{
    // A "-" comes back when no code has been stored, so callers have to tell it from a real one.
    return ini_get("admin:service_code", "-");
}

int service_code_set(const char *typed)
{
    // At most four dial characters; anything else is refused and the old
    // code stays.  The code is never logged.
    std::size_t length = typed ? std::strlen(typed) : 0;
    // strspn counts the leading dial characters, and they must be the whole text: "12#4" gives 4
    // of 4 and passes, "12a" gives 2 of 3 and is refused. Null has length 0 and is turned away
    // before strspn could see it.
    if (length == 0 || length > 4 || std::strspn(typed, "0123456789*#") != length) {
        error_log_add(current_error_log, ERROR_LOG_ERROR, text("err_service_code"), "", 0);
        return 0;
    }
    ini_set("admin:service_code", typed);
    ini_save();
    return 1;
}

// ------------------------------------------------------------- pages

void page_pool_pbx_recv_page(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    remote_nr_from_pool(navigator);
    visual_registry_add(registry, page_line_breaks(registry, 1));
    visual_object *menu = visual_layout_new(registry, nullptr, -100, "menu");
    visual_registry_add(registry, menu);
    // The heading is there to tell the local part from the remote one, so it is left out when
    // there is no remote part.
    if (remote_pbx_mode)
        visual_layout_add_cell(visual_layout_add_row(menu), -1, -1, 1, 1, 0,
                               header(registry, "text_local_pbx"), nullptr);
    visual_object *buttons = visual_layout_new(registry, nullptr, -100, nullptr);
    visual_layout_set_cellspacing(buttons, 5);
    visual_layout_set_cellpadding(buttons, 5);
    visual_layout_add_cell(visual_layout_add_row(menu), -1, -1, 1, 1, 0, buttons, nullptr);
    const std::string job = job_progress_url(navigator->session);
    const char *style = "toolbtn@width:100%;text-align:left";
    char path[4096];
    struct stat info {
    };
    // The quick read is offered only when the local pool file can be found; on a fresh server the
    // full read stands alone.
    if (job_file_path("local.ljxf", path, sizeof path) && ::stat(path, &info) == 0) {
        // The time of the last read since start-up; before one, the file's
        // own time, named as the time the file was saved, as a send
        // writes the file too.
        const cfg_pool *local_pool = cfgpool_manager_find(cfg_pools, "local");
        // A read_time of 0 means no read so far, and then both the time and the word in front of
        // it change together.
        const bool read = local_pool && local_pool->read_time;
        const std::time_t at = read ? local_pool->read_time : info.st_mtime;
        char when[32] = "";
        std::tm local{};
        localtime_r(&at, &local);
        // The fifth of March, seven past two in the afternoon, gives "05.03. 14:07", which fits
        // the buffer with room to spare. The time is the server's local time.
        std::strftime(when, sizeof when, "%d.%m. %H:%M", &local);
        const std::string label = std::string(text("menu_pool_load_from_pbx_quick")) + " (" +
                                  text(read ? "text_last_update" : "text_config_file_saved") + ": " + when +
                                  ")";
        visual_layout_add_cell(visual_layout_add_row(buttons), -1, -1, 1, 1, 0,
                               visual_nav_button_new(registry, {.class_style = style,
                                                                .label = label.c_str(),
                                                                .image = "/images/pbx_recv_big_fast_off.gif",
                                                                .id = "pool_load_quick",
                                                                .target = job.c_str(),
                                                                .click = read_quick}),
                               nullptr);
    }
    visual_layout_add_cell(visual_layout_add_row(buttons), -1, -1, 1, 1, 0,
                           visual_nav_button_new(registry, {.class_style = style,
                                                            .label = text("menu_pool_load_from_pbx_force"),
                                                            .image = "/images/pbx_recv_big_off.gif",
                                                            .id = "pool_load_force",
                                                            .target = job.c_str(),
                                                            .click = read_force}),
                           nullptr);
    if (remote_pbx_mode) {
        visual_registry_add(registry, header(registry, "text_remote_pbx"));
        service_code_block(registry);
        visual_object *remote = visual_layout_new(registry, nullptr, -100, "menu");
        visual_layout_row *row = visual_layout_add_row(remote);
        // Input and button share one row. The button submits what was typed, and
        // read_remote_clicked finds it in "remote_nr".
        visual_layout_add_cell(row, -1, -1, 1, 1, 0, remote_number_input(navigator, registry), nullptr);
        visual_layout_add_cell(
            row, -1, -1, 1, 1, 0,
            visual_nav_button_new(registry, {.class_style = nullptr,
                                             .label = text("menu_pool_load_from_remote_pbx"),
                                             .id = "ok",
                                             .target = job.c_str(),
                                             .click = read_remote_clicked}),
            nullptr);
        visual_registry_add(registry, remote);
        add_to_menu(registry, remote_numbers_table(page, registry));
    }
    focus_and_submit(registry);
}

void page_pool_pbx_send_page(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    remote_nr_from_pool(navigator);
    cfg_pool *pool = jxset_pool(navigator);
    // Only a pool that came from a PBX can be written as changes; one from a file, or a new one,
    // is sent whole. The 1 is a flag in pointer form, tested against null and never followed.
    void *merge = pool && pool->origin_kind == CFGP_ORIGIN_PBX ? reinterpret_cast<void *>(1) : nullptr;
    const std::string job = job_progress_url(navigator->session);
    visual_registry_add(registry, page_line_breaks(registry, 1));
    if (remote_pbx_mode)
        visual_registry_add(registry, header(registry, "text_local_pbx"));
    // Both callbacks end in write_local_pbx_action; in remote mode the wrapper also sets the
    // return page to "top".
    visual_registry_add(registry,
                        visual_nav_button_new(
                            registry, {.class_style = "navbutton",
                                       .kind = 0,
                                       .label = text("menu_pool_save_to_local_pbx"),
                                       .image = "/images/dot.gif",
                                       .id = "pool_load_force",
                                       .target = job.c_str(),
                                       .click = remote_pbx_mode ? write_local_return : write_local_pbx_action,
                                       .user_data = merge}));
    if (remote_pbx_mode) {
        visual_registry_add(registry, header(registry, "text_remote_pbx"));
        service_code_block(registry);
        visual_object *remote = visual_layout_new(registry, nullptr, -100, "menu");
        visual_layout_add_cell(visual_layout_add_row(remote), -1, -1, 1, 1, 0,
                               remote_number_input(navigator, registry), nullptr);
        visual_registry_add(registry, remote);
        visual_registry_add(registry,
                            visual_nav_button_new(registry, {.class_style = "navbutton",
                                                             .kind = 0,
                                                             .label = text("menu_pool_save_to_remote_pbx"),
                                                             .image = "/images/dot.gif",
                                                             .id = "ok",
                                                             .target = job.c_str(),
                                                             .click = write_remote_pbx_action,
                                                             .user_data = merge}));
        // A click on one of these numbers puts it into the pool, and the input above shows it when
        // the page is built again.
        add_to_menu(registry, remote_numbers_table(page, registry));
    }
    focus_and_submit(registry);
}

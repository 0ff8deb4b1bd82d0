/*
 * Builds the action buttons of a database row, ties widgets to single columns of a row and feeds
 * list widgets from a query. db_row_actions picks the buttons from the row's state and from the
 * modes of the handlers in the navigator's manager; a click comes back through the small on_
 * functions, which pass the row on. A column binding moves values between a widget and the row's
 * value set. The list iterator keeps its open query in file-level state between calls, so a walk
 * has to start at counter -1.
 */
#include "server/webfw/visual_extra_db.h"

#include "server/base/hashtab.h"
#include "server/base/key_value_gen.h"
#include "server/base/localizer.h"
#include "server/webdata/db_query.h"
#include "server/webdata/db_value_handler.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_object.h"
#include "server/webfw/visual_text.h"

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
void extra_assert(bool condition, unsigned line)
{
    if (!condition)
        jx_assert_fail("visual_extra_db", line);
}

// The button carries the row as its user data, so the row must still exist when the click is
// handled. The same holds for the four handlers below.
void on_edit(navigator_object *, void *row)
{
    dbvh_row_edit(static_cast<dbvh_row *>(row));
}

void on_delete_confirm(navigator_object *, void *row)
{
    dbvh_row_delete_confirm(static_cast<dbvh_row *>(row));
}

// Serves both the immediate delete and the one that asks first; the question hangs on the button
// as its confirm text, so nothing here depends on it.
void on_delete(navigator_object *, void *row)
{
    dbvh_row_delete(static_cast<dbvh_row *>(row));
}

void on_ok(navigator_object *, void *row)
{
    dbvh_row_confirm(static_cast<dbvh_row *>(row));
}

void on_cancel(navigator_object *, void *row)
{
    dbvh_row_cancel(static_cast<dbvh_row *>(row));
}

// Another handler of the page is in an edit mode.
bool other_editing(db_value_handler_manager *manager, db_value_handler *own)
{
    bool found = false;
    hashtab_iter *iter = hashtab_iter_new(manager);
    while (auto *kvg = static_cast<key_value_gen *>(hashtab_iter_next(iter))) {
        auto *handler = static_cast<db_value_handler *>(kvg->pointer);
        // The row's own handler is skipped because its mode alone does not block the row; the
        // caller weighs that mode together with the row's state.
        if (handler != own && handler->mode != DBVH_MODE_NONE) {
            found = true;
            break;
        }
    }
    // Reached after a break as well, so the iterator is released on both ways out of the loop.
    hashtab_iter_free(iter);
    return found;
}

// What the cells of one action bar have in common. The cells pointer is the single layout row, so
// widgets appear from left to right in the order they are added.
struct bar {
    visual_registry *registry;
    visual_layout_row *cells;
    const char *class_style;
    localizer *loc;
};

void add_cell(bar &b, int align, visual_object *widget)
{
    visual_layout_add_cell(b.cells, -1, -1, 1, 1, align, widget, b.class_style);
}

// The tip is a text key: with a localizer its translation is shown, without one the key itself. A
// null confirm text leaves the button without a question.
void add_button(bar &b, const char *id, const char *off, const char *on, const char *target,
                visual_nav_button_click click, dbvh_row *row, const char *tip, const char *confirm)
{
    visual_object *button = visual_nav_button_new(b.registry, {.class_style = "imgbtn",
                                                               .kind = 0,
                                                               .image = off,
                                                               .hover_image = on,
                                                               .id = id,
                                                               .target = target,
                                                               .click = click,
                                                               .user_data = row});
    visual_nav_button_set_tooltip(button, b.loc ? localize(b.loc, tip) : tip);
    if (confirm)
        visual_nav_button_set_confirm(button, confirm);
    add_cell(b, 2, button);
}
} // namespace

// Returns a layout in every case, so the caller can place the result without a null check.
// options.row and its handler are read at once and must be set.
visual_object *db_row_actions(navigator_page *page, visual_registry *registry,
                              const db_row_actions_options &options)
{
    dbvh_row *row = options.row;
    db_value_handler_manager *manager = vh_manager_of(page->navigator);
    visual_object *layout = visual_layout_new(registry, nullptr, -1, nullptr);
    bar b{registry, visual_layout_add_row(layout), options.class_style, options.loc};
    db_value_handler *handler = row->handler;
    bool row_active = row->state == DBVH_NEW || row->state == DBVH_EDIT || row->state == DBVH_DELETE;
    // Another handler in an edit mode blocks this row even if the row is itself active. Within the
    // same handler only the resting rows are blocked: with row 3 in edit, row 4 gets the
    // placeholder and row 3 keeps ok and cancel.
    if (other_editing(manager, handler) || (handler->mode != DBVH_MODE_NONE && !row_active)) {
        visual_object *pixel = visual_text_new(registry, nullptr, "", 0);
        visual_text_set_image(pixel, "/images/pixel.gif", 16, 40);
        add_cell(b, 0, pixel);
        return layout;
    }
    // The flags are tested one by one, so they add up: 10 is 8 + 2 and gives an edit button
    // followed by an immediate delete. Flags of 0 give a row without cells.
    if (row->state == DBVH_CLEAN || row->state == DBVH_CHANGED) {
        const char *edit_off = options.small_images ? "/images/edit_sm_off.gif" : "/images/edit_off.gif";
        const char *edit_on = options.small_images ? "/images/edit_sm_on.gif" : "/images/edit_on.gif";
        const char *delete_off =
            options.small_images ? "/images/delete_sm_off.gif" : "/images/delete_off.gif";
        const char *delete_on = options.small_images ? "/images/delete_sm_on.gif" : "/images/delete_on.gif";
        if (options.flags & DB_ROW_EDIT)
            add_button(b, nullptr, edit_off, edit_on, nullptr, on_edit, row, "tip_db_edit", nullptr);
        if (options.flags & DB_ROW_DELETE_CONFIRM)
            add_button(b, nullptr, delete_off, delete_on, nullptr, on_delete_confirm, row, "tip_db_delete",
                       nullptr);
        if (options.flags & DB_ROW_DELETE_ASK)
            add_button(b, nullptr, delete_off, delete_on, nullptr, on_delete, row, "tip_db_delete",
                       options.confirm_text);
        if (options.flags & DB_ROW_DELETE)
            add_button(b, nullptr, delete_off, delete_on, nullptr, on_delete, row, "tip_db_delete", nullptr);
        return layout;
    }
    // The question goes in before the buttons, so it stands to the left of ok and cancel.
    if (row->state == DBVH_DELETE)
        add_cell(b, 2,
                 visual_text_new(registry, nullptr, options.confirm_text ? options.confirm_text : "", 0));
    // Any state other than clean or changed ends here. The ok button runs the same handler for
    // saving and for deleting; only the page it leads to differs.
    add_button(b, "ok", "/images/ok_off.gif", "/images/ok_on.gif",
               row->state == DBVH_DELETE ? options.after_delete_target : options.after_ok_target, on_ok, row,
               "tip_db_ok", nullptr);
    add_button(b, "cancel", "/images/cancel_off.gif", "/images/cancel_on.gif", options.after_cancel_target,
               on_cancel, row, "tip_db_cancel", nullptr);
    return layout;
}

db_value_handler_manager *vh_manager_of(navigator_object *navigator)
{
    auto *manager = static_cast<db_value_handler_manager *>(navigator_object_get(navigator, "vhm"));
    if (!manager)
        jx_assert_fail("visual_extra_db", __LINE__);
    return manager;
}

db_value_handler *vh_find(navigator_object *navigator, const char *name)
{
    return dbvh_manager_find(vh_manager_of(navigator), name);
}

// ------------------------------------------------------------ column bindings

db_column_binding *db_column_binding_new(navigator_object *, dbvh_row *row, const char *column, int type,
                                         const char *sql, int mark_changed)
{
    // The row is kept as a plain pointer and must outlive the binding, while column and sql are
    // copied and may be released by the caller.
    extra_assert(row && column, __LINE__);
    auto *binding = static_cast<db_column_binding *>(jx_calloc(sizeof(db_column_binding)));
    binding->row = row;
    binding->column = jx_strdup(column);
    binding->sql = sql ? jx_strdup(sql) : nullptr;
    binding->mark_changed = mark_changed;
    binding->type = type;
    const char *name = row->handler && row->handler->name ? row->handler->name : "";
    // Handler "users", row number 3 and column "name" give "db_users_3_name". A handler without a
    // name leaves that part empty, as in "db__3_name".
    std::snprintf(binding->id, sizeof binding->id, "db_%s_%i_%s", name, row->number, column);
    return binding;
}

// Values are stored as text whatever the type. A null text is stored as an empty string.
void db_column_binding_set(void *user_data, const void *value, int size)
{
    auto *binding = static_cast<db_column_binding *>(user_data);
    extra_assert(size == 4, __LINE__);
    std::string text;
    if (binding->type == DB_BIND_INT)
        text = std::to_string(*static_cast<const int *>(value));
    else if (value) // the text itself, as every value widget passes it
        text = static_cast<const char *>(value);
    // The old value is compared before the store replaces it. The comparison is on text: 7 over
    // "7" is no change, 7 over "07" is one. A column with no value yet counts as different, even
    // when the new text is empty.
    const char *old = variables_get(binding->row->values, binding->column);
    bool differs = !old || text != old;
    variables_set(binding->row->values, binding->column, text.c_str());
    if (binding->mark_changed && differs)
        dbvh_row_mark_changed(binding->row);
}

// For text the caller's slot must already hold a pointer that jx_free accepts, since the old text
// is released first; the new copy then belongs to the caller.
void db_column_binding_get(void *user_data, void *out, int size)
{
    auto *binding = static_cast<db_column_binding *>(user_data);
    extra_assert(size == 4, __LINE__);
    if (binding->type == DB_BIND_INT) {
        *static_cast<int *>(out) = variables_get_int(binding->row->values, binding->column);
        return;
    }
    auto **text = static_cast<char **>(out);
    jx_free(*text);
    *text = jx_strdup(variables_get_or_empty(binding->row->values, binding->column));
}

const char *db_column_binding_id(void *user_data)
{
    return static_cast<db_column_binding *>(user_data)->id;
}

// Releases the copies made at creation and the record, but not the row, which the binding only
// refers to.
void db_column_binding_free(void *user_data)
{
    auto *binding = static_cast<db_column_binding *>(user_data);
    if (!binding)
        return;
    jx_free(binding->column);
    jx_free(binding->sql);
    jx_free(binding);
}

widget_binding db_column_binding_widget(db_column_binding *binding)
{
    widget_binding out{};
    out.free = db_column_binding_free;
    out.set = db_column_binding_set;
    out.get = db_column_binding_get;
    out.id = db_column_binding_id;
    out.user_data = binding;
    return out;
}

namespace
{
// Both values belong to the walk in progress and carry over from one iterator call to the next.
// Starting a second list before the first has ended would close the first one's query.
db_query_object *list_query = nullptr; // the list being iterated
int list_column = -1;

// Returns 0, the iterator's sign for no more entries, so callers can close the query and report
// the end in one statement.
int end_list_query()
{
    db_query_free(list_query);
    list_query = nullptr;
    return 0;
}
} // namespace

// Returns 1 with the entry filled, or 0 at the end. With two rows the counter goes from -1 to 0,
// then to 1, and the call that raises it to 2 closes the query and returns 0. A further call finds
// no query and returns 0 too.
int db_list_iterator(visual_list_entry *entry, void *, void *user_data)
{
    auto *binding = static_cast<db_column_binding *>(user_data);
    if (entry->counter == -1) {
        // A walk dropped halfway leaves its query open; it is closed here before the next one
        // starts.
        end_list_query();
        if (!binding || !binding->sql || !binding->row || !binding->row->handler)
            return 0;
        list_query = db_query_new(binding->row->handler->database);
        // A query that fails looks to the list like one without rows.
        if (!db_query_exec(list_query, binding->sql))
            return end_list_query();
    }
    if (!list_query || entry->counter < -1)
        return 0;
    ++entry->counter;
    if (entry->counter >= db_query_row_count(list_query))
        return end_list_query();
    // The column's position is the same for the whole result, so it is looked up on the first row
    // only.
    if (entry->counter == 0) {
        list_column = db_query_column_index(list_query, binding->column);
        JX_ASSERT(list_column >= 0);
    }
    const char *value = db_query_value(list_query, entry->counter, list_column);
    entry->value = nl_parse_int(value);
    std::string text;
    // With the columns id, name and city and a binding on id, the text is "Ann|Oslo". The
    // separator depends on text collected so far, so empty leading cells leave none behind.
    for (int c = 0; c < db_query_column_count(list_query); ++c) {
        if (c == list_column)
            continue;
        const char *cell = db_query_value(list_query, entry->counter, c);
        if (!text.empty())
            text += "|";
        text += cell ? cell : "(null)";
    }
    // Writes at most 127 characters and the terminator; longer text is cut.
    std::snprintf(entry->text, 128, "%s", text.c_str());
    return 1;
}

// Clearing keeps the group's edit mode, so the builder adds its widgets under the mode already
// set. Without a row builder the group stays empty.
void dbvh_after_action(dbvh_row *row, navigator_object *navigator, visuals_box *group)
{
    JX_ASSERT(row && row->handler && group);
    visuals_box_clear(group);
    if (row->handler->row_builder)
        row->handler->row_builder(row, navigator, group);
}

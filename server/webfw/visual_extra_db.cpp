#include "server/webfw/visual_extra_db.h"

#include "server/base/hashtab.h"
#include "server/base/key_value_gen.h"
#include "server/base/localizer.h"
#include "server/webfw/db_value_handler.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_text.h"

namespace
{
void on_edit(navigator_object *, void *row)
{
    dbvh_row_edit(static_cast<dbvh_row *>(row));
}

void on_delete_confirm(navigator_object *, void *row)
{
    dbvh_row_delete_confirm(static_cast<dbvh_row *>(row));
}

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
        if (handler != own && handler->mode != DBVH_MODE_NONE) {
            found = true;
            break;
        }
    }
    hashtab_iter_free(iter);
    return found;
}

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

void add_button(bar &b, const char *id, const char *off, const char *on, const char *target,
                visual_nav_button_click click, dbvh_row *row, const char *tip, const char *confirm)
{
    visual_object *button =
        visual_nav_button_new(b.registry, "imgbtn", 0, nullptr, off, on, id, target, click, row);
    visual_nav_button_set_tooltip(button, b.loc ? localize(b.loc, tip) : tip);
    if (confirm)
        visual_nav_button_set_confirm(button, confirm);
    add_cell(b, 2, button);
}
} // namespace

visual_object *db_row_actions(navigator_page *page, visual_registry *registry, const char *class_style,
                              int flags, dbvh_row *row, const char *after_delete_target,
                              const char *after_cancel_target, const char *after_ok_target,
                              const char *confirm_text, int small_images, localizer *loc)
{
    db_value_handler_manager *manager = vh_manager_of(page->navigator);
    visual_object *layout = visual_layout_new(registry, nullptr, -1, nullptr);
    bar b{registry, visual_layout_add_row(layout), class_style, loc};
    db_value_handler *handler = row->handler;
    bool row_active = row->state == DBVH_NEW || row->state == DBVH_EDIT || row->state == DBVH_DELETE;
    if (other_editing(manager, handler) || (handler->mode != DBVH_MODE_NONE && !row_active)) {
        visual_object *pixel = visual_text_new(registry, nullptr, "", 0);
        visual_text_set_image(pixel, "/images/pixel.gif", 16, 40);
        add_cell(b, 0, pixel);
        return layout;
    }
    if (row->state == DBVH_CLEAN || row->state == DBVH_CHANGED) {
        const char *edit_off = small_images ? "/images/edit_sm_off.gif" : "/images/edit_off.gif";
        const char *edit_on = small_images ? "/images/edit_sm_on.gif" : "/images/edit_on.gif";
        const char *delete_off = small_images ? "/images/delete_sm_off.gif" : "/images/delete_off.gif";
        const char *delete_on = small_images ? "/images/delete_sm_on.gif" : "/images/delete_on.gif";
        if (flags & DB_ROW_EDIT)
            add_button(b, nullptr, edit_off, edit_on, nullptr, on_edit, row, "tip_db_edit", nullptr);
        if (flags & DB_ROW_DELETE_CONFIRM)
            add_button(b, nullptr, delete_off, delete_on, nullptr, on_delete_confirm, row, "tip_db_delete",
                       nullptr);
        if (flags & DB_ROW_DELETE_ASK)
            add_button(b, nullptr, delete_off, delete_on, nullptr, on_delete, row, "tip_db_delete",
                       confirm_text);
        if (flags & DB_ROW_DELETE)
            add_button(b, nullptr, delete_off, delete_on, nullptr, on_delete, row, "tip_db_delete", nullptr);
        return layout;
    }
    if (row->state == DBVH_DELETE)
        add_cell(b, 2, visual_text_new(registry, nullptr, confirm_text ? confirm_text : "", 0));
    add_button(b, "ok", "/images/ok_off.gif", "/images/ok_on.gif",
               row->state == DBVH_DELETE ? after_delete_target : after_ok_target, on_ok, row, "tip_db_ok",
               nullptr);
    add_button(b, "cancel", "/images/cancel_off.gif", "/images/cancel_on.gif", after_cancel_target, on_cancel,
               row, "tip_db_cancel", nullptr);
    return layout;
}

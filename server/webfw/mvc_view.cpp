#include "server/webfw/mvc_view.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "server/base/s_variant.h"
#include "server/base/variables.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/webfw/html_object.h"
#include "server/webfw/mvc_extra.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

mvc_view_class mvc_view_class_record;
mvc_view_class mvc_table_view_class_record;
mvc_delegate_class mvc_delegate_class_record;
meta_table mvc_view_meta;
meta_table mvc_table_view_meta;

namespace
{

const mvc_view_class *view_class_of(const visual_object *view)
{
    return reinterpret_cast<const mvc_view_class *>(view->base.base.class_rec);
}

mvc_view *view_of(visual_object *widget)
{
    JX_ASSERT(widget && c_object_is_a(&widget->base.base, &mvc_view_class_record.base.base));
    return reinterpret_cast<mvc_view *>(widget);
}

mvc_table_view_private *priv(visual_object *widget)
{
    return mvc_table_view_of(widget)->p;
}

std::string pager_variable(const visual_object *view)
{
    return std::string("mvct_pager_") + view->id;
}

variables *navigator_vars(const visual_object *widget)
{
    navigator_object *navigator = visual_object_navigator(widget);
    return navigator ? navigator->vars : nullptr;
}

bool paging(const mvc_table_view_private *p)
{
    return p->rows_per_page > 0;
}

bool hidden(const mvc_table_view_private *p, int column)
{
    char key[16];
    std::snprintf(key, sizeof key, "%i", column);
    return variables_get(p->hidden_columns, key) != nullptr;
}

// The text of a header answer, or none when the model has none.
std::string *header_text(mvc_model *model, int orientation, int section)
{
    s_variant *value = mvc_model_header_data(model, orientation, section, MVC_ROLE_HEADER);
    if (!value)
        return nullptr;
    char *text = s_variant_to_string(value, nullptr, 0);
    auto *out = new std::string(text);
    jx_free(text);
    s_variant_free(value);
    return out;
}

void set_pager_page(visual_object *view, int page)
{
    if (variables *vars = navigator_vars(view))
        variables_set_int(vars, pager_variable(view).c_str(), page);
}

// --------------------------------------------------------- table view

// Pager entries: one per page, text the page number from 1, value the page
// index from 0.
int pager_entries(visual_list_entry *e, void *argument, void *)
{
    auto *view = static_cast<visual_object *>(argument);
    mvc_table_view_private *p = priv(view);
    mvc_model *model = view_of(view)->model;
    int rows = model ? mvc_model_row_count(model) : 0;
    int pages = !paging(p) || rows <= 0 ? 0 : (rows - 1) / p->rows_per_page + 1;
    if (e->counter == -2) {
        if (e->value < 0 || e->value >= pages)
            return 0;
    } else {
        if (e->counter + 1 >= pages)
            return 0;
        e->value = ++e->counter;
    }
    std::snprintf(e->text, sizeof e->text, "%i", e->value + 1);
    return 1;
}

void slot_goto_page(void *receiver, void *, void *argument)
{
    auto *view = static_cast<visual_object *>(receiver);
    mvc_table_view_private *p = priv(view);
    if (!paging(p))
        return;
    int first = static_cast<int>(reinterpret_cast<std::intptr_t>(argument)) * p->rows_per_page;
    if (first == p->first_row)
        return;
    p->first_row = first;
    visual_object_update(view);
}

void table_view_reset(void *receiver, void *, void *)
{
    auto *view = static_cast<visual_object *>(receiver);
    mvc_table_view_private *p = priv(view);
    if (paging(p)) {
        p->first_row = 0;
        set_pager_page(view, 0);
    }
    visual_object_update(view);
}

void table_view_update(visual_object *view)
{
    mvc_table_view *t = mvc_table_view_of(view);
    mvc_model *model = t->view.model;
    if ((t->flags & MVC_NEW_BUTTON) && t->p->new_button && model)
        visual_object_set_visible(t->p->new_button, mvc_model_can_insert(model));
    mvc_table_view_rebuild(view);
    visual_object_mark_changed(view);
}

void table_view_update_editor(void *receiver, void *, void *argument)
{
    auto *view = static_cast<visual_object *>(receiver);
    auto *index = static_cast<const mvc_index *>(argument);
    if (!index)
        return;
    char id[128];
    std::snprintf(id, sizeof id, "%s_%i_%i", view->id, index->row, index->column);
    // The cell of the last rebuild: containers of older tables wait for
    // the purge under the same id.
    visual_object *cell = nullptr;
    for (visual_object *widget : visual_registry_find_all(view->registry, id))
        if (!(widget->flags & VO_DELETED))
            cell = widget;
    if (!cell)
        return;
    visual_container_remove(cell, nullptr);
    mvc_delegate *delegate = view_of(view)->delegate;
    if (visual_object *editor =
            delegate ? mvc_delegate_create_editor(delegate, view->registry, index) : nullptr)
        visual_container_add(cell, editor);
    visual_object_update(cell);
}

void table_view_remove(visual_object *view)
{
    mvc_table_view_private *p = priv(view);
    if (p->table)
        visual_object_remove(p->table);
    // The view's own controls go with it: a removed view takes no clicks.
    if (p->pager)
        visual_object_remove(p->pager);
    if (p->new_button && p->own_button)
        visual_object_remove(p->new_button);
    visual_object_mark_deleted(view);
}

void table_view_destroy(c_object *object)
{
    auto *view = reinterpret_cast<mvc_table_view *>(object);
    if (view->p) {
        variables_free(view->p->hidden_columns);
        delete view->p;
        view->p = nullptr;
    }
    visual_object_destroy(object);
}

html_object *table_view_render(visual_object *view)
{
    mvc_table_view *t = mvc_table_view_of(view);
    mvc_table_view_private *p = t->p;
    bool print = visual_object_print_mode(view) != 0;
    html_object *div = html_new("div", "@text-align:left", nullptr, HTML_ALWAYS_END);
    if (!print && paging(p) && p->pager)
        html_append_child(div, visual_object_render(p->pager));
    if (p->table)
        html_append_child(div, visual_object_render(p->table));
    if (!print && (t->flags & MVC_NEW_BUTTON) && p->new_button && !p->new_button->list_owner)
        html_append_child(div, visual_object_render(p->new_button));
    return div;
}

// Settings that change the table take effect at once once a model is set.
void refresh(visual_object *view)
{
    if (view_of(view)->model)
        visual_object_update(view);
}

// ------------------------------------------------------------ delegate

visual_object *delegate_create_editor(mvc_delegate *, visual_registry *registry, const mvc_index *index)
{
    if (!index || !index->model)
        return nullptr;
    s_variant *value = mvc_model_data(index->model, index, MVC_ROLE_VALUE);
    visual_object *editor = nullptr;
    if (s_variant_cstring(value)) {
        mvc_binding *binding =
            mvc_binding_new(index->model, index->row, index->column, MVC_TEXT, nullptr, nullptr);
        editor = visual_input_new(
            registry, {.binding = {mvc_binding_free, mvc_binding_set, mvc_binding_get, nullptr, binding},
                       .size = -1,
                       .maxlength = 32});
    }
    s_variant_free(value);
    return editor;
}

visual_object *delegate_create_disabled_editor(mvc_delegate *delegate, visual_registry *registry,
                                               const mvc_index *index)
{
    visual_object *editor = mvc_delegate_create_editor(delegate, registry, index);
    if (editor)
        visual_object_set_enabled(editor, 0);
    return editor;
}

void delegate_destroy(c_object *object)
{
    c_object_destroy(object);
}

} // namespace

// ------------------------------------------------------------------ views

void mvc_view_class_init()
{
    if (mvc_view_class_record.base.base.instance_size != 0)
        return;
    visual_object_class_init();
    mvc_view_class_record.base = visual_object_class_record;
    mvc_view_class_record.base.base.instance_size = sizeof(mvc_view);
    mvc_view_class_record.base.base.parent = &visual_object_class_record.base;
    mvc_view_class_record.reset = nullptr;
    mvc_view_class_record.update_editor = nullptr;
    static const meta_entry own[] = {
        {"reset", nullptr, offsetof(mvc_view_class, reset)},
        {"update_editor", nullptr, offsetof(mvc_view_class, update_editor)},
    };
    meta_table_build(&mvc_view_meta, &visual_object_meta, own, 2);
}

void mvc_table_view_class_init()
{
    if (mvc_table_view_class_record.base.base.instance_size != 0)
        return;
    mvc_view_class_init();
    mvc_table_view_class_record = mvc_view_class_record;
    mvc_view_class &c = mvc_table_view_class_record;
    c.base.base.instance_size = sizeof(mvc_table_view);
    c.base.base.parent = &mvc_view_class_record.base.base;
    c.base.base.destroy = table_view_destroy;
    c.base.update = table_view_update;
    c.base.remove = table_view_remove;
    c.reset = table_view_reset;
    c.update_editor = table_view_update_editor;
    static const meta_entry own[] = {{"goto_page", slot_goto_page, 0}};
    meta_table_build(&mvc_table_view_meta, &mvc_view_meta, own, 1);
}

void mvc_view_set_model(visual_object *view, mvc_model *model)
{
    mvc_view *v = view_of(view);
    if (v->model)
        s_object_disconnect(&v->model->base, nullptr, &view->base, nullptr);
    v->model = model;
    if (model) {
        s_object_connect(&model->base, "model_reset", &view->base, "reset");
        s_object_connect(&model->base, "rows_inserted", &view->base, "update");
        s_object_connect(&model->base, "rows_removed", &view->base, "update");
    }
    mvc_view_reset(view);
}

mvc_model *mvc_view_model(visual_object *view)
{
    return view_of(view)->model;
}

void mvc_view_set_delegate(visual_object *view, mvc_delegate *delegate)
{
    view_of(view)->delegate = delegate;
}

void mvc_view_reset(visual_object *view)
{
    view_of(view);
    JX_ASSERT(view_class_of(view)->reset);
    view_class_of(view)->reset(view, nullptr, nullptr);
}

void mvc_view_update_editor(visual_object *view, const mvc_index *index)
{
    view_of(view);
    JX_ASSERT(view_class_of(view)->update_editor);
    view_class_of(view)->update_editor(view, nullptr, const_cast<mvc_index *>(index));
}

// ------------------------------------------------------------- table view

mvc_table_view *mvc_table_view_of(visual_object *view)
{
    JX_ASSERT(view && c_object_is_a(&view->base.base, &mvc_table_view_class_record.base.base));
    return reinterpret_cast<mvc_table_view *>(view);
}

visual_object *mvc_table_view_new(visual_registry *registry)
{
    mvc_table_view_class_init();
    auto *t = static_cast<mvc_table_view *>(jx_calloc(sizeof(mvc_table_view)));
    visual_object *view = &t->view.base;
    visual_object_init(view, nullptr, registry, nullptr, nullptr, nullptr, table_view_render);
    view->base.base.class_rec = &mvc_table_view_class_record.base.base;
    view->base.meta = &mvc_table_view_meta;
    visual_object_set_ajax(view, 1);
    t->flags = MVC_COLUMN_HEADER | MVC_NEW_BUTTON | MVC_REMOVE_BUTTONS;
    t->p = new mvc_table_view_private{};
    mvc_table_view_private *p = t->p;
    p->hidden_columns = variables_new();
    p->remove_image = "/images/delete_sm_off.gif";
    p->remove_class = "pushbtn";
    p->rows_per_page = -1;
    p->new_button = visual_nav_button_new(
        registry, {.class_style = "pushbtn@text-align:left", .image = "/images/new_off.gif"});
    p->own_button = 1;
    visual_object_set_ajax(p->new_button, 1);
    if (navigator_object *navigator = registry->navigator) {
        std::string variable = pager_variable(view);
        // The binding's id names the list: the variable's name is unique.
        navigator_var_binding *binding =
            navigator_var_binding_new(navigator, variable.c_str(), variable.c_str(), 1, 0);
        p->pager = visual_list_new_box(
            registry, {.binding = {navigator_var_binding_free, navigator_var_binding_set,
                                   navigator_var_binding_get, navigator_var_binding_id, binding},
                       .iterator = pager_entries,
                       .argument = view,
                       .selected_class = "bingosel@width:1.5em;text-align:center",
                       .unselected_class = "bingounsel@width:1.5em;text-align:center"});
        visual_object_set_ajax(p->pager, 1);
        s_object_connect(&p->pager->base, "selected", &view->base, "goto_page");
    }
    return view;
}

visual_object *mvc_table_view_new_button(visual_object *view)
{
    return priv(view)->new_button;
}

void mvc_table_view_set_new_button(visual_object *view, visual_object *button)
{
    mvc_table_view_private *p = priv(view);
    if (p->new_button == button)
        return;
    if (p->new_button && p->own_button)
        visual_object_remove(p->new_button);
    p->new_button = button;
    p->own_button = 0;
    refresh(view);
}

void mvc_table_view_hide_column(visual_object *view, int column)
{
    char key[16];
    std::snprintf(key, sizeof key, "%i", column);
    variables_set(priv(view)->hidden_columns, key, "1");
    refresh(view);
}

void mvc_table_view_show_column(visual_object *view, int column)
{
    char key[16];
    std::snprintf(key, sizeof key, "%i", column);
    variables_remove(priv(view)->hidden_columns, key);
    refresh(view);
}

void mvc_table_view_set_remove_class(visual_object *view, const char *class_style)
{
    priv(view)->remove_class = class_style;
    refresh(view);
}

void mvc_table_view_set_remove_image(visual_object *view, const char *image)
{
    priv(view)->remove_image = image;
    refresh(view);
}

void mvc_table_view_set_page_rows(visual_object *view, int rows)
{
    mvc_table_view_private *p = priv(view);
    p->rows_per_page = rows > 0 ? rows : -1;
    p->first_row = 0;
    refresh(view);
}

visual_object *mvc_table_view_table(visual_object *view)
{
    return priv(view)->table;
}

visual_object *mvc_table_view_pager(visual_object *view)
{
    return priv(view)->pager;
}

int mvc_table_view_first_row(visual_object *view)
{
    return priv(view)->first_row;
}

void mvc_table_view_rebuild(visual_object *view)
{
    mvc_table_view *t = mvc_table_view_of(view);
    mvc_table_view_private *p = t->p;
    visual_registry *registry = view->registry;
    mvc_model *model = t->view.model;
    mvc_delegate *delegate = t->view.delegate;
    bool print = registry->print_mode != 0;
    int columns = model ? mvc_model_column_count(model) : 0;
    int rows = model ? mvc_model_row_count(model) : 0;

    if (p->table)
        visual_object_remove(p->table);
    p->table = visual_table_new(registry, view->class_style, nullptr, -1);
    visual_object_set_ajax(p->table, 1);
    visual_object *table = p->table;

    // Rows removed behind the shown page: show the last page there is.
    if (paging(p) && p->first_row >= rows && p->first_row > 0) {
        int page = rows > 0 ? (rows - 1) / p->rows_per_page : 0;
        p->first_row = page * p->rows_per_page;
        set_pager_page(view, page);
    }
    bool removable = !print && (t->flags & MVC_REMOVE_BUTTONS);

    if (t->flags & MVC_COLUMN_HEADER) {
        if (t->flags & MVC_ROW_HEADER)
            visual_table_add_header_text(table, "", nullptr, 1, 255);
        for (int column = 0; column < columns; ++column) {
            if (hidden(p, column))
                continue;
            if (std::string *text = header_text(model, MVC_COLUMN_HEADERS, column)) {
                visual_table_add_header_text(table, text->c_str(), nullptr, 1, 255);
                delete text;
            }
        }
        if (removable)
            visual_table_add_header_text(table, "", nullptr, 1, 255);
    }

    int added = 0;
    for (int row = p->first_row; row < rows; ++row) {
        if (!print && paging(p) && added >= p->rows_per_page)
            break;
        ++added;
        visual_table_row *line = visual_table_add_row(table, nullptr);
        if (t->flags & MVC_ROW_HEADER) {
            if (std::string *text = header_text(model, MVC_ROW_HEADERS, row)) {
                visual_table_add_cell(line, visual_text_new(registry, nullptr, text->c_str(), 0),
                                      "vistableheaderv", -1, 2, 1, 1);
                delete text;
            }
        }
        for (int column = 0; column < columns; ++column) {
            if (hidden(p, column))
                continue;
            mvc_index index;
            if (!mvc_model_index(model, &index, row, column))
                continue;
            char id[128];
            std::snprintf(id, sizeof id, "%s_%i_%i", view->id, row, column);
            visual_object *cell = visual_container_new(registry, nullptr, id);
            visual_object_set_ajax(cell, 1);
            if (visual_object *editor =
                    delegate ? mvc_delegate_create_editor(delegate, registry, &index) : nullptr)
                visual_container_add(cell, editor);
            visual_table_add_cell(line, cell, "tabcell", -1, 2, 1, 1);
        }
        if (removable && mvc_model_can_remove(model, row)) {
            visual_object *button = visual_nav_button_new(
                registry, {.class_style = p->remove_class,
                           .image = p->remove_image,
                           .user_data = reinterpret_cast<void *>(static_cast<std::intptr_t>(row))});
            visual_object_set_ajax(button, 1);
            s_object_connect(&button->base, "clicked", &model->base, "remove_row");
            visual_table_add_cell(line, button, "tabcell", -1, 2, 1, 1);
        }
    }
    // The table's own page comes from a navigator variable named by its
    // automatic id, which a table of an earlier page may have left behind;
    // the view pages itself, so its table starts at its first row, and the
    // variable goes (every rebuild takes a new id).
    visual_object_post(table, "j0");
    if (variables *vars = navigator_vars(table))
        variables_remove(vars, (std::string("vtab_p_") + table->id).c_str());
}

// --------------------------------------------------------------- delegate

void mvc_delegate_class_init()
{
    if (mvc_delegate_class_record.base.instance_size != 0)
        return;
    mvc_delegate_class_record.base = c_object_class;
    mvc_delegate_class_record.base.instance_size = sizeof(mvc_delegate);
    mvc_delegate_class_record.base.parent = &c_object_class;
    mvc_delegate_class_record.base.destroy = delegate_destroy;
    mvc_delegate_class_record.create_editor = delegate_create_editor;
    mvc_delegate_class_record.create_disabled_editor = delegate_create_disabled_editor;
}

mvc_delegate *mvc_delegate_init(mvc_delegate *delegate, c_object *parent)
{
    JX_ASSERT(delegate);
    mvc_delegate_class_init();
    c_object_init(&delegate->base, parent);
    delegate->base.class_rec = &mvc_delegate_class_record.base;
    return delegate;
}

mvc_delegate *mvc_delegate_new(c_object *parent)
{
    return mvc_delegate_init(static_cast<mvc_delegate *>(jx_calloc(sizeof(mvc_delegate))), parent);
}

mvc_delegate *mvc_delegate_of_view(visual_object *view, mvc_delegate_class *record,
                                   mvc_delegate_editor_function create)
{
    JX_ASSERT(view && record);
    if (record->base.instance_size == 0) {
        mvc_delegate_class_init();
        *record = mvc_delegate_class_record;
        record->base.parent = &mvc_delegate_class_record.base;
        record->create_editor = create;
    }
    mvc_delegate *delegate = mvc_delegate_new(&view->base.base);
    delegate->base.class_rec = &record->base;
    return delegate;
}

visual_object *mvc_delegate_create_editor(mvc_delegate *delegate, visual_registry *registry,
                                          const mvc_index *index)
{
    JX_ASSERT(delegate);
    auto *c = reinterpret_cast<const mvc_delegate_class *>(delegate->base.class_rec);
    return c->create_editor ? c->create_editor(delegate, registry, index) : nullptr;
}

visual_object *mvc_delegate_create_disabled_editor(mvc_delegate *delegate, visual_registry *registry,
                                                   const mvc_index *index)
{
    JX_ASSERT(delegate);
    auto *c = reinterpret_cast<const mvc_delegate_class *>(delegate->base.class_rec);
    return c->create_disabled_editor ? c->create_disabled_editor(delegate, registry, index) : nullptr;
}

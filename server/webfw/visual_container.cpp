/*
 * Groups widgets in two ways: a container draws its children one after another, and a layout
 * places them in the cells of a table. Both are visual objects with their own class record, copied
 * from the base class on first use and then given their own hooks. Operations such as remove,
 * render and copy walk the children and pass the call on. Neither frees its child widgets; the
 * list_owner mark keeps a widget from being placed in two groups at once.
 */
#include "server/webfw/visual_container.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/base/variables.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_registry.h"

// Both records stay unfilled until the first container or layout is made; an instance_size of 0
// marks that state.
visual_container_class visual_container_class_record;
visual_object_class visual_layout_class_record;

namespace
{

// Container ids are process-wide; the counter wraps instead of overflowing.
unsigned container_counter = 0;

// The class pointer refers to the first member of a visual_container_class, which is what makes
// the cast valid. It must not be used on a widget with a plain visual_object_class, such as a
// layout, which has no refill hook.
const visual_container_class *container_class(const visual_object *widget)
{
    return reinterpret_cast<const visual_container_class *>(widget->base.base.class_rec);
}

// Update hook of the container class: the children are refilled first, so that the redraw
// requested afterwards shows the new ones.
void container_update(visual_object *container)
{
    visual_container_refill(container);
    visual_object_mark_changed(container);
}

// Removes the children before the container itself is marked deleted.
void container_remove_op(visual_object *container)
{
    for (visual_object *child : visual_container_children(container)->children)
        visual_object_remove(child);
    visual_object_mark_deleted(container);
}

// Default refill for containers with a fixed set of children; it lets visual_container_refill call
// the hook without a null check.
void container_refill_none(visual_object *) {}

// A legend, even an empty one, selects a fieldset; otherwise a class style gives a div, and with
// neither the children are put out without an element around them.
html_object *container_render(visual_object *container)
{
    visual_container_data *data = visual_container_children(container);
    html_object *root;
    if (data->legend)
        root = html_fieldset(container->class_style, *data->legend ? data->legend : nullptr);
    else if (container->class_style)
        root = html_new("div", container->class_style, nullptr, HTML_ALWAYS_END);
    else
        root = html_new(nullptr, nullptr, nullptr, HTML_NO_END);
    for (visual_object *child : data->children)
        html_append_child(root, visual_object_render(child));
    return root;
}

// Pairs the children by position, not by id, and stops at the shorter list; surplus children on
// either side are left alone.
int container_copy(visual_object *destination, visual_object *source, int force)
{
    auto &a = visual_container_children(destination)->children;
    auto &b = visual_container_children(source)->children;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        visual_object_copy_from(a[i], b[i], force);
    return 1;
}

// Frees the legend and the child list, but not the children. With private_data cleared, a second
// call does nothing.
void container_destroy(visual_object *container)
{
    auto *data = static_cast<visual_container_data *>(container->private_data);
    if (!data)
        return;
    // The children belong to the registry, which may have freed them already.
    jx_free(data->legend);
    delete data;
    container->private_data = nullptr;
}

// ---- layout ---------------------------------------------------------------

visual_layout_record *layout_of(visual_object *layout)
{
    // The class record serves as the type mark, so a widget of another class fails the assertion
    // before its private data is misread.
    JX_ASSERT(layout && layout->base.base.class_rec == &visual_layout_class_record.base &&
              layout->private_data);
    return static_cast<visual_layout_record *>(layout->private_data);
}

void layout_remove_op(visual_object *layout)
{
    for (visual_layout_row *row : layout_of(layout)->rows)
        for (visual_layout_cell &cell : row->cells)
            if (cell.widget)
                visual_object_remove(cell.widget);
    visual_object_mark_deleted(layout);
}

// Draws the rows as one table, inside a div if an alignment is set. The hidden field named after
// the layout brings back what layout_post stores; print output leaves it out.
html_object *layout_render(visual_object *layout)
{
    visual_layout_record *data = layout_of(layout);
    html_object *wrapper;
    if (data->align) {
        wrapper = html_new("div", nullptr, nullptr, HTML_WITH_END);
        html_set_attr(wrapper, "align", data->align);
    } else {
        wrapper = html_new(nullptr, nullptr, nullptr, HTML_NO_END);
    }
    if (!layout->registry->print_mode)
        html_append_child(wrapper, html_hidden_input(layout->id, ""));
    // Rows without cells are dropped, so the row numbers below count drawn rows and leave no gaps.
    // The widest row sets the number of columns.
    std::vector<visual_layout_row *> rows;
    int columns = 0;
    for (visual_layout_row *row : data->rows) {
        if (row->span_sum == 0)
            continue;
        rows.push_back(row);
        columns = std::max(columns, row->span_sum);
    }
    if (rows.empty())
        return wrapper;
    html_object *table = html_table_new(layout->class_style, static_cast<int>(rows.size()), columns);
    html_table_set_nowrap(table, data->nowrap);
    // A width of -100 stands for the full width and -1 for no width attribute; other values are
    // written as they are.
    if (data->width == -100)
        html_set_attr(table, "width", "100%");
    else if (data->width != -1)
        html_set_attr_int(table, "width", data->width);
    html_set_attr(table, "border", "0");
    html_set_attr_int(table, "cellspacing", data->cellspacing);
    html_set_attr_int(table, "cellpadding", data->cellpadding);
    bool disabled = !(layout->flags & VO_ENABLED);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        int column = 0;
        for (visual_layout_cell &cell : rows[r]->cells) {
            if (!cell.widget) {
                html_table_set_cell(table, nullptr, static_cast<int>(r), column, cell.width, cell.height,
                                    cell.colspan, cell.rowspan, 2, nullptr);
            } else {
                // Passes a disabled state down at each render. It works one way: drawing an
                // enabled layout does not enable its widgets again.
                if (disabled)
                    visual_object_set_enabled(cell.widget, 0);
                html_table_set_cell(table, cell.class_style, static_cast<int>(r), column, cell.width,
                                    cell.height, cell.colspan, cell.rowspan, cell.align,
                                    visual_object_render(cell.widget));
            }
            // Cells are placed by the columns they cover: colspans of 2 and 1 start at columns 0
            // and 2 and add up to a span_sum of 3.
            column += cell.colspan;
        }
    }
    html_append_child(wrapper, table);
    return wrapper;
}

// Keeps the posted text as a navigator variable under the layout's id. An empty text, which is
// what the hidden field starts with, leaves the variable as it was.
void layout_post(visual_object *layout, const char *text)
{
    navigator_object *navigator = visual_object_navigator(layout);
    if (navigator && text && *text)
        variables_set(navigator->vars, layout->id, text);
}

// Pairs cells by row and column and stops at the shorter side in both directions.
int layout_copy(visual_object *destination, visual_object *source, int force)
{
    auto &a = layout_of(destination)->rows;
    auto &b = layout_of(source)->rows;
    for (std::size_t r = 0; r < a.size() && r < b.size(); ++r)
        for (std::size_t c = 0; c < a[r]->cells.size() && c < b[r]->cells.size(); ++c)
            visual_object_copy_from(a[r]->cells[c].widget, b[r]->cells[c].widget, force);
    return 1;
}

// Frees the rows and the class style copies made by visual_layout_add_cell; the widgets in the
// cells are left alone.
void layout_destroy(visual_object *layout)
{
    auto *data = static_cast<visual_layout_record *>(layout->private_data);
    if (!data)
        return;
    for (visual_layout_row *row : data->rows) {
        for (visual_layout_cell &cell : row->cells)
            jx_free(cell.class_style);
        delete row;
    }
    delete data;
    layout->private_data = nullptr;
}

void layout_class_init()
{
    // The size copied from the base class doubles as the mark that the record is filled, so later
    // calls return here.
    if (visual_layout_class_record.base.instance_size != 0)
        return;
    visual_object_class_init();
    // The copy overwrites the whole record, so the parent and the remove hook have to be set after
    // it.
    visual_layout_class_record = visual_object_class_record;
    visual_layout_class_record.base.parent = &visual_object_class_record.base;
    visual_layout_class_record.remove = layout_remove_op;
}

} // namespace

// Fills the container class once: base class first, then the copy, then the hooks that differ. A
// derived container class can copy this record and replace refill.
void visual_container_class_init()
{
    if (visual_container_class_record.base.base.instance_size != 0)
        return;
    visual_object_class_init();
    visual_container_class_record.base = visual_object_class_record;
    visual_container_class_record.base.base.parent = &visual_object_class_record.base;
    visual_container_class_record.base.update = container_update;
    visual_container_class_record.base.remove = container_remove_op;
    visual_container_class_record.refill = container_refill_none;
}

visual_object *visual_container_new(visual_registry *registry, const char *class_style, const char *id)
{
    auto *widget = static_cast<visual_object *>(jx_calloc(sizeof(visual_object)));
    return visual_container_init(widget, registry, class_style, id);
}

// Turns allocated widget memory into a container, so a derived kind can pass in its own. A given
// id is cut to 63 characters; without one, ids such as "cont_0" and "cont_1" come from the
// counter.
visual_object *visual_container_init(visual_object *widget, visual_registry *registry,
                                     const char *class_style, const char *id)
{
    char own_id[64];
    if (id) {
        std::snprintf(own_id, sizeof own_id, "%s", id);
    } else {
        std::snprintf(own_id, sizeof own_id, "cont_%u", container_counter);
        container_counter = container_counter == 0x7fffffffu ? 0 : container_counter + 1;
    }
    visual_object_init(widget, own_id, registry, class_style, nullptr, nullptr, container_render);
    visual_container_class_init();
    // The class record must be filled before a widget points to it, hence the init call just
    // above.
    widget->base.base.class_rec = &visual_container_class_record.base.base;
    widget->copy = container_copy;
    widget->destroy = container_destroy;
    widget->private_data = new visual_container_data{{}, nullptr};
    return widget;
}

// Gives access to the child list and legend. The assertion compares the render function, so a
// widget that replaces container_render can no longer use this or the functions built on it.
visual_container_data *visual_container_children(visual_object *container)
{
    JX_ASSERT(container && container->private_data && container->render == container_render);
    return static_cast<visual_container_data *>(container->private_data);
}

// The child must not belong to another group yet. A disabled container disables the child on
// entry, while an enabled one leaves the child's state as it is.
void visual_container_add(visual_object *container, visual_object *child)
{
    visual_container_data *data = visual_container_children(container);
    JX_ASSERT(child && !child->list_owner);
    child->list_owner = container;
    if (!(container->flags & VO_ENABLED))
        visual_object_set_enabled(child, 0);
    data->children.push_back(child);
}

// Removes the children with this id, or all of them when id is null.
void visual_container_remove(visual_object *container, const char *id)
{
    visual_container_data *data = visual_container_children(container);
    std::vector<visual_object *> kept;
    std::vector<visual_object *> removed;
    for (visual_object *child : data->children)
        (id && std::strcmp(child->id, id) != 0 ? kept : removed).push_back(child);
    // The list is replaced and the owner cleared before visual_object_remove runs, so a removed
    // child is no longer reachable from the container at that point.
    data->children.swap(kept);
    for (visual_object *child : removed) {
        child->list_owner = nullptr;
        visual_object_remove(child);
    }
}

// Keeps a copy of the text. A null legend is stored as an empty one, which still turns the
// container into a fieldset, only without a caption.
void visual_container_set_legend(visual_object *container, const char *legend)
{
    visual_container_data *data = visual_container_children(container);
    jx_free(data->legend);
    data->legend = jx_strdup(legend ? legend : "");
}

void visual_container_refill(visual_object *container)
{
    JX_ASSERT(container);
    container_class(container)->refill(container);
}

// Unlike a container, a layout makes up no id of its own. The width follows the special values
// that layout_render knows, -100 and -1.
visual_object *visual_layout_new(visual_registry *registry, const char *class_style, int width,
                                 const char *id)
{
    auto *widget = static_cast<visual_object *>(jx_calloc(sizeof(visual_object)));
    visual_object_init(widget, id, registry, class_style, nullptr, layout_post, layout_render);
    layout_class_init();
    widget->base.base.class_rec = &visual_layout_class_record.base;
    widget->copy = layout_copy;
    widget->destroy = layout_destroy;
    auto *data = new visual_layout_record;
    data->width = width;
    widget->private_data = data;
    return widget;
}

// The layout owns the returned row and deletes it in layout_destroy. It is not drawn until it has
// a cell.
visual_layout_row *visual_layout_add_row(visual_object *layout)
{
    auto *row = new visual_layout_row;
    layout_of(layout)->rows.push_back(row);
    return row;
}

// Adds a cell at the end of the row; a null widget makes an empty spacer cell. The widget's owner
// becomes the row, not the layout, and the class style is copied.
int visual_layout_add_cell(visual_layout_row *row, int width, int height, int colspan, int rowspan, int align,
                           visual_object *widget, const char *class_style)
{
    JX_ASSERT(row && colspan >= 1 && colspan <= 255 && rowspan >= 1 && rowspan <= 255);
    if (widget) {
        JX_ASSERT(!widget->list_owner);
        widget->list_owner = row;
    }
    row->cells.push_back(
        {widget, class_style ? jx_strdup(class_style) : nullptr, width, height, colspan, rowspan, align});
    // layout_render relies on this sum to skip empty rows and to size the table, so it must grow
    // with each cell added.
    row->span_sum += colspan;
    return 1;
}

// Returns the live list, not a copy; it is valid until the layout is destroyed. Code that changes
// cells through it must keep span_sum in step.
std::vector<visual_layout_row *> *visual_layout_data(visual_object *layout)
{
    return &layout_of(layout)->rows;
}

void visual_layout_set_cellpadding(visual_object *layout, int value)
{
    layout_of(layout)->cellpadding = value;
}

void visual_layout_set_cellspacing(visual_object *layout, int value)
{
    layout_of(layout)->cellspacing = value;
}

// Keeps the pointer without copying it, so the text must outlive the layout; null draws the table
// without the surrounding div.
void visual_layout_set_align(visual_object *layout, const char *align)
{
    layout_of(layout)->align = align;
}

void visual_layout_set_nowrap(visual_object *layout, int mode)
{
    layout_of(layout)->nowrap = mode;
}

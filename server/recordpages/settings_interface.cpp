// The PBX interface page and the device-server page of the settings
// application.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/base/net_tools.h"
#include "server/base/variables.h"
#include "server/link/job_factory.h"
#include "server/platform/jx_mem.h"
#include "server/recordpages/settings_fields.h"
#include "server/recordpages/settings_pages.h"
#include "server/records/ethbridge_list.h"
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

// Draws the page that selects the link to the PBX and the page that keeps and searches for device
// servers. interface_choices gathers the selectable links from fixed entries, the stored server
// list and the link in use, and mode_button turns each mode of a link into a button that carries
// the full link text. A click on it, or a changed speed or flow control seen by
// settings_interface_posted, ends in apply_interface, which creates the switch jobs and sets
// device:interface. Adding or deleting a device server loads the list, changes it and saves it
// within the one click.
const char *text(const char *key)
{
    return settings_text(key);
}

// One row of the interface page. An empty driver means that the link does not offer that mode.
// name is shown as it stands, while info is a text key that is looked up when the row is drawn.
struct interface_choice {
    std::string active_driver, active_parameter;
    std::string passive_driver, passive_parameter;
    std::string name, info;
    // Non-zero lets the page show the link's own fields, such as speed, below the row while it is
    // the current one.
    int link_settings;
    bool in_use = false; // the link set in jxsock.ini that no other entry offers
};

// Builds the form kept in device:interface, such as "serial,p,/dev/ttyS0": driver, a for active or
// p for passive, then the parameter. is_current and mode_button compare whole texts, so a change
// of this form would leave links stored earlier unmatched.
std::string link_text(const std::string &driver, const char *mode, const std::string &parameter)
{
    return driver + "," + mode + "," + parameter;
}

// Matches in either mode, so the row is marked whichever mode is in use; mode_button decides which
// of the two buttons is. The tests for an empty driver keep a mode that is not offered from
// matching.
bool is_current(const interface_choice &c)
{
    if (c.in_use)
        return true;
    const std::string current = ini_get("device:interface", "serial,p,/dev/ttyS0");
    return (!c.active_driver.empty() && current == link_text(c.active_driver, "a", c.active_parameter)) ||
           (!c.passive_driver.empty() && current == link_text(c.passive_driver, "p", c.passive_parameter));
}

// The order of the entries is the order of the rows on the page. The list is built anew on each
// call, so a changed server list or link setting shows with the next page build.
std::vector<interface_choice> interface_choices()
{
    std::vector<interface_choice> choices;
    // A serial device offers both modes, and its path serves as parameter and as displayed name.
    auto serial = [&](const std::string &device) {
        choices.push_back({"serial", device, "serial", device, device, "dev_info_serial", 1});
    };
    for (int n = 0; n < 4; ++n)
        serial("/dev/ttyS" + std::to_string(n));
    serial("/dev/ttyUSB0");
    serial("/dev/pbx");
    // Offers the passive mode only. In remote_pbx_mode the page draws the MSN field itself below
    // the table, so this row gives up its link settings and the field does not appear twice.
    choices.push_back(
        {"", "", "capi_b", "9997", text("dev_name_capi_b"), "dev_info_capi_b", remote_pbx_mode ? 0 : 1});
    choices.push_back({"capi_x31", "5", "capi_x31", "5", text("dev_name_capi_x31"), "dev_info_capi_x31", 0});
    if (std::atoi(ini_get("device:en_ethbridge", "0")) != 0) {
        ethbridge_list list;
        ethbridge_list_load(&list);
        for (const ethbridge_entry &e : list.entries) {
            char name[256];
            // The translated text is the format string: its placeholders must be strings and take
            // the name first, then the address. A longer result is cut to 255 characters.
            std::snprintf(name, sizeof name, text("dev_name_ethbridge"), e.name.c_str(), e.address.c_str());
            const std::string parameter = e.address + "/" + std::to_string(e.port);
            choices.push_back(
                {"ethbridge", parameter, "ethbridge", parameter, name, "dev_info_ethbridge", 1});
        }
    }
    // A link set in jxsock.ini by hand (a device server that is not in the
    // list, or with the list switched off) is still the one in use: shown
    // first and marked, so that the page never looks as if nothing were set.
    const std::string current = ini_get("device:interface", "serial,p,/dev/ttyS0");
    bool offered = false;
    // Must run before the extra entry is added, since that one counts as current without a
    // comparison.
    for (const interface_choice &c : choices)
        offered = offered || is_current(c);
    if (!offered && !current.empty()) {
        interface_choice c{"", "", "", "", current, "dev_info_in_use", 1, true};
        const std::size_t first = current.find(',');
        const std::size_t second = first == std::string::npos ? first : current.find(',', first + 1);
        // Takes apart only a driver, a single mode letter and a parameter: in
        // "serial,p,/dev/ttyS0" the commas stand at 6 and 8, and 8 is 6 + 2. Any other text keeps
        // its drivers empty, so the row appears with its buttons disabled.
        if (second == first + 2 && (current[first + 1] == 'a' || current[first + 1] == 'p')) {
            c.active_driver = c.passive_driver = current.substr(0, first);
            // Both modes receive the same driver and parameter, which lets the page switch a link
            // set by hand between active and passive. Everything after the second comma belongs to
            // the parameter, further commas included.
            c.active_parameter = c.passive_parameter = current.substr(second + 1);
        }
        choices.insert(choices.begin(), c);
    }
    return choices;
}

// Writes the job that re-creates the link with the link text and
// stores it; the job page runs the job and returns to the page.
void apply_interface(navigator_object *navigator, const char *device_spec)
{
    session_object *session = navigator->session;
    // The jobs are created first because num_jobs needs their count. Both job variables are then
    // replaced together, so that no value of an earlier run is left beside a new one.
    const int count = job_factory_switch_device(session, 0, "local", device_spec);
    variables_set_int(session->vars, "job_nr", -1);
    variables_set_int(session->vars, "num_jobs", count);
    // Changes the table in memory without setting g_unsaved, so settings_fields_save does not
    // write the file on account of this value; that is left to the settings application's own
    // write after the request.
    ini_set("device:interface", device_spec);
    variables_set(session->vars, "return_page", navigator_current(navigator));
}

// Builds the button for one mode of a link. The user data is the complete link text, so the click
// handler needs no second look at the list of choices.
visual_object *mode_button(visual_registry *registry, navigator_object *navigator, const interface_choice &c,
                           bool active)
{
    const std::string &driver = active ? c.active_driver : c.passive_driver;
    const std::string s =
        link_text(driver, active ? "a" : "p", active ? c.active_parameter : c.passive_parameter);
    // Compares the whole text including the mode letter, so of a row's two buttons only the one
    // for the mode in use is shown as selected.
    const bool current = s == ini_get("device:interface", "serial,p,/dev/ttyS0");
    const std::string target = job_progress_url(navigator->session);
    visual_object *button =
        visual_nav_button_new(registry, {.class_style = driver.empty() ? "navbutton@color:gray"
                                                        : current      ? "bingosel"
                                                                       : "navbutton",
                                         .kind = 0,
                                         .label = text(active ? "mode_a" : "mode_p"),
                                         .target = target.c_str(),
                                         .click = driver.empty() ? nullptr : settings_apply_interface,
                                         .user_data = driver.empty() ? nullptr : jx_strdup(s.c_str())});
    visual_nav_button_set_tooltip(button, text(active ? "tip_active" : "tip_passive"));
    // A mode without a driver has neither click handler nor user data and is disabled. Otherwise
    // the button takes ownership of the copied link text, which has to outlive this function
    // because the click arrives with a later request.
    if (driver.empty())
        visual_object_set_enabled(button, 0);
    else
        visual_nav_button_own_user_data(button);
    return button;
}

// Gives the table cells of both pages the same defaults; only link_settings asks for a wider span.
void cell(visual_table_row *row, visual_object *widget, const char *class_style = "tabcell", int colspan = 1)
{
    visual_table_add_cell(row, widget, class_style, -1, 2, colspan, 1);
}

// Adds one row with an inner table of the fields that fit the link in use. It reads the stored
// link and not a choice, so the page must call it right after the current row for the fields to
// appear beneath the link they belong to.
void link_settings(visual_registry *registry, visual_object *table)
{
    const std::string current = ini_get("device:interface", "serial,p,/dev/ttyS0");
    visual_object *inner = visual_table_new(registry, "text", nullptr, 0);
    // Searches the whole link text for part of a driver name, so "capi_b" matches as well.
    if (current.find("capi") != std::string::npos) {
        visual_table_row *row = visual_table_add_row(inner, nullptr);
        cell(row, visual_text_new(registry, "firstcol", text("text_msn"), 0));
        cell(row, settings_field_input(registry, 1, 12, 12, "0123456789*#"));
    }
    // A device server link has a speed too but no flow control, so it shares this row and not the
    // next one.
    if (current.find("serial") != std::string::npos || current.find("ethbridge") != std::string::npos) {
        visual_table_row *row = visual_table_add_row(inner, nullptr);
        cell(row, visual_text_new(registry, "firstcol", text("text_serial_speed"), 0));
        visual_object *speed = visual_list_new(
            registry, {.binding = {nullptr, settings_save_field, settings_load_field, settings_field_id,
                                   settings_field(registry->navigator, 22)},
                       .iterator = serial_speed_iterator});
        // The link has to be created again for a new speed to take effect, so the choice is posted
        // at once. settings_interface_posted recognises it by the id cfg_22.
        visual_object_set_flag(speed, VO_SUBMIT_ON_CHANGE, 1);
        cell(row, speed);
    }
    if (current.find("serial") != std::string::npos) {
        visual_table_row *row = visual_table_add_row(inner, nullptr);
        cell(row, visual_text_new(registry, "firstcol", text("text_flow_ctl"), 0));
        visual_object *flow = visual_bool_new(
            registry, {.binding = {nullptr, settings_save_field, settings_load_field, settings_field_id,
                                   settings_field(registry->navigator, 32)}});
        visual_object_set_flag(flow, VO_SUBMIT_ON_CHANGE, 1);
        // The question is attached only while flow control is stored as off, so switching it on
        // asks and switching it off does not.
        if (std::strcmp(ini_get("device:flow_ctl", "0"), "0") == 0)
            visual_bool_set_confirm(flow, text("text_flow_ctl_cf"));
        cell(row, flow);
    }
    // The page's rows have three cells: name, modes and info. The inner table spans the first two.
    cell(visual_table_add_row(table, nullptr), inner, "tabcell", 2);
}

} // namespace

void settings_apply_interface(navigator_object *navigator, void *device_spec)
{
    // Only link texts the page offered reach here: the button owns its copy.
    if (device_spec)
        apply_interface(navigator, static_cast<const char *>(device_spec));
}

// Stores what the request changed and, for the two serial settings, has the same link created
// again. The save comes first, so the new values are written before the jobs are made.
void settings_interface_posted(navigator_page *page)
{
    settings_fields_save();
    navigator_object *navigator = page->navigator;
    const char *clicked = variables_get(navigator->vars, "clicked");
    // Fields 22 and 32 are speed and flow control. Other posted fields, such as the MSN, need no
    // new link and end here, as does a request without a clicked widget.
    if (!clicked || (std::strcmp(clicked, "cfg_22") != 0 && std::strcmp(clicked, "cfg_32") != 0))
        return;
    // The std::string copy stays intact while apply_interface sets the same key.
    const std::string current = ini_get("device:interface", "serial,p,/dev/ttyS0");
    apply_interface(navigator, current.c_str());
    // A mode button leads to the job page through its own target; a changed field has none, so the
    // request is forwarded there.
    variables_set(navigator->vars, "forward", job_progress_url(navigator->session));
}

// Draws one row per choice with its name, mode buttons and info text. The fields of the current
// link follow directly below its row.
void settings_page_interface(navigator_page *page, visual_registry *registry)
{
    visual_object *right = settings_page_start(page, registry);
    navigator_object *navigator = page->navigator;
    visual_object *table = visual_table_new(registry, "text", nullptr, 0);
    // Looks at the first character only. When it is 1, active buttons are left out altogether
    // instead of being shown disabled.
    const bool passive_only = ini_get("variant:onlypassive", "0")[0] == '1';
    for (const interface_choice &c : interface_choices()) {
        const bool current = is_current(c);
        visual_table_row *row = visual_table_add_row(table, nullptr);
        cell(row, visual_text_new(registry, current ? "textb" : "text", c.name.c_str(), 0));
        visual_object *modes = visual_layout_new(registry, nullptr, -1, nullptr);
        visual_layout_row *mrow = visual_layout_add_row(modes);
        if (!passive_only) {
            visual_object *a = mode_button(registry, navigator, c, true);
            // The cell style marks the whole current row, while the button's own style singles out
            // the mode in use.
            visual_layout_add_cell(mrow, -1, -1, 1, 1, 0, a, current ? "bingosel" : "bingounsel");
        }
        visual_object *p = mode_button(registry, navigator, c, false);
        visual_layout_add_cell(mrow, -1, -1, 1, 1, 0, p, current ? "bingosel" : "bingounsel");
        cell(row, modes);
        cell(row, visual_text_new(registry, "text", text(c.info.c_str()), 0));
        // link_settings works from the stored link, so calling it for another row would show
        // fields that do not belong to that row.
        if (current && c.link_settings)
            link_settings(registry, table);
    }
    visual_container_add(right, table);
    // Here the MSN field is shown whichever link is current, outside the table of choices.
    if (remote_pbx_mode) {
        visual_container_add(right, page_line_breaks(registry, 1));
        visual_object *msn = visual_table_new(registry, "text", nullptr, 0);
        visual_table_row *row = visual_table_add_row(msn, nullptr);
        cell(row, visual_text_new(registry, "firstcol", text("text_msn"), 0));
        cell(row, settings_field_input(registry, 1, 12, 12, "0123456789*#"));
        visual_container_add(right, msn);
    }
    // The same switch makes interface_choices offer the stored device servers, so the search
    // button and those rows appear together.
    if (std::atoi(ini_get("device:en_ethbridge", "0")) != 0)
        visual_container_add(right, visual_nav_button_new(registry, {.class_style = "navbutton",
                                                                     .kind = 0,
                                                                     .label = text("ethbridge_search"),
                                                                     .image = "/images/search_off.gif",
                                                                     .hover_image = "/images/search_on.gif",
                                                                     .id = "ethbridge_search",
                                                                     .target = "page_ethbridge_search"}));
}

// ------------------------------------------------------ device servers

namespace
{

// The variables behind the three entry fields under the server list. The page, the add click and
// the delete click spell the same names out, so a renamed one must change in all these places.
const char *const kNewVars[] = {"ethbridge_new_name", "ethbridge_new_ip", "ethbridge_new_port"};

// Sets the variables to empty text, so the next build of the page shows blank entry fields.
void empty_new_vars(navigator_object *navigator)
{
    for (const char *name : kNewVars)
        variables_set(navigator->vars, name, "");
}

// Binds an input directly to a navigator variable, so the typed text is there for
// ethbridge_add_click without passing through a settings field.
visual_object *var_input(visual_registry *registry, navigator_object *navigator, const char *name, int size,
                         int maxlength)
{
    navigator_var_binding *binding = navigator_var_binding_new(navigator, name, name, 0, 0);
    widget_binding b = navigator_var_binding_of(binding);
    return visual_input_new(registry, {.binding = b, .size = size, .maxlength = maxlength});
}

} // namespace

// Starts the search on one network; addresses is the text the page built for that network's
// button. The button's target already leads to the progress page, so only the way back is set
// here.
void ethbridge_search_click(navigator_object *navigator, void *addresses)
{
    empty_new_vars(navigator);
    job_factory_device_search(navigator->session, static_cast<const char *>(addresses));
    variables_set(navigator->session->vars, "return_page", navigator_current(navigator));
}

// Removes one server from the stored list and puts its values into the entry fields, where they
// can be corrected and added again.
void ethbridge_delete_click(navigator_object *navigator, void *position)
{
    ethbridge_list list;
    ethbridge_list_load(&list);
    // The position travels in the pointer value itself. Entry 0 therefore arrives as a null
    // pointer, which is a valid position and must not be treated as missing data.
    const int index = static_cast<int>(reinterpret_cast<long>(position));
    // The entry belongs to the list, so its values are copied out before the removal below changes
    // that list.
    if (const ethbridge_entry *e = ethbridge_list_nth(&list, index)) {
        variables_set(navigator->vars, "ethbridge_new_name", e->name.c_str());
        variables_set(navigator->vars, "ethbridge_new_ip", e->address.c_str());
        variables_set_int(navigator->vars, "ethbridge_new_port", e->port);
    }
    ethbridge_list_remove_nth(&list, index);
    ethbridge_list_save(&list);
}

void ethbridge_add_click(navigator_object *navigator, void *)
{
    const char *name = variables_get_or_empty(navigator->vars, "ethbridge_new_name");
    const char *address = variables_get_or_empty(navigator->vars, "ethbridge_new_ip");
    // Without an address nothing is added, yet the entry fields are emptied all the same. Name and
    // port may be blank; atoi turns a blank port into 0.
    if (*address) {
        ethbridge_list list;
        ethbridge_list_load(&list);
        ethbridge_list_add(&list, name, address,
                           std::atoi(variables_get_or_empty(navigator->vars, "ethbridge_new_port")));
        ethbridge_list_save(&list);
    }
    // Comes last because name and address were read from the very variables that are emptied here.
    empty_new_vars(navigator);
}

// Draws two tables: the stored device servers with a delete button each and an entry row at the
// end, then one search button for each network interface of the server machine.
void settings_page_ethbridge_search(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    ethbridge_list list;
    ethbridge_list_load(&list);
    visual_registry_add(registry, visual_text_new(registry, "textb", text("ethbridge_list"), 1));
    visual_object *table = visual_table_new(registry, "text", nullptr, 0);
    for (const char *key : {"ethbridge_name", "ethbridge_ip", "ethbridge_port"})
        visual_table_add_header_text(table, text(key), nullptr, 1, -1);
    visual_table_add_header_text(table, "", nullptr, 1, -1);
    // Counts along with the list, so the first entry is 0. The number makes the button id unique,
    // as in eb_del_0, and tells the delete click which entry of the newly loaded list is meant.
    long position = 0;
    for (const ethbridge_entry &e : list.entries) {
        visual_table_row *row = visual_table_add_row(table, nullptr);
        cell(row, visual_text_new(registry, "tabcell", e.name.c_str(), 0));
        cell(row, visual_text_new(registry, "tabcell", e.address.c_str(), 0));
        cell(row, visual_text_new(registry, "tabcell", std::to_string(e.port).c_str(), 0));
        char id[32];
        std::snprintf(id, sizeof id, "eb_del_%li", position);
        cell(row, visual_nav_button_new(registry, {.class_style = "imgbtn",
                                                   .kind = 0,
                                                   .image = "/images/delete_off.gif",
                                                   .hover_image = "/images/delete_on.gif",
                                                   .id = id,
                                                   .click = ethbridge_delete_click,
                                                   .user_data = reinterpret_cast<void *>(position)}));
        ++position;
    }
    // The entry row for a new server. Its inputs show the navigator variables, so after a delete
    // they hold the removed entry's values.
    visual_table_row *row = visual_table_add_row(table, nullptr);
    cell(row, var_input(registry, navigator, "ethbridge_new_name", 20, 32));
    cell(row, var_input(registry, navigator, "ethbridge_new_ip", 27, 27));
    cell(row, var_input(registry, navigator, "ethbridge_new_port", 10, 10));
    cell(row, visual_nav_button_new(registry, {.class_style = "imgbtn",
                                               .kind = 0,
                                               .image = "/images/new_off.gif",
                                               .hover_image = "/images/new_on.gif",
                                               .id = "eb_add",
                                               .click = ethbridge_add_click}));
    visual_registry_add(registry, table);

    visual_registry_add(registry, visual_text_new(registry, "textb", text("ethbridge_interfaces"), 1));
    visual_object *search = visual_table_new(registry, "text", nullptr, 0);
    visual_table_add_header_text(search, text("text_search_ethbridge"), nullptr, 1, -1);
    const std::string target = job_progress_url(navigator->session);
    // The list belongs to this function and is freed after the loop, so nothing kept by a widget
    // may point into it.
    net_interface *interfaces = net_interface_list(0);
    for (net_interface *n = interfaces; n; n = n->next) {
        const unsigned char *a = n->address, *m = n->netmask;
        char label[200], argument[64];
        std::snprintf(label, sizeof label, "%d.%d.%d.%d (%s)", a[0], a[1], a[2], a[3], n->name);
        // Builds the interface address and its broadcast address, joined by a slash. Each byte of
        // the second has the bits outside the netmask set: byte 17 with mask 240 gives 17 | 15 =
        // 31, and with mask 255 it stays 17.
        std::snprintf(argument, sizeof argument, "%d.%d.%d.%d/%d.%d.%d.%d", a[0], a[1], a[2], a[3],
                      a[0] | (~m[0] & 0xFF), a[1] | (~m[1] & 0xFF), a[2] | (~m[2] & 0xFF),
                      a[3] | (~m[3] & 0xFF));
        visual_object *button = visual_nav_button_new(registry, {.class_style = "navbutton",
                                                                 .kind = 0,
                                                                 .label = label,
                                                                 .image = "/images/search_off.gif",
                                                                 .hover_image = "/images/search_on.gif",
                                                                 .target = target.c_str(),
                                                                 .click = ethbridge_search_click,
                                                                 .user_data = jx_strdup(argument)});
        // argument is a local buffer, so the button carries a jx_strdup copy and takes ownership
        // of it here.
        visual_nav_button_own_user_data(button);
        cell(visual_table_add_row(search, nullptr), button);
    }
    net_interface_list_free(interfaces);
    visual_registry_add(registry, search);
    visual_registry_add(registry, page_line_breaks(registry, 1));
    visual_registry_add(registry, visual_nav_button_new(registry, {.class_style = "navbutton",
                                                                   .kind = 0,
                                                                   .label = text("ethbridge_back"),
                                                                   .image = "/images/dot.gif",
                                                                   .id = "eb_back",
                                                                   .target = "<"}));
}

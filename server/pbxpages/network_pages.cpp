/*
 * Builds the LAN, WAN and SIP pages from one shared frame: the frame asks for a slot table, and
 * the table calls the page's block builder for each slot whose module has the wanted function. A
 * block reads a few stored settings to decide which rows to show, then creates widgets bound to
 * the element group of that slot. Posted values pass through an optional filter and a setter that
 * either stores them or reports an input error and leaves the old value in place. Because the rows
 * depend on stored values, switches that change the layout submit the page at once. After a post
 * of the SIP page the line tables derived from the accounts have to be recomputed.
 */
#include "server/pbxpages/network_pages.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_lan.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/pbxpages/jxset_pages.h"
#include "server/platform/jx_mem.h"
#include "server/webfw/html_object.h"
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

using namespace editor_kit;

namespace
{

// The module ids whose blocks differ from the rest. Any other id that passes the function test
// takes the general branch of the blocks below.
constexpr int LAN_MODULE = 176;
constexpr int HYBRID_MODULE = 2736;
constexpr int SIP_MODULE = 60736;

// The providers' gateways and STUN servers offered in the account rows;
// any other host may be typed instead.
const char *const kGatewayPresets[] = {"sip.voipnet.example",  "sip.callfree.example", "voip.telcom.example",
                                       "sip.netphone.example", "sip.linea.example",    "sip.dial.example",
                                       "sip.talkline.example", "sip.onevoice.example", nullptr};
const char *const kStunPresets[] = {"stun.voipnet.example",
                                    "stun.callfree.example",
                                    "stun.telcom.example",
                                    "stun.netphone.example",
                                    "stun.linea.example",
                                    "stun.dial.example",
                                    nullptr};

// Each slot owns one element group, so the same setting number in two slots never collides. The
// block builders check that the result does not exceed 255 before they use it.
int group_of(int position)
{
    return CFG_LAN_FIRST_GROUP + position;
}

// The value byte of a LAN-module element (after its kind byte), 0 when
// the element is missing or holds no value.
int setting_value(cfg_pool *pool, int group, int setting, int index = 0)
{
    // The length test matters: an element of one byte has a kind but no value, and reading byte 1
    // would go past its end.
    const cfg_data *e = cfgp_find(pool, group, setting, index);
    return e && e->dl >= 2 ? cfgdata_bytes(e)[1] : 0;
}

// Whether a write-only setting holds a text.
bool secret_stored(cfg_pool *pool, int group, int setting, int index)
{
    // Looks only at the first character, so a stored but empty text counts as not set. The answer
    // is a plain yes or no, which lets the page report on a password without passing it on.
    const cfg_data *e = cfgp_find(pool, group, setting, index);
    return e && e->dl >= 2 && cfgdata_bytes(e)[1] != 0;
}

// Gives 0 for a position outside the slot array, which matches none of the module ids above, so
// callers can compare without a range check of their own.
int module_of(cfg_pool *pool, int position)
{
    return position >= 0 && position < PBX_SLOTS ? slot_module_ids(pool)[position] : 0;
}

// ---------------------------------------------------------------- checked setters

void refuse(const char *key, const void *value)
{
    // Reports the input under the given text key. A setter that calls this returns without
    // writing, so the pool keeps its previous value. A null value is shown as an empty text.
    input_error(key, value ? static_cast<const char *>(value) : "");
}

// The setter for fields whose content needs no check, and the default of lan_input.
void lan_set(void *binding, const void *value, int size)
{
    lan_setting_set(binding, value, size);
}

// Empty text is refused too, because the address parser wants at least one digit. An address field
// can therefore be changed but not cleared. The inputs that use this setter run ip_address_filter
// on their text, which puts it into the plain four-part form.
void lan_ip_set(void *binding, const void *value, int size)
{
    if (!network_ip_valid(static_cast<const char *>(value)))
        return refuse("text_ip_refused", value);
    lan_setting_set(binding, value, size);
}

// Used where a name is as good as an address. Unlike lan_ip_set it accepts empty text, which
// clears the gateway, DNS or STUN entry.
void lan_host_set(void *binding, const void *value, int size)
{
    if (!network_host_valid(static_cast<const char *>(value)))
        return refuse("text_host_refused", value);
    lan_setting_set(binding, value, size);
}

// For the numbers of SIP accounts, which may carry a leading plus and be up to 60 characters long.
// The provider numbers of the dial-in block have a narrower rule in isp_number_set.
void lan_number_set(void *binding, const void *value, int size)
{
    if (!network_number_valid(static_cast<const char *>(value)))
        return refuse("text_number_refused", value);
    lan_setting_set(binding, value, size);
}

// A key of 7 characters is refused and one of 8 is stored, the shortest passphrase WPA allows. The
// error is raised with a null value on purpose, so that the rejected key does not show up in the
// message.
void wpa_key_set(void *binding, const void *value, int size)
{
    // The filter has kept letters and digits only.
    if (!value || std::strlen(static_cast<const char *>(value)) < 8)
        return refuse("text_wpa_key_refused", nullptr);
    lan_setting_set(binding, value, size);
}

// The unchecked counterpart of lan_set for the dial-in provider's settings, which go through the
// typed accessors.
void isp_set(void *binding, const void *value, int size)
{
    typed_setting_set(binding, value, size);
}

// Empty or missing text skips the check and is stored, so the number can be removed. Otherwise up
// to 24 digits, stars and hashes are allowed; a plus sign is not.
void isp_number_set(void *binding, const void *value, int size)
{
    const char *text = static_cast<const char *>(value);
    if (text && *text && !text_fits(text, "0123456789*#", 24))
        return refuse("text_number_refused", value);
    typed_setting_set(binding, value, size);
}

// ---------------------------------------------------------------- widgets

key_param_binding *setting(cfg_pool *pool, int group, int sub, int index, int part = 0)
{
    // Shortens the binding's constructor to the parts that vary here. The result belongs to
    // whoever receives it: pass it to a widget together with key_param_binding_free, or free it
    // yourself as secret_input does for print.
    return new_key_param_binding(pool, group, sub, index, part, 0, 0);
}

// A text field on one LAN-module setting. Passing null as the setter makes a field for display
// only, which the caller then also marks read-only. With ajax set, the field is handled by itself
// instead of waiting for the whole form.
visual_object *lan_input(visual_registry *registry, cfg_pool *pool, int group, int sub, int index, int size,
                         int maxlength, widget_binding_setter set = lan_set, const char *allowed = nullptr,
                         bool ajax = false, const char *class_style = "inputelement")
{
    visual_object *w = visual_input_new(
        registry, {.class_style = class_style,
                   .binding = {key_param_binding_free, set, lan_setting_get, key_param_binding_field_name,
                               setting(pool, group, sub, index)},
                   .size = size,
                   .maxlength = maxlength,
                   .allowed = allowed});
    if (ajax)
        visual_object_set_ajax(w, 1);
    return w;
}

// The value stored for a ticked box is a parameter because modules disagree about it: the DHCP
// server is switched on by 1 on one module and by 2 on the others. Set submit when other rows
// depend on the box, so that the page is rebuilt at once.
visual_object *lan_check(visual_registry *registry, cfg_pool *pool, int group, int sub, int on, bool submit,
                         const char *class_style = nullptr)
{
    visual_object *w =
        visual_bool_new(registry, {.class_style = class_style,
                                   .binding = {key_param_binding_free, lan_set, lan_setting_get,
                                               key_param_binding_field_name, setting(pool, group, sub, 0)},
                                   .on_value = on});
    if (submit)
        visual_object_set_flag(w, VO_SUBMIT_ON_CHANGE, 1);
    return w;
}

// A new localized option list argument; the list owns it.
void *option_arg(const char *prefix, int first, int last)
{
    // Allocated on the heap because the list still needs it after this function has returned. The
    // options run from first to last inclusive, each with the prefix and its number as text key.
    // Wrap the list in owning(), or nobody frees the argument.
    auto *a = static_cast<visual_list_localized_arg *>(jx_calloc(sizeof(visual_list_localized_arg)));
    *a = {prefix, first, last, nullptr, setup_texts()};
    return a;
}

// Makes the list free its iterator argument and returns the same list, so the call can be wrapped
// around the constructor. Use it only with an argument from option_arg, never with static data or
// a packed number.
visual_object *owning(visual_object *list)
{
    visual_list_own_iterator_arg(list);
    return list;
}

// A write-only field: the input renders empty; a mark tells that a value
// is stored.  Print shows neither the value nor the field.
// The "set" mark stands beside the field, or under it where a row of
// fields has no room to spare.
visual_object *secret_input(visual_registry *registry, cfg_pool *pool, key_param_binding *binding,
                            widget_binding_setter set, widget_binding_getter get, int size, int maxlength,
                            visual_input_filter filter, bool ajax, const char *class_style = "inputelement",
                            bool mark_below = false)
{
    visual_object *box =
        visual_container_new(registry, mark_below ? nullptr : "@white-space:nowrap", nullptr);
    // Read before the branch below, because in print mode the binding is freed there and its
    // group, setting and index would be gone.
    const bool stored = secret_stored(pool, binding->ogrp, binding->ugrp, binding->index);
    if (registry->print_mode) {
        // No widget is made for print, so nobody else would release the binding.
        key_param_binding_free(binding);
    } else {
        visual_object *w = visual_input_new(
            registry, {.class_style = class_style,
                       .binding = {key_param_binding_free, set, get, key_param_binding_field_name, binding},
                       .size = size,
                       .maxlength = maxlength});
        // Password mode hides what is typed. Together with the mark below it lets an administrator
        // see that a value exists without seeing the value.
        visual_input_set_password(w);
        if (filter)
            visual_input_set_filter(w, filter);
        if (ajax)
            visual_object_set_ajax(w, 1);
        visual_container_add(box, w);
    }
    // The mark is added in print as well, where it is all that remains of the field.
    if (stored)
        visual_container_add(box, visual_text_new(registry, mark_below ? "textb@display:block" : "textb",
                                                  text("text_secret_set"), 0));
    return box;
}

void line_break(visual_object *content, visual_registry *registry)
{
    visual_container_add(content, visual_generic_new(registry, nullptr, html_new("br", nullptr, nullptr, 0)));
}

// A labelled row of a fieldset table; the widget's cell spans columns cells.
visual_table_row *labelled(visual_object *table, const char *key, visual_object *widget,
                           const char *label_class = "optiontext", const char *cell_class = nullptr,
                           int columns = 1)
{
    // A null key gives an empty label and keeps the columns aligned. The row is returned so that a
    // caller can append further cells, as the WLAN row does with the SSID.
    visual_table_row *row = visual_table_add_row(table, nullptr);
    visual_table_add_text_cell(row, key ? text(key) : "", label_class);
    visual_table_add_cell(row, widget, cell_class, -1, 0, columns, 1);
    return row;
}

// Adds the framed group to the content and returns the inner table, which is where rows go. It is
// already part of the page, so the caller must not add it a second time.
visual_object *fieldset(visual_registry *registry, visual_object *content, const char *legend)
{
    visual_object *table = nullptr;
    visual_container_add(content, page_fieldset_table(registry, nullptr, text(legend), &table));
    return table;
}

// ---------------------------------------------------------------- WAN blocks

visual_object *isp_dialin_block(visual_registry *registry, cfg_pool *pool, int position)
{
    // The WAN settings of a module that dials in over ISDN. Two tables, the provider's data and
    // the extension number, are nested in rows of their own inside one frame, so their column
    // widths do not affect each other.
    const int g = group_of(position);
    visual_object *table = nullptr;
    visual_object *box = page_fieldset_table(registry, nullptr, text("cfg_og_lan_isp"), &table);
    visual_object *providers = visual_table_new(registry, nullptr, nullptr, 0);
    for (const char *key : {"cfg_lan_isp_number", "cfg_lan_isp_name", "cfg_lan_isp_pwd", "cfg_lan_isp_active",
                            "cfg_lan_isp_cb", "cfg_lan_isp_to"})
        visual_table_add_header_text(providers, text(key), "tabcell", 1, 0);
    visual_table_add_header_text(providers, "", "tabcell", 1, 0);
    visual_table_row *row = visual_table_add_row(providers, nullptr);
    // The dial-in fields share everything but setting number, size, setter and character set. They
    // read through typed_setting_get, which has to stay paired with the isp setters.
    auto isp_input = [&](int sub, int size, int maxlength, widget_binding_setter set, const char *allowed) {
        return visual_input_new(registry,
                                {.binding = {key_param_binding_free, set, typed_setting_get,
                                             key_param_binding_field_name, setting(pool, g, sub, 0)},
                                 .size = size,
                                 .maxlength = maxlength,
                                 .allowed = allowed});
    };
    // The cells follow the order of the headings above: number, name, password, active, callback,
    // timeout, then an empty one. The character list restricts typing in the number field, and its
    // setter checks the posted text again.
    add_cell(row, isp_input(10, 12, 24, isp_number_set, dial_chars()));
    add_cell(row, isp_input(11, 41, 58, isp_set, nullptr));
    add_cell(row, secret_input(registry, pool, setting(pool, g, 12, 0), isp_set, typed_setting_get, 12, 24,
                               nullptr, false));
    for (int sub : {13, 14})
        add_cell(row, visual_bool_new(registry,
                                      {.binding = {key_param_binding_free, isp_set, typed_setting_get,
                                                   key_param_binding_field_name, setting(pool, g, sub, 0)}}));
    add_cell(row, isp_input(15, 5, 10, isp_set, "0123456789"));
    // Fills the seventh column, whose heading is empty too.
    empty_cell(row);
    visual_table_row *holder = visual_table_add_row(table, nullptr);
    visual_table_add_cell(holder, providers, nullptr, -1, 0, 1, 1);

    visual_object *extension = visual_table_new(registry, "@width:100%", nullptr, 0);
    visual_table_add_header_text(extension, text("cfg_lan_extno"), "tabcell", 1, 0);
    visual_table_row *ext_row = visual_table_add_row(extension, nullptr);
    // The extension is an ordinary LAN-module setting, so it uses the lan accessors and not the
    // typed ones of the provider row.
    add_cell(ext_row, number_chooser_list(registry, key_param_binding_free, lan_set, lan_setting_get,
                                          key_param_binding_field_name, setting(pool, g, 20, 0), 0x8000, 1,
                                          nullptr, -100));
    holder = visual_table_add_row(table, nullptr);
    visual_table_add_cell(holder, extension, nullptr, -1, 0, 1, 1);
    return box;
}

// The characters accepted in a DSL login name. Letters without accents, digits, the space and the
// listed signs pass; quotes, the ampersand and the percent sign do not.
constexpr const char *kNameSet =
    "0123456789 abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ@-_:#.,!?*+#/|><";

// The stored state is read once at the start and decides which rows exist. With DSL off the block
// ends after its check box. Ticking the box submits the page, so the remaining groups appear with
// the next build.
visual_object *dsl_settings_block(visual_registry *registry, cfg_pool *pool, int position)
{
    const int g = group_of(position);
    const int login = setting_value(pool, g, 28);
    const int dialmode = setting_value(pool, g, 29);
    const bool dsl = lan_module_dsl_enabled(pool, position) != 0;
    visual_object *box = visual_container_new(registry, nullptr, nullptr);
    visual_object *enabled = lan_check(registry, pool, g, 33, 1, true, "inputelement");
    visual_bool_set_label(enabled, text("cfg_dsl_enabled"));
    visual_container_add(box, enabled);
    if (!dsl)
        return box;

    visual_object *wan = fieldset(registry, box, "group_wan");
    // Login name, password and dial mode belong to login kind 0. With any other kind the group
    // keeps its legend but has no rows.
    if (login == 0) {
        visual_table_row *heading = visual_table_add_row(wan, nullptr);
        visual_table_add_cell(heading, visual_text_new(registry, "textb", text("cfg_dsl_login"), 0), nullptr,
                              -1, 0, 2, 1);
        labelled(wan, "cfg_lan_isp_name",
                 lan_input(registry, pool, g, 22, 0, 60, 60, lan_set, kNameSet, true));
        labelled(wan, "cfg_lan_isp_pwd",
                 secret_input(registry, pool, setting(pool, g, 23, 0), lan_set, lan_setting_get, 60, 60,
                              nullptr, true));
        labelled(wan, "cfg_dsl_dial_mode",
                 owning(visual_list_new_box(
                     registry, {.binding = {key_param_binding_free, lan_set, lan_setting_get,
                                            key_param_binding_field_name, setting(pool, g, 29, 0)},
                                .iterator = visual_list_iter_localized,
                                .argument = option_arg("cfg_dsl_dial_mode_val", 0, 1),
                                .per_line = 2})));
        // The timeout only means something in dial mode 1, so its row follows the stored mode and
        // is absent with mode 0.
        if (dialmode == 1)
            labelled(wan, "cfg_dsl_to", lan_input(registry, pool, g, 30, 0, 10, 10, lan_set, nullptr, true));
    }
    // The two ADSL line numbers are independent of the login kind and are shown whenever DSL is
    // on. Only digits can be typed.
    visual_object *adsl = fieldset(registry, box, "group_adsl");
    labelled(adsl, "cfg_adsl_vpi", lan_input(registry, pool, g, 25, 0, 10, 10, lan_set, "0123456789", true));
    labelled(adsl, "cfg_adsl_vci", lan_input(registry, pool, g, 26, 0, 10, 10, lan_set, "0123456789", true));
    visual_container_add(box, page_hidden_submit(registry));

    visual_object *status = fieldset(registry, box, "group_status");
    visual_table_row *row = visual_table_add_row(status, nullptr);
    // The status line is output only: it has no setter, is read-only and is disabled, so a post
    // cannot write it back into the pool.
    visual_object *state =
        visual_input_new(registry, {.class_style = "@display:block",
                                    .binding = {key_param_binding_free, nullptr, lan_setting_get,
                                                key_param_binding_field_name, setting(pool, g, 32, 0)},
                                    .size = 128,
                                    .maxlength = 128});
    visual_input_set_read_only(state);
    visual_object_set_enabled(state, 0);
    visual_table_add_cell(row, state, nullptr, -1, 0, 2, 1);
    // Setting 2 holds two addresses. Index 1 is the WAN address shown here for information; index
    // 0 is the LAN address that lan_settings_block edits.
    visual_object *wan_ip = lan_input(registry, pool, g, 2, 1, 15, 15, nullptr, nullptr, false, "text");
    visual_input_set_read_only(wan_ip);
    visual_object_set_enabled(wan_ip, 0);
    labelled(status, "cfg_wan_ip", wan_ip, "optiontext", "optiontext");
    return box;
}

} // namespace

// ---------------------------------------------------------------- filters and checks

void wpa_key_filter(const char *text, safestring *out)
{
    for (const char *p = text ? text : ""; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p)) && static_cast<unsigned char>(*p) < 0x80)
            safestring_append_char(out, *p);
}

// Up to 13 characters pass unchanged, which covers WEP keys typed as text and the short
// hexadecimal form. Longer input is taken as hexadecimal: separators and other characters are
// dropped and the digits become lower case. "00:1A:2B:3C:4D:5E" has 17 characters and becomes
// "001a2b3c4d5e".
void wep_key_filter(const char *text, safestring *out)
{
    const char *t = text ? text : "";
    if (std::strlen(t) < 14) {
        safestring_append(out, t);
        return;
    }
    for (const char *p = t; *p; ++p)
        if (std::isxdigit(static_cast<unsigned char>(*p)))
            safestring_append_char(out, static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
}

namespace
{

// A dotted address in the shapes inet_aton knows ("a.b.c.d", "a.b.c",
// "a.b", "a": the last part fills the bytes left), but every part read as
// decimal: an administrator typing "192.168.001.010" means 192.168.1.10,
// not the octal 192.168.1.8 inet_aton would make of it.
bool parse_decimal_address(const char *text, std::uint32_t *host_order)
{
    // Fifteen characters are enough for the longest address, 255.255.255.255. The limit also
    // bounds the size of a single part, which the digit loop below relies on. The result is
    // written only on success.
    if (!text || !*text || std::strlen(text) > 15)
        return false;
    std::uint64_t parts[4];
    int count = 0;
    // Each round needs a digit first, so an empty text, two dots in a row and a dot at the end all
    // fail here: after "1.2." the next character is the terminator. The count test in front
    // rejects a fifth part before it could be written past the array.
    for (const char *p = text;;) {
        if (count == 4 || !std::isdigit(static_cast<unsigned char>(*p)))
            return false;
        std::uint64_t value = 0;
        for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
            value = value * 10 + static_cast<std::uint64_t>(*p - '0'); // 15 characters cannot overflow
        parts[count++] = value;
        if (*p == '\0')
            break;
        if (*p++ != '.')
            return false;
    }
    // Every part but the last is one byte; the last fills what is left.
    std::uint32_t address = 0;
    // The first part goes into the top byte, the next one into the byte below, and so on; each
    // must fit into its byte.
    for (int i = 0; i < count - 1; ++i) {
        if (parts[i] > 255)
            return false;
        address |= static_cast<std::uint32_t>(parts[i]) << (24 - 8 * i);
    }
    // With four parts the last has 8 bits, with three 16, with two 24, and a single number has all
    // 32. "10.1.300" has three parts, so 300 may use 16 bits and becomes 1.44, giving 10.1.1.44.
    // The parts are 64 bits wide because shifting a 32-bit value by 32 would be undefined.
    const int rest_bits = 32 - 8 * (count - 1);
    if (parts[count - 1] >> rest_bits)
        return false;
    *host_order = address | static_cast<std::uint32_t>(parts[count - 1]);
    return true;
}

} // namespace

void ip_address_filter(const char *text, safestring *out)
{
    std::uint32_t address = 0;
    if (parse_decimal_address(text, &address)) {
        in_addr a{};
        // The parser works in host order, while inet_ntop expects network order. The buffer has
        // the size the platform prescribes for an IPv4 address, so the conversion has room.
        a.s_addr = htonl(address);
        char quad[INET_ADDRSTRLEN];
        safestring_append(out, inet_ntop(AF_INET, &a, quad, sizeof quad));
    } else {
        safestring_append(out, text ? text : "");
    }
}

// Uses the same parser as the filter, so whatever the filter could convert is also accepted here.
// The address itself is not needed.
bool network_ip_valid(const char *text)
{
    std::uint32_t address = 0;
    return parse_decimal_address(text, &address);
}

// Checks the form only and looks nothing up, so a well-formed name that does not exist passes. A
// numeric address passes as well, its parts being labels made of digits.
bool network_host_valid(const char *text)
{
    // Empty: no host.  Otherwise labels of letters, digits and hyphens
    // joined by dots, and an optional ":port".
    if (!text || !*text)
        return true;
    std::string host(text);
    // The first colon splits off the port. Any further colon ends up in the port text and fails
    // the digit test, so IPv6 addresses are refused.
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos) {
        const std::string port = host.substr(colon + 1);
        // The order of these tests matters. By the time stoi runs the text has one to five digits,
        // so it can neither throw nor overflow. 65535 passes and 65536 is refused.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(port) > 65535)
            return false;
        // The port is cut off, so the limit of 60 characters below applies to the host part alone.
        host.resize(colon);
    }
    if (host.empty() || host.size() > 60)
        return false;
    std::size_t label = 0;
    // Runs one step past the end and pretends a dot there, so the last label is checked by the
    // same code as the others. This also refuses a dot at the end, since the pretended one then
    // closes an empty label.
    for (std::size_t i = 0; i <= host.size(); ++i) {
        const char c = i < host.size() ? host[i] : '.';
        if (c == '.') {
            // The label test has to come first: at i = 0 there is no character before, and a label
            // length of 0 ends the condition before host[i - 1] is read.
            if (label == 0 || host[i - 1] == '-')
                return false;
            label = 0;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
            // A hyphen may stand inside a label but not at its start; the end of a label is
            // checked when its dot is reached.
            if (label == 0 && c == '-')
                return false;
            ++label;
        } else {
            return false;
        }
    }
    return true;
}

// The character set and the limit of 60 fit the number field of the SIP accounts. A null pointer
// is refused before text_fits sees it.
bool network_number_valid(const char *text)
{
    return text && text_fits(text, "0123456789+*#", 60);
}

// ---------------------------------------------------------------- enabled tests

int lan_module_enabled(navigator_page *page)
{
    // The page is of use when at least one LAN module is fitted or the PBX has a LAN connection of
    // its own. Without a pool the answer is 0, as in the two tests below.
    cfg_pool *pool = page_pool(page);
    return pool && (pool_value(pool, "#lan_modules") > 0 || feature(pool, "lan_on_pbx")) ? 1 : 0;
}

// Either way to the provider is enough, a module with DSL or one that dials in over ISDN. These
// are the two cases wan_settings_block tells apart.
int network_wan_enabled(navigator_page *page)
{
    cfg_pool *pool = page_pool(page);
    return pool && (pool_value(pool, "#lan_dsl_modules") > 0 ||
                    pool_value(pool, "#lan_isdn_dial_in_modules") > 0)
               ? 1
               : 0;
}

// A SIP-capable module alone is not sufficient: channels of kind 7 must exist too.
// sip_accounts_block applies the same channel test to each slot, so an enabled page has something
// to show.
int network_sip_enabled(navigator_page *page)
{
    cfg_pool *pool = page_pool(page);
    return pool && pool->description && pool_value(pool, "#lan_sip_modules") > 0 &&
                   lan_channels_total(pool, 7) > 0
               ? 1
               : 0;
}

// ---------------------------------------------------------------- frame and table

void network_page_frame(navigator_page *page, visual_registry *registry, network_slot_builder builder,
                        int function)
{
    // The common outline of the three pages. The function number is 3 for LAN, 2 for WAN and 1 for
    // SIP; it selects the modules, and the builder supplies the block for each of them. Without a
    // configuration the page consists of frame and help box.
    cfg_pool *pool = page_pool(page);
    visual_object *content = make_setup_page_frame(page, registry, 1);
    visual_container_add(content, setup_helpbox(page, registry));
    line_break(content, registry);
    if (!pool || !pool->description)
        return;
    // The update button reads from the PBX, so it is offered only on the LAN page, for a
    // configuration of origin kind 1, with the matching feature and not in print. The loop adds
    // one for each slot holding a LAN_MODULE.
    if (function == 3 && pool->origin_kind == 1 && feature(pool, "update_ripana_cfg") &&
        !registry->print_mode) {
        for (int i = 0; i < pool->module_count && i < PBX_SLOTS; ++i) {
            const int s = slot_module_index(pool, i);
            if (s < 0 || s >= PBX_SLOTS || module_of(pool, s) != LAN_MODULE)
                continue;
            visual_container_add(content, read_from_pbx_button(page, registry, text("text_update"), 0x4000));
            line_break(content, registry);
            line_break(content, registry);
        }
    }
    // The table can be null, when the only module's builder has nothing to show, and is then left
    // out.
    if (visual_object *table = network_slot_table(page, registry, builder, function))
        visual_container_add(content, table);
    visual_container_add(content, page_hidden_submit(registry));
}

// Runs the builder over the slots and arranges the blocks. The builder is called once per suitable
// slot and may return null to have the slot left out.
visual_object *network_slot_table(navigator_page *page, visual_registry *registry,
                                  network_slot_builder builder, int function)
{
    cfg_pool *pool = page_pool(page);
    if (!pool || !pool->description)
        return nullptr;
    // With room for just one LAN module there is nothing to tell apart, so its block stands alone
    // without the slot and unit cells. The builder checks the slot number itself.
    if (pool_value(pool, "#max_lan_modules") == 1)
        return builder(page, registry, pool_value(pool, "first_lan_slot"));

    visual_object *table = visual_table_new(registry, nullptr, page->name, 0);
    visual_table_set_width(table, -100);
    int previous = -1;
    for (int i = 0; i < pool->module_count && i < PBX_SLOTS; ++i) {
        // Positions are in display order, while the builder, the module ids and the element groups
        // all need the slot index. The value 255 means that no slot belongs to the position.
        const int s = slot_module_index(pool, i);
        if (s == 255 || s < 0 || s >= PBX_SLOTS)
            continue;
        const int type = module_of(pool, s);
        if (!lan_module_has_function(type, function))
            continue;
        // The block is built before any row is added, so a slot without a block leaves no empty
        // heading behind.
        visual_object *block = builder(page, registry, s);
        if (!block)
            continue;
        // An empty row separates two slots; there is none above the first.
        if (previous >= 0 && previous != s)
            visual_table_add_row(table, nullptr);
        previous = s;
        // Each slot takes two rows: one with the slot's name, then one with the module's name
        // beside its block. The same row class links them visually.
        const char *row_class = slot_row_class(pool, s);
        visual_table_row *row = visual_table_add_row(table, nullptr);
        if (visual_object *slot = pbx_slot_cell(page, registry, row_class, s))
            visual_table_add_cell(row, slot, row_class, 120, 0, 1, 1);
        row = visual_table_add_row(table, nullptr);
        char key[48];
        // The text key holds the module id as four hexadecimal digits, so id 2736 gives
        // "module_val_0x0ab0" and id 176 gives "module_val_0x00b0". The mask keeps the number to
        // four digits.
        std::snprintf(key, sizeof key, "module_val_0x%.4x", static_cast<unsigned>(type) & 0xFFFF);
        visual_table_add_cell(row, pbx_unit_cell(page, registry, row_class, 0xFFFF, nullptr, text(key)),
                              row_class, 120, 0, 1, 1);
        visual_table_add_cell(row, block, "tabcell", -1, 0, 1, 1);
    }
    return table;
}

// ---------------------------------------------------------------- LAN

visual_object *lan_settings_block(navigator_page *page, visual_registry *registry, int position)
{
    // Builds the LAN, WLAN and DHCP groups of one slot. The stored DHCP setting and the module
    // type are read first, as they decide which address rows are shown and which can be edited.
    cfg_pool *pool = page_pool(page);
    if (!pool || position < 0 || position >= PBX_SLOTS || group_of(position) > 255)
        return nullptr;
    const int g = group_of(position);
    const int type = module_of(pool, position);
    // Setting 7 means different things by type: on a LAN_MODULE it is one of four modes, on the
    // other modules it switches the DHCP server on or off. It must therefore be read together with
    // the type, as the next line does.
    const int dhcp = setting_value(pool, g, 7);
    const bool client = type == LAN_MODULE && dhcp == 1;
    const bool wan = lan_module_wan_enabled(pool, position) != 0;
    const bool named = type == LAN_MODULE || type == HYBRID_MODULE;
    visual_object *box = visual_container_new(registry, nullptr, nullptr);

    visual_object *lan = fieldset(registry, box, "group_lan");
    if (named)
        labelled(lan, "cfg_name", lan_input(registry, pool, g, 0, 0, 20, 40), "text", "optiontext");
    visual_object *ip = lan_input(registry, pool, g, 2, 0, 15, 15, lan_ip_set, nullptr, true);
    // The filter and the checking setter work as a pair: the first brings the address into its
    // usual form, the second refuses what could not be converted.
    visual_input_set_filter(ip, ip_address_filter);
    // In any DHCP mode but 0 the address of this module is not typed in by hand. It stays visible,
    // as it is still of interest.
    if (type == LAN_MODULE && dhcp != 0)
        visual_object_set_enabled(ip, 0);
    labelled(lan, "cfg_lan_ip", ip, "text", "optiontext");
    visual_object *mask = lan_input(registry, pool, g, 3, 0, 15, 15, lan_ip_set, nullptr, true);
    visual_input_set_filter(mask, ip_address_filter);
    labelled(lan, "cfg_lan_nm", mask);
    // As a DHCP client the module is given gateway and name server, so neither row is shown. With
    // an active WAN the gateway row goes as well, because the way out is then the WAN itself; the
    // DNS row remains for a LAN_MODULE.
    if (!wan && !client)
        labelled(lan, "cfg_lan_dgw", lan_input(registry, pool, g, 4, 0, 40, 40, lan_host_set, nullptr, true));
    if ((type == LAN_MODULE || !wan) && !client)
        labelled(lan, "cfg_lan_dns", lan_input(registry, pool, g, 5, 0, 40, 40, lan_host_set, nullptr, true));
    if (named) {
        visual_object *mac = lan_input(registry, pool, g, 6, 0, 12, 12, lan_set, "0123456789ABCDEFabcdef");
        // The hardware address is shown for information and cannot be edited in the field.
        visual_input_set_read_only(mac);
        labelled(lan, "cfg_lan_mac", mac, "optiontext", "tabcell");
    }

    if (feature(pool, "wlan")) {
        visual_object *wlan = fieldset(registry, box, "group_wlan");
        const int active = setting_value(pool, g, 60);
        // The row is kept so that the SSID can be placed beside the switch. It then has four
        // cells, which the key rows further down take into account. Switching WLAN on or off
        // submits the page, since all other rows depend on it.
        visual_table_row *row = labelled(wlan, "cfg_wlan_active", lan_check(registry, pool, g, 60, 1, true));
        if (active) {
            visual_table_add_text_cell(row, text("cfg_wlan_ssid"), "optiontext");
            visual_table_add_cell(row, lan_input(registry, pool, g, 61, 0, 60, 60), nullptr, -1, 0, 1, 1);
            labelled(wlan, "cfg_wlan_bc_ssid", lan_check(registry, pool, g, 62, 1, false));
            visual_object *channel = visual_list_new(
                registry, {.binding = {key_param_binding_free, lan_set, lan_setting_get,
                                       key_param_binding_field_name, setting(pool, g, 63, 0)},
                           .iterator = visual_list_iter_range,
                           .argument = reinterpret_cast<void *>(static_cast<std::intptr_t>(1 << 16 | 13))});
            labelled(wlan, "cfg_wlan_channel", channel);
            const int crypt = setting_value(pool, g, 64);
            visual_object *mode = owning(visual_list_new_box(
                registry, {.binding = {key_param_binding_free, lan_set, lan_setting_get,
                                       key_param_binding_field_name, setting(pool, g, 64, 0)},
                           .iterator = visual_list_iter_localized,
                           .argument = option_arg("cfg_wlan_crypt_val", 1, 4),
                           .per_line = 4}));
            // The question before a change is asked only if the stored mode is above 1, so a
            // network on mode 1 can be given an encryption without it.
            if (crypt > 1)
                visual_list_set_confirm(mode, text("cfg_wlan_crypt_conf"));
            labelled(wlan, "cfg_wlan_crypt", mode);
            // A key's wide field spans the columns of the SSID beside the
            // first row, so that it does not push the SSID past the window.
            constexpr int key_columns = 3;
            // The row for the key follows the stored mode: 2 takes a WEP key, 3 and 4 a WPA key of
            // up to 63 characters. Mode 1 has no key row. Both kinds are kept in the same setting
            // 65, but with different filters, and only the WPA key has a minimum length.
            if (crypt == 2)
                labelled(wlan, "cfg_wlan_key_wep",
                         secret_input(registry, pool, setting(pool, g, 65, 0), lan_set, lan_setting_get, 26,
                                      26, wep_key_filter, true),
                         "optiontext", nullptr, key_columns);
            else if (crypt == 3 || crypt == 4)
                labelled(wlan, "cfg_wlan_key_wpa",
                         secret_input(registry, pool, setting(pool, g, 65, 0), wpa_key_set, lan_setting_get,
                                      63, 63, wpa_key_filter, true),
                         "optiontext", nullptr, key_columns);
            else if (crypt >= 5)
                labelled(wlan, "cfg_wlan_key_wep",
                         secret_input(registry, pool, setting(pool, g, 65, 0), lan_set, lan_setting_get, 0, 0,
                                      wep_key_filter, true),
                         "optiontext", nullptr, key_columns);
        }
    }

    // A LAN_MODULE chooses among the four modes 0 to 3. The change submits the page because the
    // address rows above depend on it.
    if (type == LAN_MODULE) {
        visual_object *dhcp_set = fieldset(registry, box, "group_dhcp");
        visual_object *modes = owning(
            visual_list_new(registry, {.binding = {key_param_binding_free, lan_set, lan_setting_get,
                                                   key_param_binding_field_name, setting(pool, g, 7, 0)},
                                       .iterator = visual_list_iter_localized,
                                       .argument = option_arg("cfg_lan_dhcp_val", 0, 3)}));
        visual_object_set_flag(modes, VO_SUBMIT_ON_CHANGE, 1);
        labelled(dhcp_set, "cfg_lan_dhcp_mode", modes, "optiontext", "tabcell");
    } else {
        visual_object *server = fieldset(registry, box, "group_dhcp_server");
        // The value for "on" is 1 for a SIP_MODULE and 2 for the other types. Since any nonzero
        // value counts as on below, the range is shown for both.
        visual_table_row *row = labelled(server, "cfg_lan_enable_dhcp_server",
                                         lan_check(registry, pool, g, 7, type == SIP_MODULE ? 1 : 2, true));
        visual_table_add_text_cell(row, "", nullptr);
        // Start and end of the address range are index 0 and 1 of setting 8. Each is checked as an
        // address by itself; the two are not compared with each other here.
        if (dhcp != 0) {
            for (int i = 0; i < 2; ++i) {
                visual_object *w = lan_input(registry, pool, g, 8, i, 15, 15, lan_ip_set, nullptr, true);
                visual_input_set_filter(w, ip_address_filter);
                labelled(server, i == 0 ? "cfg_dhcp_start" : "cfg_dhcp_end", w);
            }
        }
    }
    return box;
}

void network_lan_page(navigator_page *page, visual_registry *registry)
{
    network_page_frame(page, registry, lan_settings_block, 3);
}

// ---------------------------------------------------------------- WAN

visual_object *wan_settings_block(navigator_page *page, visual_registry *registry, int position)
{
    // Chooses the block by module type: a LAN_MODULE reaches the provider by ISDN dial-in, the
    // others by DSL. The checks come first, because the two block functions take the position as
    // valid.
    cfg_pool *pool = page_pool(page);
    if (!pool || position < 0 || position >= PBX_SLOTS || group_of(position) > 255)
        return nullptr;
    return module_of(pool, position) == LAN_MODULE ? isp_dialin_block(registry, pool, position)
                                                   : dsl_settings_block(registry, pool, position);
}

void network_wan_page(navigator_page *page, visual_registry *registry)
{
    network_page_frame(page, registry, wan_settings_block, 2);
}

// ---------------------------------------------------------------- SIP

visual_object *sip_accounts_block(navigator_page *page, visual_registry *registry, int position)
{
    // A slot without channels of kind 7 cannot carry SIP calls and returns null, which makes the
    // slot table skip it.
    cfg_pool *pool = page_pool(page);
    if (!pool || position < 0 || position >= PBX_SLOTS || group_of(position) > 255 ||
        slot_lan_channels(pool, position, 7) == 0)
        return nullptr;
    const int g = group_of(position);
    // Inactive accounts are shown disabled and not hidden, so the data already entered can still
    // be read. The status rows appear only while SIP is active.
    const bool active = setting_value(pool, g, 56) != 0;
    visual_object *box = visual_container_new(registry, nullptr, nullptr);
    visual_object *on = lan_check(registry, pool, g, 56, 1, true, "inputelement");
    visual_bool_set_label(on, text("cfg_sip_active"));
    visual_container_add(box, on);

    // Six fields at their full sizes beside the slot column fit a 1,280 px
    // window in German too with the fields close together, a narrow frame
    // and the password's "set" mark under its field.
    visual_object *table = nullptr;
    visual_container_add(box,
                         page_fieldset_table(registry, "@text-align:left;padding-left:2px;padding-right:2px",
                                             text("group_sip_accounts"), &table));
    visual_object *accounts = visual_table_new(registry, nullptr, nullptr, 0);
    visual_table_set_cellspacing(accounts, 0);
    for (const char *key :
         {"cfg_number", "cfg_sip_gw", "cfg_sip_stun", "cfg_sip_user", "cfg_sip_pwd", "cfg_sip_auth_name"})
        visual_table_add_header_text(accounts, text(key), "tabcell", 1, 0);
    // Combines a drop-down of presets with free typing. The value stored is the host text and not
    // the number of the entry, hence the switch to text values, and lan_host_set checks typed
    // hosts and presets alike. The cast only removes const to fit the untyped argument.
    auto combo = [&](int sub, int i, const char *const *presets) {
        visual_object *w = visual_list_new_combo(
            registry, {.binding = {key_param_binding_free, lan_host_set, lan_setting_get,
                                   key_param_binding_field_name, setting(pool, g, sub, i)},
                       .iterator = visual_list_iter_texts,
                       .argument = const_cast<char **>(presets),
                       .input_size = 16,
                       .input_maxlength = 60});
        visual_list_set_text_values(w);
        visual_object_set_ajax(w, 1);
        return w;
    };
    // The number of accounts comes from the pool as one figure, so each slot's block has the same
    // number of rows.
    const int count = pool_value(pool, "#sip_accounts");
    for (int i = 0; i < count; ++i) {
        visual_table_row *row = visual_table_add_row(accounts, nullptr);
        // The order must match the headings above, which are added separately. The account number
        // i is the index within each setting, so all six cells of a row describe the same account.
        visual_object *cells[6] = {
            lan_input(registry, pool, g, 35, i, 16, 60, lan_number_set),
            combo(38, i, kGatewayPresets),
            combo(50, i, kStunPresets),
            lan_input(registry, pool, g, 36, i, 20, 60),
            secret_input(registry, pool, setting(pool, g, 37, i), lan_set, lan_setting_get, 16, 60, nullptr,
                         false, "inputelement", true),
            lan_input(registry, pool, g, 41, i, 16, 60),
        };
        for (visual_object *w : cells) {
            visual_object_set_enabled(w, active ? 1 : 0);
            add_cell(row, w);
        }
        if (active) {
            // A second row under each account tells its state in two lines, parts 0 and 1 of
            // setting 42. The empty first cell moves them in under the gateway column.
            visual_table_row *status = visual_table_add_row(accounts, nullptr);
            empty_cell(status);
            visual_object *both = visual_container_new(registry, nullptr, nullptr);
            for (int part = 0; part < 2; ++part) {
                visual_object *w = visual_input_new(
                    registry, {.class_style = "@display:block",
                               .binding = {key_param_binding_free, nullptr, lan_setting_get,
                                           key_param_binding_field_name, setting(pool, g, 42, i, part)},
                               .size = 128,
                               .maxlength = 128});
                visual_input_set_read_only(w);
                visual_object_set_enabled(w, 0);
                // The state is output only, without a setter and disabled, but it still takes part
                // in the ajax handling like the input fields.
                visual_object_set_ajax(w, 1);
                visual_container_add(both, w);
            }
            add_cell(status, both, "tabcell", -1, 0, 2);
        }
    }
    visual_table_row *holder = visual_table_add_row(table, nullptr);
    visual_table_add_cell(holder, accounts, nullptr, -1, 0, 2, 1);
    // Compression is one setting for the whole module, so it stands below the accounts and not in
    // their rows.
    labelled(table, "cfg_sip_compress", lan_check(registry, pool, g, 39, 1, false));
    visual_container_add(box, page_hidden_submit(registry));

    visual_object *status = fieldset(registry, box, "group_status");
    // The overall state of the module's SIP part in setting 55, separate from the states of the
    // single accounts above.
    visual_object *state =
        visual_input_new(registry, {.class_style = "@display:block",
                                    .binding = {key_param_binding_free, nullptr, lan_setting_get,
                                                key_param_binding_field_name, setting(pool, g, 55, 0)},
                                    .size = 128,
                                    .maxlength = 128});
    visual_input_set_read_only(state);
    visual_object_set_enabled(state, 0);
    visual_object_set_ajax(state, 1);
    visual_table_add_cell(visual_table_add_row(status, nullptr), state, nullptr, -1, 0, 1, 1);
    return box;
}

void network_sip_page(navigator_page *page, visual_registry *registry)
{
    network_page_frame(page, registry, sip_accounts_block, 1);
}

// Run this after the values of a SIP post have been stored, because it derives the external lines
// from the accounts in the pool.
void network_sip_posted(navigator_page *page)
{
    cfg_pool *pool = page_pool(page);
    if (!pool || !pool->description)
        return;
    // Covers the consecutive slots that can hold LAN modules: a first slot of 2 and a maximum of 3
    // give slots 2, 3 and 4. The upper bound and the test for negative numbers keep p a valid slot
    // whatever the pool values are.
    const int first = pool_value(pool, "first_lan_slot");
    const int last = first + pool_value(pool, "#max_lan_modules");
    for (int p = first; p < last && p < PBX_SLOTS; ++p)
        if (p >= 0)
            pbx_info_sip_lines(pool, p);
    // Comes after the loop and only once, since it works on the whole pool and needs the lines of
    // all slots to be up to date.
    pbx_info_line_variants(pool);
}

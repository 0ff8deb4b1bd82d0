// The page trees as data: one row per page with its condition, title and
// menu group keys, print kind and callbacks.  A row without a build
// function shows the common frame with its help text until its page is
// written; the page issues fill in the row's callbacks at its place.
#include "server/pbxpages/setup_pages.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgdata.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_info.h"
#include "server/pbxdata/pbx_io_devices.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pbx_subscribers.h"
#include "server/pbxpages/access_pages.h"
#include "server/pbxpages/components/label_sheets.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/pbxpages/cost_pages.h"
#include "server/pbxpages/dect_pages.h"
#include "server/pbxpages/eib_pages.h"
#include "server/pbxpages/holiday_pages.h"
#include "server/pbxpages/io_pages.h"
#include "server/pbxpages/lcr_pages.h"
#include "server/pbxpages/line_pages.h"
#include "server/pbxpages/module_pages.h"
#include "server/pbxpages/network_pages.h"
#include "server/pbxpages/phone_pages.h"
#include "server/pbxpages/phonebook_pages.h"
#include "server/pbxpages/plan_pages.h"
#include "server/pbxpages/service_pages.h"
#include "server/pbxpages/system_pages.h"
#include "server/pbxpages/timer_pages.h"
#include "server/settings/settings.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_smarttext.h"
#include "server/webfw/visual_text.h"

namespace
{

// Without a localizer the key itself is the result, so a page still gets some words to show. The
// returned pointer is then the caller's own argument and lives no longer than that argument does;
// T below copies the text into a string of its own instead.
const char *pbx_text(const char *key)
{
    localizer *texts = setup_texts();
    return texts ? localize(texts, key) : key;
}

// Reads a named number from a variable set as yes or no. A missing set or name counts as no, which
// lets callers pass the pool's features straight on even when there is no pool.
int flag(variables *set, const char *name)
{
    return set && name && variables_get_int(set, name) != 0;
}

// The common frame with the page's help text; the content of a page that
// has no builder of its own yet.
void setup_info_page(navigator_page *page, visual_registry *registry)
{
    // A page without a parent, or one directly below "personal", gets the plain frame, and every
    // other parent asks for the expert one. The null test has to come first because strcmp can't
    // take a null parent.
    const int expert = page->parent && std::strcmp(page->parent, "personal") != 0;
    visual_object *content = make_setup_page_frame(page, registry, expert);
    // The help text was stored under "info" when the page was registered. A page without that
    // variable shows an empty text, so the text object is never built from a null pointer.
    const char *info = navigator_page_var(page, "info");
    visual_container_add(content,
                         visual_smarttext_new(registry, "textl", info ? info : "", nullptr, nullptr));
}

// The kind decides where holds looks. FEATURE and FEATURE_OFF read the pool's pbx_features, VALUE
// reads its pbx_values and RIGHT asks the user. DEVELOPER, NOT_DEVELOPER and REMOTE depend on
// global switches and ignore the name. A new kind needs its own case in holds, since a kind
// without one falls through to false and hides its row.
enum test_kind : std::uint8_t { NONE, FEATURE, FEATURE_OFF, VALUE, RIGHT, DEVELOPER, NOT_DEVELOPER, REMOTE };

// One condition of a tree row. The default is NONE, which holds for everybody, so a row that
// leaves a test out isn't restricted by it. The name is kept as a pointer, not copied; the table
// passes string literals, which live as long as the program.
struct test {
    test_kind kind = NONE;
    const char *name = nullptr;
};

// What a row can hook into the page framework. Anything left out stays null. add_tree copies these
// pointers into the new page with two exceptions: a null build is replaced by setup_info_page, and
// enabled never reaches the page itself. The page gets tree_page_enabled, which checks the user
// first and only then calls the row's own enabled.
struct callbacks {
    navigator_page_build_function build = nullptr;
    navigator_page_callback prepare = nullptr;
    navigator_page_callback posted = nullptr;
    navigator_page_callback second_pass = nullptr;
    navigator_page_print_html_function print_html = nullptr;
    navigator_page_print_pdf_function print_pdf = nullptr;
    navigator_page_download_function download = nullptr;
    navigator_page_enabled_function enabled = nullptr;
};

// One line of a page tree. add_tree reads it when the tree is registered, and tree_page_enabled
// finds it again by id on later requests. Two rows may share an id only if their tests exclude
// each other, as the two "profi_ava_1" rows do with "combine_ava" on and off, so that just one of
// them is registered. Such rows must also agree in their rights and their enabled callback,
// because the later lookup stops at the first row with the id.
struct tree_row {
    const char *id;
    const char *title; // "page_..." key
    const char *group; // "group_..." key, or none
    // Both tests are joined with "and"; "profi_diagnosis", for instance, needs remote mode as well
    // as the "diagnose" feature. They decide whether the page is registered at all. Of the kinds,
    // only RIGHT is asked again on later requests, so a condition that can change while the
    // navigator lives belongs in the enabled callback.
    test first = {};   // all tests must hold
    test second = {};
    // Passed on unchanged to navigator_page_new. It has no initializer of its own, so a row that
    // leaves it out gets 0. The rows that use 2 are those whose callbacks also bring print
    // functions for key labels.
    int print_kind;
    // Three cases are told apart in add_tree: null derives the key from the title in use, a filled
    // string is the key itself, and an empty string asks for the two separate texts "info1" and
    // "info2".
    const char *info = nullptr;           // info key when not derived from the title
    // When this is set, alt_title must be set too, because add_tree uses it without a null test.
    // The feature is read once, at registration. With a derived info key the help text follows the
    // switched title: "profi_prefixes" with "barring_ext" on gets "info_profi_prefixes_ext".
    // "profi_number_plan" names its info key, so its help stays the same under both titles.
    const char *switch_feature = nullptr; // set: alt_title replaces the title
    const char *alt_title = nullptr;
    // Steps are what setup_pages_offered walks through. The file transfer pages set this to false
    // and hang below "top" instead, so they exist as pages but don't count as an offered step.
    bool step = true;             // a step of "top"
    const char *parent = nullptr; // none: the tree's parent
    callbacks cb = {};
};

// The four helpers from here on only pair a kind with a name to keep the table rows short. Being
// constexpr, they do no work of their own when a row is evaluated.
constexpr test feature(const char *name)
{
    return {FEATURE, name};
}
constexpr test feature_off(const char *name)
{
    return {FEATURE_OFF, name};
}
constexpr test value(const char *name)
{
    return {VALUE, name};
}
constexpr test right(const char *name)
{
    return {RIGHT, name};
}

// callbacks of the incoming-call pages
constexpr callbacks incoming_page(navigator_page_build_function build)
{
    // The same function serves as posted and as second_pass, so the pool details it refreshes are
    // brought up to date at either point. All incoming-call pages share these hooks and differ in
    // build alone.
    return {.build = build,
            .prepare = incoming_pages_prepare,
            .posted = incoming_pages_posted,
            .second_pass = incoming_pages_posted};
}

// callbacks of the phone-port pages
constexpr callbacks phone_ports_page(navigator_page_build_function build,
                                     navigator_page_enabled_function enabled)
{
    // The three port pages share one prepare and one posted function, so a change to either
    // affects the analogue, system-phone and DECT pages alike. Each page brings its own enabled
    // test, and their rows carry no feature test, so that test decides whether an administrator
    // sees the page.
    return {.build = build, .prepare = phone_ports_prepare, .posted = phone_ports_posted, .enabled = enabled};
}

// callbacks of the external lines page
constexpr callbacks kLines{
    .build = profi_lines_page, .prepare = profi_lines_prepare, .posted = profi_lines_posted};

// callbacks of the building-bus pages
constexpr callbacks eib_page(navigator_page_build_function build, navigator_page_callback posted)
{
    // posted may be null: the settings and actors pages pass none, while the objects and scenes
    // pages do. The enabled test is the same for the whole group; only the actors row adds a
    // feature condition on top.
    return {.build = build, .posted = posted, .enabled = eib_pages_enabled};
}

// For pages that need nothing but a builder. They aren't open to everybody for that:
// tree_page_enabled still checks the session's user and the rights of the row, and merely has no
// further test to call.
constexpr callbacks built(navigator_page_build_function build)
{
    return {.build = build};
}

// callbacks of the user and extension diversion pages
constexpr callbacks diversion_page(navigator_page_build_function build)
{
    return {.build = build, .posted = diversion_pages_posted};
}

// callbacks of the system-phone pages
constexpr callbacks systel_page(navigator_page_build_function build, int print)
{
    // A local copy is filled in step by step because the print functions depend on the argument.
    // Only the keys page passes 1 and can print labels; the functions page passes 0 and leaves
    // both print pointers null.
    callbacks c{.build = build};
    c.enabled = systel_pages_enabled;
    if (print) {
        c.print_html = key_labels_print;
        c.print_pdf = key_labels_pdf;
    }
    return c;
}

// callbacks of the personal key page
constexpr callbacks key_page(navigator_page_build_function build)
{
    // There is no enabled callback here. That the user has a system phone is tested through
    // "has_systel" in the row, when the tree is registered.
    return {.build = build, .print_html = personal_key_labels_print, .print_pdf = personal_key_labels_pdf};
}

// callbacks of the number plan and user name pages
constexpr callbacks kNumberPlan{.build = subscriber_numbers_page, .posted = subscriber_numbers_posted};
// callbacks of the groups page
constexpr callbacks kGroups{
    .build = profi_groups_page, .posted = profi_groups_posted, .enabled = profi_groups_enabled};
// callbacks of the internal ISDN devices page
constexpr callbacks kIsdnDevices{
    .build = profi_isdn_devices_page,
    .prepare = profi_isdn_devices_prepare,
    .posted = profi_isdn_devices_posted,
    .enabled = profi_isdn_devices_enabled,
};

// callbacks of the phone-book file page
// callbacks of the file transfer pages (phone book, LCR, holidays)
constexpr callbacks transfer_page(navigator_page_build_function build,
                                  navigator_page_download_function download)
{
    return {.build = build, .download = download};
}
// A transfer page pairs a builder with the download function for the same kind of data, so the two
// have to be changed together. lcr_transfer stands in both trees: an administrator's row has no
// condition, while the personal row asks for the "lcr" right and the "lcr" feature.
constexpr callbacks phonebook_transfer = transfer_page(profi_impexp_pb_page, profi_impexp_pb_download);
constexpr callbacks lcr_transfer = transfer_page(profi_impexp_lcr_page, profi_impexp_lcr_download);
constexpr callbacks holiday_transfer =
    transfer_page(profi_impexp_holiday_page, profi_impexp_holiday_download);
constexpr callbacks kHoliday{.build = profi_holiday_page, .posted = profi_holiday_posted};
// callbacks of the hardware modules page
constexpr callbacks kHardware{.build = profi_hardware_page,
                              .prepare = profi_hardware_prepare,
                              .second_pass = profi_hardware_second_pass};
// callbacks of pages with an enabled test of their own
constexpr callbacks checked_page(navigator_page_build_function build, navigator_page_callback prepare,
                                 navigator_page_callback posted, navigator_page_enabled_function enabled)
{
    return {.build = build, .prepare = prepare, .posted = posted, .enabled = enabled};
}

// callbacks of the interconnection, remote service and service pages
constexpr callbacks kNetworkIop{
    .build = network_iop_page, .posted = network_iop_posted, .enabled = network_iop_enabled};
// Neither this set nor its row carries a test, so an administrator gets the page whatever the PBX
// features say.
constexpr callbacks kRemoteService{.build = profi_remote_service_page, .posted = profi_remote_service_posted};

// callbacks of the access-list, clock, timer and batch-dial pages
constexpr callbacks kTam{.build = profi_tam_page, .enabled = profi_tam_enabled};
constexpr callbacks kTimer{.build = profi_timer_page, .posted = profi_timer_posted};
constexpr callbacks kSwitchbox{.build = profi_switchbox_page, .posted = profi_switchbox_posted};
// The row of this page has no feature test, so for an administrator the enabled callback alone
// decides, on each request. The timer and switchbox pages next to it work the other way round: a
// feature in the row, read at registration, and no callback.
constexpr callbacks kEvent{.build = profi_event_page, .enabled = profi_event_enabled};
constexpr callbacks kBatchDial{.build = profi_batch_dial_page, .posted = profi_batch_dial_posted};
constexpr callbacks kClipNoScreening{.build = profi_clip_no_screening_numbers_page,
                                     .enabled = profi_clip_no_screening_numbers_enabled};

// callbacks of the system pages
constexpr callbacks kQza{.build = profi_qza_page, .posted = profi_qza_posted, .enabled = profi_qza_enabled};
// Both mechanisms together: the "x31" feature in the row decides at registration whether the page
// exists, and the enabled callback can still refuse it on a later request.
constexpr callbacks kX31{.build = profi_x31_page, .enabled = profi_x31_enabled};
constexpr callbacks kOther{.build = profi_other_page, .posted = profi_other_posted};

// callbacks of the network pages and the DECT stations page
constexpr callbacks kNetworkWan{.build = network_wan_page, .enabled = network_wan_enabled};
constexpr callbacks kNetworkLan{.build = network_lan_page, .enabled = lan_module_enabled};
constexpr callbacks kNetworkSip{
    .build = network_sip_page, .posted = network_sip_posted, .enabled = network_sip_enabled};
constexpr callbacks kDectStations{.build = profi_dect_station_page,
                                  .second_pass = profi_dect_station_second_pass,
                                  .enabled = profi_dect_station_enabled};

// Expert tree, in menu order.
const tree_row kExpert[] = {
    {.id = "profi_hardware",
     .title = "page_profi_hardware",
     .group = "group_pbx",
     .first = feature("hw"),
     .print_kind = 1,
     .cb = kHardware},
    {.id = "profi_virtual_io",
     .title = "page_profi_virtual_io",
     .group = "group_pbx",
     .print_kind = 1,
     .cb = checked_page(profi_virtual_io_page, nullptr, profi_virtual_io_posted, profi_virtual_io_enabled)},
    {.id = "profi_dect_station",
     .title = "page_profi_dect_station",
     .group = "group_pbx",
     .print_kind = 1,
     .cb = kDectStations},
    {.id = "eib_settings",
     .title = "page_eib_settings",
     .group = "group_eib",
     .print_kind = 1,
     .cb = eib_page(eib_settings_page, nullptr)},
    {.id = "eib_objects",
     .title = "page_eib_objects",
     .group = "group_eib",
     .print_kind = 1,
     .cb = eib_page(eib_objects_page, eib_objects_posted)},
    {.id = "eib_scenes",
     .title = "page_eib_scenes",
     .group = "group_eib",
     .print_kind = 1,
     .cb = eib_page(eib_scenes_page, eib_scenes_posted)},
    {.id = "eib_actors",
     .title = "page_eib_actors",
     .group = "group_eib",
     .first = feature("eib_v2"),
     .print_kind = 1,
     .cb = eib_page(eib_actors_page, nullptr)},
    {.id = "network_wan",
     .title = "page_network_wan",
     .group = "group_network_router",
     .print_kind = 1,
     .cb = kNetworkWan},
    {.id = "network_lan",
     .title = "page_network_lan",
     .group = "group_network",
     .print_kind = 1,
     .cb = kNetworkLan},
    {.id = "network_sip",
     .title = "page_network_sip",
     .group = "group_network",
     .print_kind = 1,
     .cb = kNetworkSip},
    {.id = "network_iop",
     .title = "page_profi_network_iop",
     .group = "group_network",
     .print_kind = 1,
     .cb = kNetworkIop},
    {.id = "profi_lines",
     .title = "page_profi_external_numbers",
     .group = "group_external",
     .print_kind = 1,
     .cb = kLines},
    {.id = "profi_acl",
     .title = "page_profi_acl",
     .group = "group_external",
     .first = feature("acl"),
     .print_kind = 1,
     .cb = built(profi_acl_page)},
    {.id = "profi_number_plan",
     .title = "page_profi_number_plan",
     .group = "group_internal",
     .first = feature("fnp"),
     .second = feature("fnp_editable"),
     .print_kind = 1,
     .info = "info_profi_number_plan",
     .switch_feature = "simple_pbx",
     .alt_title = "page_profi_user_name",
     .cb = kNumberPlan},
    {.id = "profi_phone_ports_analog",
     .title = "page_profi_phone_ports_analog",
     .group = "group_internal",
     .print_kind = 1,
     .info = "info_profi_phone_ports",
     .cb = phone_ports_page(profi_phone_ports_analog_page, profi_phone_ports_analog_enabled)},
    {.id = "profi_phone_ports_systel",
     .title = "page_profi_phone_ports_systel",
     .group = "group_internal",
     .print_kind = 1,
     .info = "info_profi_phone_ports",
     .cb = phone_ports_page(profi_phone_ports_systel_page, profi_phone_ports_systel_enabled)},
    {.id = "profi_phone_ports_dect",
     .title = "page_profi_phone_ports_dect",
     .group = "group_internal",
     .print_kind = 1,
     .info = "info_profi_phone_ports",
     .cb = phone_ports_page(profi_phone_ports_dect_page, profi_phone_ports_dect_enabled)},
    {.id = "profi_isdn_devices",
     .title = "page_profi_isdn_devices",
     .group = "group_internal",
     .print_kind = 1,
     .cb = kIsdnDevices},
    {.id = "profi_door_relay",
     .title = "page_profi_door_relay",
     .group = "group_internal",
     .print_kind = 1,
     .cb = checked_page(profi_door_relay_page, profi_door_relay_prepare, profi_door_relay_posted,
                        profi_door_relay_enabled)},
    {.id = "profi_groups",
     .title = "page_profi_groups",
     .group = "group_internal",
     .print_kind = 1,
     .cb = kGroups},
    {.id = "profi_qza",
     .title = "page_profi_qza",
     .group = "group_internal",
     .first = feature("qza_menu"),
     .print_kind = 1,
     .cb = kQza},
    {.id = "profi_user_name",
     .title = "page_profi_user_name",
     .group = "group_internal",
     .first = feature_off("fnp"),
     .print_kind = 1,
     .cb = kNumberPlan},
    {.id = "profi_ava_1",
     .title = "page_profi_ava_combined",
     .group = "group_incoming",
     .first = feature("combine_ava"),
     .print_kind = 1,
     .info = "info_profi_ava_1",
     .cb = incoming_page(profi_ava_combined_page)},
    {.id = "profi_ava_1",
     .title = "page_profi_ava_1",
     .group = "group_incoming",
     .first = feature_off("combine_ava"),
     .print_kind = 1,
     .cb = incoming_page(profi_ava_1_page)},
    {.id = "profi_ava_2",
     .title = "page_profi_ava_2",
     .group = "group_incoming",
     .first = feature_off("combine_ava"),
     .print_kind = 1,
     .cb = incoming_page(profi_ava_2_page)},
    {.id = "profi_ava_3",
     .title = "page_profi_ava_3",
     .group = "group_incoming",
     .first = feature_off("combine_ava"),
     .print_kind = 1,
     .cb = incoming_page(profi_ava_3_page)},
    {.id = "profi_ava_sms",
     .title = "page_profi_ava_sms",
     .group = "group_incoming",
     .first = feature("ava_sms"),
     .print_kind = 1,
     .cb = incoming_page(profi_ava_sms_page)},
    {.id = "profi_line_settings",
     .title = "page_profi_line_settings",
     .group = "group_incoming",
     .print_kind = 1,
     .cb = incoming_page(profi_line_settings_page)},
    {.id = "profi_div_ext",
     .title = "page_profi_div_ext",
     .group = "group_incoming",
     .first = feature("div_ext"),
     .print_kind = 1,
     .cb = diversion_page(profi_div_ext_page)},
    {.id = "profi_vxp",
     .title = "page_profi_vxp",
     .group = "group_incoming",
     .first = feature("vxp"),
     .print_kind = 1,
     .cb = built(profi_vxp_page)},
    {.id = "profi_access_class",
     .title = "page_profi_access_class",
     .group = "group_outgoing",
     .print_kind = 1,
     .cb = built(profi_access_class_page)},
    {.id = "profi_prefixes",
     .title = "page_profi_prefixes",
     .group = "group_outgoing",
     .print_kind = 1,
     .switch_feature = "barring_ext",
     .alt_title = "page_profi_prefixes_ext",
     .cb = built(profi_prefixes_page)},
    {.id = "profi_dial",
     .title = "page_profi_dial",
     .group = "group_outgoing",
     .print_kind = 1,
     .cb = built(profi_dial_page)},
    {.id = "profi_clip_no_screening_numbers",
     .title = "page_profi_clip_no_screening_numbers",
     .group = "group_outgoing",
     .first = feature("clip_no_scr"),
     .print_kind = 1,
     .cb = kClipNoScreening},
    {.id = "profi_systel_keys",
     .title = "page_profi_systel_keys",
     .group = "group_phones",
     .print_kind = 2,
     .cb = systel_page(profi_systel_keys_page, 1)},
    {.id = "profi_systel_func",
     .title = "page_profi_systel_func",
     .group = "group_phones",
     .print_kind = 1,
     .cb = systel_page(profi_systel_func_page, 0)},
    {.id = "profi_tam", .title = "page_profi_tam", .group = "group_phones", .print_kind = 1, .cb = kTam},
    {.id = "profi_phone_func",
     .title = "page_profi_phone_func",
     .group = "group_phones",
     .print_kind = 1,
     .cb = built(profi_phone_func_page)},
    {.id = "profi_wakeup",
     .title = "page_profi_wakeup",
     .group = "group_phones",
     .first = feature("wakeup"),
     .print_kind = 1,
     .cb = built(profi_wakeup_page)},
    {.id = "profi_div_user",
     .title = "page_profi_div_user",
     .group = "group_diversions",
     .first = feature_off("div_ext"),
     .print_kind = 1,
     .cb = diversion_page(profi_div_user_page)},
    {.id = "profi_div_isdn",
     .title = "page_profi_div_isdn",
     .group = "group_diversions",
     .first = feature_off("div_ext"),
     .print_kind = 1,
     .cb = built(profi_div_isdn_page)},
    {.id = "profi_connection_list",
     .title = "page_profi_connection_list",
     .group = "group_connections",
     .first = feature("costs_settings"),
     .print_kind = 1,
     .cb = built(profi_connection_list_page)},
    {.id = "profi_costs_limit",
     .title = "page_profi_costs_limit",
     .group = "group_connections",
     .first = feature("costs_limit"),
     .print_kind = 1,
     .switch_feature = "time_limit",
     .alt_title = "page_profi_time_limit",
     .cb = callbacks{profi_costs_limit_page, nullptr, profi_costs_limit_posted}},
    {.id = "profi_codes",
     .title = "page_profi_codes",
     .group = "group_safety",
     .print_kind = 1,
     .cb = built(profi_codes_page)},
    {.id = "profi_hotline",
     .title = "page_profi_hotline",
     .group = "group_safety",
     .print_kind = 1,
     .cb = built(profi_hotline_page)},
    {.id = "profi_batch_dial",
     .title = "page_profi_batch_dial",
     .group = "group_safety",
     .first = feature("batch_dial"),
     .print_kind = 1,
     .cb = kBatchDial},
    {.id = "profi_holiday",
     .title = "page_profi_holiday",
     .group = "group_special",
     .first = feature("holiday"),
     .print_kind = 1,
     .cb = kHoliday},
    {.id = "profi_impexp_holiday",
     .title = "page_profi_impexp_holiday",
     .group = "group_upload",
     .first = feature("holiday"),
     .print_kind = 0,
     .info = "info_profi_upload_holiday",
     .step = false,
     .parent = "top",
     .cb = holiday_transfer},
    {.id = "profi_timer",
     .title = "page_profi_timer",
     .group = "group_special",
     .first = feature("timer"),
     .print_kind = 1,
     .cb = kTimer},
    {.id = "profi_lcr",
     .title = "page_profi_lcr",
     .group = "group_special",
     .first = feature("lcr"),
     .print_kind = 1,
     .cb = built(profi_lcr_page)},
    {.id = "profi_event",
     .title = "page_profi_event",
     .group = "group_special",
     .print_kind = 1,
     .cb = kEvent},
    {.id = "profi_switchbox",
     .title = "page_profi_switchbox",
     .group = "group_special",
     .first = feature("switchbox"),
     .print_kind = 1,
     .cb = kSwitchbox},
    {.id = "profi_x31",
     .title = "page_profi_x31",
     .group = "group_special",
     .first = feature("x31"),
     .print_kind = 1,
     .cb = kX31},
    {.id = "profi_world_clock",
     .title = "page_profi_world_clock",
     .group = "group_special",
     .first = feature("wt_clock"),
     .print_kind = 1,
     .cb = built(profi_world_clock_page)},
    {.id = "profi_other",
     .title = "page_profi_other",
     .group = "group_special",
     .first = feature("other_stuff"),
     .print_kind = 1,
     .cb = kOther},
    {.id = "profi_remote_service",
     .title = "page_profi_remote_service",
     .group = "group_maintenance",
     .print_kind = 1,
     .cb = kRemoteService},
    {.id = "profi_service_systel",
     .title = "page_profi_service_systel",
     .group = "group_maintenance",
     .first = feature("services_ext"),
     .print_kind = 1,
     .cb = built(profi_service_systel_page)},
    {.id = "profi_service_dect",
     .title = "page_profi_service_dect",
     .group = "group_maintenance",
     .first = feature("services_ext"),
     .print_kind = 0,
     .cb = built(profi_service_dect_page)},
    {.id = "profi_service_lan_module",
     .title = "page_profi_service_lan_module",
     .group = "group_maintenance",
     .first = feature("services_ext"),
     .print_kind = 0,
     .cb = checked_page(profi_service_lan_module_page, nullptr, nullptr, lan_module_enabled)},
    {.id = "profi_service_s0s",
     .title = "page_profi_service_s0s",
     .group = "group_maintenance",
     .first = feature("services_ext"),
     .print_kind = 0,
     .cb = built(profi_service_s0s_page)},
    {.id = "profi_phonebook2",
     .title = "page_profi_phonebook",
     .group = "group_phonebook",
     .first = {DEVELOPER, nullptr},
     .print_kind = 1,
     .info = "info_profi_phonebook",
     .cb = built(profi_phonebook2_page)},
    {.id = "profi_phonebook",
     .title = "page_profi_phonebook",
     .group = "group_phonebook",
     .first = {NOT_DEVELOPER, nullptr},
     .print_kind = 1,
     .cb = built(profi_phonebook_page)},
    {.id = "profi_impexp_lcr",
     .title = "page_profi_upload_lcr",
     .group = "group_upload",
     .print_kind = 0,
     .info = "info_profi_upload_lcr",
     .step = false,
     .parent = "top",
     .cb = lcr_transfer},
    // "info1"/"info2" instead of "info"
    {.id = "profi_impexp_pb",
     .title = "page_profi_upload_pb",
     .group = "group_upload",
     .print_kind = 0,
     .info = "",
     .step = false,
     .parent = "top",
     .cb = phonebook_transfer},
    {.id = "profi_diagnosis",
     .title = "page_profi_diagnosis",
     .group = "group_diagnosis",
     .first = {REMOTE, nullptr},
     .second = feature("diagnose"),
     .print_kind = 1,
     .cb = built(profi_diagnosis_page)},
};

// Personal tree, in menu order.
const tree_row kPersonal[] = {
    {.id = "personal_diversions",
     .title = "page_personal_diversions",
     .group = nullptr,
     .first = right("pd"),
     .print_kind = 1,
     .cb = built(personal_diversions_page)},
    {.id = "personal_vxp",
     .title = "page_personal_vxp",
     .group = nullptr,
     .first = right("vxp"),
     .print_kind = 1,
     .cb = built(personal_vxp_page)},
    {.id = "personal_systel_keys",
     .title = "page_personal_systel_keys",
     .group = nullptr,
     .first = right("pk"),
     .second = value("has_systel"),
     .print_kind = 2,
     .cb = key_page(personal_systel_keys_page)},
    {.id = "personal_phone_options",
     .title = "page_personal_phone_options",
     .group = nullptr,
     .first = right("ps"),
     .print_kind = 1,
     .cb = built(personal_phone_options_page)},
    {.id = "personal_timer",
     .title = "page_personal_timer",
     .group = nullptr,
     .first = right("tmr"),
     .print_kind = 1,
     .cb = built(personal_timer_page)},
    {.id = "personal_phonebook",
     .title = "page_personal_phonebook",
     .group = nullptr,
     .first = right("pb"),
     .print_kind = 1,
     .cb = built(personal_phonebook_page)},
    {.id = "profi_lcr",
     .title = "page_profi_lcr",
     .group = nullptr,
     .first = right("lcr"),
     .second = feature("lcr"),
     .print_kind = 1,
     .info = "info_profi_lcr",
     .cb = built(personal_lcr_page)},
    {.id = "profi_impexp_lcr",
     .title = "page_profi_upload_lcr",
     .group = "group_upload",
     .first = right("lcr"),
     .second = feature("lcr"),
     .print_kind = 0,
     .info = "info_profi_upload_lcr",
     .step = false,
     .parent = "top",
     .cb = lcr_transfer},
};

// Evaluates one test. Without a pool the two feature kinds give opposite answers: FEATURE fails
// because flag reports 0, and FEATURE_OFF holds for the same reason. A tree built without a pool
// therefore has the plain "profi_ava_1" page but not the combined one, and "profi_div_user" but
// not "profi_div_ext".
bool holds(const test &t, cfg_pool *pool, user_object *user)
{
    switch (t.kind) {
    case NONE:
        return true;
    case FEATURE:
        return flag(pool ? pool->pbx_features : nullptr, t.name);
    case FEATURE_OFF:
        return !flag(pool ? pool->pbx_features : nullptr, t.name);
    case VALUE:
        return flag(pool ? pool->pbx_values : nullptr, t.name);
    case RIGHT:
        // A right counts as granted as soon as user_right finds an entry for it; what the entry
        // contains isn't looked at here.
        return user_right(user, t.name) != nullptr;
    case DEVELOPER:
        return developer_mode != 0;
    case NOT_DEVELOPER:
        return developer_mode == 0;
    case REMOTE:
        return remote_pbx_mode != 0;
    }
    return false;
}

// Every tree page asks again on each request whether the user may still
// see it: the expert tree is an administrator's, a personal page needs its
// rights; then the page's own test.
int tree_page_enabled(navigator_page *page)
{
    // Gathers what the check needs and refuses if any of it is missing: a navigator, a user for
    // its session, and a "top" page with a parent. The user is looked up anew each time instead of
    // being remembered from registration, so a session that has lost its user is refused on its
    // next request.
    navigator_object *navigator = page->navigator;
    user_object *user = web_users && navigator ? user_of_session(web_users, navigator->session) : nullptr;
    navigator_page *top = navigator ? navigator_find(navigator, "top") : nullptr;
    if (!user || !top || !top->parent)
        return 0;
    // The parent of "top" tells which tree register_setup_pages built for this navigator. It must
    // match the user's present role. An administrator holding a personal tree is refused, and so
    // is an ordinary user holding the expert tree, for instance after the role changed or another
    // user took over the session.
    const bool expert = std::strcmp(top->parent, "profi") == 0;
    if (expert != (user_is_admin(user) != 0))
        return 0;
    const tree_row *rows = expert ? kExpert : kPersonal;
    // The length has to be taken from the arrays themselves, since std::size doesn't work on the
    // plain pointer chosen above. It must follow the same condition as that pointer, or the loop
    // would run past the shorter table.
    const std::size_t count = expert ? std::size(kExpert) : std::size(kPersonal);
    for (std::size_t i = 0; i < count; ++i) {
        const tree_row &r = rows[i];
        if (std::strcmp(r.id, page->name) != 0)
            continue;
        // Only rights are repeated here; feature, value and mode tests were settled at
        // registration and are passed over. That is why a null pool will do: the RIGHT case of
        // holds never reads it.
        for (const test &t : {r.first, r.second})
            if (t.kind == RIGHT && !holds(t, nullptr, user))
                return 0;
        // The row's own callback comes last, so it can rely on a matching user with the needed
        // rights. Without a callback the page is enabled.
        return r.cb.enabled ? r.cb.enabled(page) : 1;
    }
    // A page whose name stands in neither row of the chosen table is refused. Whoever gives
    // tree_page_enabled to another page must also add a row for it.
    return 0;
}

// "page_x" -> "info_x".
std::string info_key(const char *title)
{
    // Works on the title key, not on the page id: "profi_lines" has the title
    // "page_profi_external_numbers", so its help is "info_profi_external_numbers". Five characters
    // are compared and skipped, the length of "page_". A key without that prefix comes back
    // unchanged, and the title must not be null.
    return std::strncmp(title, "page_", 5) == 0 ? "info_" + std::string(title + 5) : std::string(title);
}

// Turns table rows into pages of the navigator. A row whose tests fail leaves no page behind, so
// looking up its id later finds nothing. Pages and steps are added in table order, which makes the
// order of the rows the order of the steps. The pool may be null; features then read as off. The
// "top" page isn't made here but by register_setup_pages, before the call.
void add_tree(navigator_object *navigator, cfg_pool *pool, user_object *user, const char *parent,
              const tree_row *rows, std::size_t count)
{
    variables *features = pool ? pool->pbx_features : nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        const tree_row &r = rows[i];
        if (!holds(r.first, pool, user) || !holds(r.second, pool, user))
            continue;
        // One choice serves twice: the title picked here is shown, and further down it also yields
        // the info key. "profi_costs_limit" with "time_limit" on thus gets both the title and the
        // help of the time limit.
        const bool switched = r.switch_feature && flag(features, r.switch_feature);
        const char *title = switched ? r.alt_title : r.title;
        // The cast only removes const, because the group travels as an untyped pointer. Rows of
        // the personal tree mostly have no group and pass null.
        void *group = r.group ? const_cast<char *>(pbx_text(r.group)) : nullptr;
        navigator_page_build_function build = r.cb.build ? r.cb.build : setup_info_page;
        navigator_page *page = navigator_page_new(r.id, pbx_text(title), r.parent ? r.parent : parent, group,
                                                  build, r.print_kind);
        page->prepare = r.cb.prepare;
        page->posted = r.cb.posted;
        page->second_pass = r.cb.second_pass;
        page->print_html = r.cb.print_html;
        page->print_pdf = r.cb.print_pdf;
        page->download = r.cb.download;
        // The row's own enabled must not be assigned here directly, or the check of user, role and
        // rights would be skipped for that page. tree_page_enabled calls it after those checks.
        page->enabled = tree_page_enabled;
        // The empty info marks the phone-book transfer page, which explains itself in two parts.
        // Both keys are fixed here, so another row with an empty info would show the phone-book
        // texts as well.
        if (r.info && !r.info[0]) {
            navigator_page_set_var(page, "info1", pbx_text("info_profi_upload_pb_1"));
            navigator_page_set_var(page, "info2", pbx_text("info_profi_upload_pb_2"));
        } else {
            std::string info = r.info ? r.info : info_key(title);
            navigator_page_set_var(page, "info", pbx_text(info.c_str()));
        }
        navigator_add_page(navigator, page);
        if (r.step)
            navigator_add_step(navigator, "top", r.id);
    }
}

// A page that isn't registered is silently passed over. page_titles_update relies on this: it
// names pages without asking first whether their rows passed the tests.
void set_title(navigator_object *navigator, const char *id, const std::string &title)
{
    if (navigator_page *page = navigator_find(navigator, id))
        navigator_page_set_title(page, title.c_str());
}

std::string T(const char *key)
{
    return pbx_text(key);
}

// The click callback type has a data argument that isn't needed here, so this and the next
// function only adapt the public functions to it.
void hidden_options_reset_click(navigator_object *navigator, void *)
{
    hidden_options_reset(navigator);
}

void help_visible_click(navigator_object *navigator, void *)
{
    help_visible_set(navigator);
}

} // namespace

// Tells whether at least one step of "top" can be opened now. It stops at the first enabled one. A
// navigator without a "top" page, or one whose steps are all refused, gives 0. Because it asks the
// pages themselves, the answer can change between calls as roles, rights and the pages' own tests
// change.
int setup_pages_offered(navigator_object *navigator)
{
    navigator_page *top = navigator ? navigator_find(navigator, "top") : nullptr;
    if (!top)
        return 0;
    for (const std::string &step : top->steps) {
        navigator_page *page = navigator_find(navigator, step.c_str());
        if (page && navigator_page_is_enabled(page))
            return 1;
    }
    return 0;
}

// Builds exactly one of the two trees for the session's user. Both hang below a page named "top",
// and only its parent, "profi" or "personal", tells them apart; tree_page_enabled depends on that
// string. Without a user nothing is registered. The pool may be null, but the navigator must not
// be, as its session is read unchecked.
void register_setup_pages(navigator_object *navigator, cfg_pool *pool)
{
    user_object *user = web_users ? user_of_session(web_users, navigator->session) : nullptr;
    if (!user)
        return;
    if (user_is_admin(user)) {
        navigator_page *top =
            navigator_page_new("top", pbx_text("page_profi_top"), "profi", nullptr, profi_top_page, 0);
        navigator_page_set_var(top, "info", pbx_text("info_profi_top"));
        navigator_add_page(navigator, top);
        add_tree(navigator, pool, user, "profi", kExpert, std::size(kExpert));
        // This has to follow add_tree, because titles can only be set on pages that exist. It
        // needs a loaded pool, since the titles are put together from counts, features and values
        // of the PBX. The personal branch has no such call: none of the pages renamed there occur
        // in its table.
        if (pool && pool->loaded)
            page_titles_update(navigator, pool);
    } else {
        navigator_page *top = navigator_page_new("top", pbx_text("page_personal_top"), "personal", nullptr,
                                                 personal_top_page, 1);
        navigator_page_set_var(top, "info", pbx_text("info_personal_top"));
        navigator_add_page(navigator, top);
        add_tree(navigator, pool, user, "personal", kPersonal, std::size(kPersonal));
    }
}

// The value must not be empty: profi_top_page shows the input field only for a filled variable.
// Setting four zeros, the full length of that field, is thus what replaces the unlabelled button
// by the field when the page is next built.
void hidden_options_reset(navigator_object *navigator)
{
    variables_set(navigator->vars, "hidden_options", "0000");
}

void help_visible_set(navigator_object *navigator)
{
    variables_set(navigator->vars, "help_visible", "1");
}

// The page has two forms. With a loaded pool it sits in the expert frame and shows the PBX
// version, the help text, a button into the tree and the hidden-options element. Otherwise it
// builds a bare layout that offers ways to get a pool. Only the first form uses the frame, so the
// second has to add its layout to the registry itself.
void profi_top_page(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    cfg_pool *pool = session_pool(navigator);
    const char *focus = nullptr;
    if (pool && pool->loaded) {
        visual_object *content = make_setup_page_frame(page, registry, 1);
        visual_object *panes = visual_layout_new(registry, nullptr, -100, "panes");
        visual_container_add(content, panes);
        safestring *version = safestring_new(64, 64);
        pbx_version_text(pool, version);
        visual_layout_add_cell(visual_layout_add_row(panes), -1, -1, 1, 1, 0,
                               visual_text_new(registry, "pbxname", safestring_cstr(version), 0), nullptr);
        safestring_free(version);
        visual_layout_add_cell(
            visual_layout_add_row(panes), -1, -1, 1, 1, 0,
            visual_smarttext_new(registry, "textl", pbx_text("info_profi_top"), nullptr, nullptr), nullptr);
        visual_layout_add_cell(visual_layout_add_row(panes), -1, -1, 1, 1, 0, page_line_breaks(registry, 2),
                               nullptr);
        // The target must be a page that was registered. "profi_hardware" exists only with the
        // "hw" feature, as its row demands; "profi_lines" has no such condition in its row and
        // serves as the start otherwise.
        const char *target = flag(pool->pbx_features, "hw") ? "profi_hardware" : "profi_lines";
        visual_layout_add_cell(
            visual_layout_add_row(panes), -1, -1, 1, 1, 0,
            visual_nav_button_new(registry, {.class_style = "toolbtn@color:blue;font-size:12pt;padding:10px",
                                             .label = pbx_text("text_navigator"),
                                             .image = "/images/help_off.gif",
                                             .target = target,
                                             .click = help_visible_click}),
            "textb");
        // An unset or empty variable leads to the button, a filled one to the input field. After a
        // click on the button the variable holds "0000", so the next build takes the first branch.
        // The binding ties the field to the same variable, and both size and maxlength are four to
        // fit that value.
        const char *hidden = variables_get(navigator->vars, "hidden_options");
        visual_object *last;
        if (hidden && hidden[0]) {
            navigator_var_binding *binding =
                navigator_var_binding_new(navigator, "eel", "hidden_options", 0, 0);
            widget_binding b = navigator_var_binding_of(binding);
            last = visual_input_new(registry,
                                    {.binding = b, .size = 4, .maxlength = 4, .allowed = name_chars()});
            // This has to be the name given to the binding above, because the focus is set by that
            // name at the end of the function. In every other case focus stays null.
            focus = "eel";
        } else {
            last = visual_nav_button_new(
                registry,
                {.class_style = "navbutton", .kind = 0, .label = "", .click = hidden_options_reset_click});
            // The button has no label, so the key gives it a way to be reached that doesn't depend
            // on seeing it.
            visual_nav_button_set_accesskey(last, 'y');
        }
        visual_layout_add_cell(visual_layout_add_row(panes), -1, -1, 1, 1, 0, last, nullptr);
    } else {
        visual_object *panes = visual_layout_new(registry, nullptr, -100, "panes");
        visual_layout_set_cellpadding(panes, 5);
        visual_layout_set_cellspacing(panes, 2);
        visual_registry_add(registry, panes);
        visual_layout_add_cell(
            visual_layout_add_row(panes), -1, -1, 1, 1, 0,
            visual_smarttext_new(registry, "textl", pbx_text("info_profi_top_nopool"), nullptr, nullptr),
            nullptr);
        struct way {
            const char *label, *image, *id, *target;
        };
        // A missing setting counts as "1", so the entry for a new pool is offered by default. Only
        // the first character is compared: "1" and "10" keep the entry, "0" or an empty value
        // drops it.
        const char *fn = ini_get("variant:fn", "1");
        const way ways[] = {
            {"info_profi_top_pool_pbx_recv", "/images/big_pbx_recv_off.gif", "main_pool_pbx_recv",
             "page_pool_pbx_recv"},
            {"info_profi_top_pool_new", "/images/big_new_off.gif", "main_pool_new", "page_pool_new"},
            {"info_profi_top_pool_load", "/images/big_load_off.gif", "main_pool_load", "page_pool_load"},
        };
        // The order of the array is the order on the page. The one conditional entry is recognised
        // by its id, so changing that id means changing the comparison too.
        for (const way &w : ways) {
            if (std::strcmp(w.id, "main_pool_new") == 0 && (!fn || fn[0] != '1'))
                continue;
            visual_layout_add_cell(
                visual_layout_add_row(panes), -1, -1, 1, 1, 0,
                visual_nav_button_new(registry, {.class_style = "toolbtn@width:100%;text-align:left",
                                                 .label = pbx_text(w.label),
                                                 .image = w.image,
                                                 .id = w.id,
                                                 .target = w.target}),
                nullptr);
        }
    }
    visual_registry_add(registry, page_set_focus(registry, focus));
    visual_registry_add(registry, page_hidden_submit(registry));
}

// Composes the titles that depend on the equipment of the PBX. Each one is built afresh from text
// keys and never from the title in place, so the function can be called again after the pool has
// changed without parts piling up. It replaces titles only; the help texts chosen in add_tree
// stay. The pool must not be null.
void page_titles_update(navigator_object *navigator, cfg_pool *pool)
{
    variables *features = pool->pbx_features;
    variables *values = pool->pbx_values;
    std::string title = T("text_dev") + " " + T("text_analogue_dev");
    if (module_flags_all(pool) & 0x2)
        title += " / " + T("text_system_phones_analog_dev");
    set_title(navigator, "profi_phone_ports_analog", title);
    set_title(navigator, "profi_phone_ports_systel", T("text_dev") + " " + T("text_system_phones_dev"));
    set_title(navigator, "profi_phone_ports_dect", T("text_dev") + " " + T("text_dect_dev"));

    // USB ports are taken off the internal S0 count before asking whether any ISDN is left. With
    // "#s0_int" 3 and "#usb" 1 the result is 2 and the ISDN text appears; with 1 and 1 it is 0 and
    // it doesn't. The USB text hangs on the feature, not on the count, and the comma is added only
    // when both texts appear.
    const bool isdn = variables_get_int(values, "#s0_int") - variables_get_int(values, "#usb") > 0;
    const bool usb = flag(features, "usb");
    title = T("text_dev") + " ";
    if (isdn)
        title += T("text_isdn_dev");
    if (isdn && usb)
        title += ", ";
    if (usb)
        title += T("text_usb_dev");
    set_title(navigator, "profi_isdn_devices", title);

    const char *qza_name = variables_get(values, "qza_name");
    // With "qza_menu" the name belongs to a page of its own, and the groups page keeps the title
    // from its row. Without it that page isn't registered, so the groups page takes the name into
    // its title, but only if "ext_grp" and "am_active" are both set.
    if (flag(features, "qza_menu")) {
        set_title(navigator, "profi_qza", qza_name ? qza_name : "");
    } else {
        title = T("page_profi_groups");
        if (flag(features, "ext_grp") && flag(values, "am_active"))
            title += std::string(" / ") + (qza_name ? qza_name : "");
        set_title(navigator, "profi_groups", title);
    }

    title = T("text_dev") + " ";
    // The order matters when features overlap. Alarm counts only together with a relay: alarm and
    // door without a relay fail the first test and end at the plain door title. The last branch
    // takes everything else, such as a relay without alarm, with or without a door.
    if (flag(features, "alarm") && flag(features, "relay"))
        title += T("page_profi_door_relay_alarm");
    else if (flag(features, "door") && !flag(features, "relay"))
        title += T("page_profi_door");
    else
        title += T("page_profi_door_relay");
    set_title(navigator, "profi_door_relay", title);

    set_title(navigator, "profi_connection_list", T("page_profi_connection_list") + ", " + T("text_cti"));

    // With this feature the mode stored in the configuration decides the title and overrides the
    // one add_tree chose by "time_limit". The length is tested before the first byte is read, so a
    // missing or empty element counts as the time limit, just like a first byte of 0. Without the
    // feature the title from registration stands.
    if (flag(features, "limit_mode")) {
        cfg_data *limit = cfgp_find(pool, CFG_COST_LIMIT_MODE);
        const bool costs = limit && limit->dl > 0 && cfgdata_bytes(limit)[0] != 0;
        set_title(navigator, "profi_costs_limit",
                  T(costs ? "page_profi_costs_limit" : "page_profi_time_limit"));
    }

    // The two counts are independent, which gives four results. One DSL module and one dial-in
    // module give both texts with a slash between them, a single kind gives its text alone, and
    // with neither only the page name remains.
    const bool dsl = variables_get_int(values, "#lan_dsl_modules") > 0;
    const bool dial_in = variables_get_int(values, "#lan_isdn_dial_in_modules") > 0;
    title = T("page_network_wan") + " ";
    if (dsl)
        title += T("text_dsl");
    if (dsl && dial_in)
        title += "/";
    if (dial_in)
        title += T("text_isdn");
    set_title(navigator, "network_wan", title);
}

// Runs the line and the audio, door and relay-free VIO queries named here on the session's pool as
// the pages' prepare step. Without a pool it does nothing, so it may be called at any time. The
// remaining details follow in incoming_pages_posted.
void incoming_pages_prepare(navigator_page *page)
{
    if (cfg_pool *pool = session_pool(page->navigator)) {
        pbx_info_lines(pool);
        pbx_info_audio_door_vio(pool);
    }
}

// Counterpart of the prepare step, used by incoming_page both as posted and as second_pass. It
// therefore has to stand being run more than once on the same pool, and like the prepare step it
// does nothing when the session has no pool.
void incoming_pages_posted(navigator_page *page)
{
    if (cfg_pool *pool = session_pool(page->navigator)) {
        pbx_info_line_variants(pool);
        pbx_info_door_relays(pool);
        pbx_info_subscriber_kinds(pool);
    }
}

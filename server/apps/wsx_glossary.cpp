// The glossary application: help data, reload clock, history and the topic
// and contents page.
#include "server/apps/wsx_glossary.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

#include <strings.h>

#include "server/apps/wsx_agent.h"
#include "server/base/glossary.h"
#include "server/base/key_value_list.h"
#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/kernel/smtmsg.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/settings/settings.h"
#include "server/shell/server_restart.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_smarttext.h"
#include "server/webfw/visual_text.h"

namespace
{

// Shows help topics out of one shared glossary, g_help, which is loaded at start and can be
// reloaded by a timer. Per navigator, the variables "topic" and "scroll_y" say what is shown, and
// the object "glos" holds the way back. A reply first takes in the request and runs the click
// handlers, which change these values, and then builds the page from them. Links found while a
// topic is built become buttons, whose clicks arrive with a later request and lead to follow.
constexpr std::size_t HISTORY_DEPTH = 5;

wsx_agent g_agent;
glossary *g_help = nullptr;
int g_link_counter = 0;

// The topics visited, newest last, with their scroll positions.
struct glossary_history {
    std::deque<std::pair<std::string, int>> entries;
    std::string current; // the resolved name of the topic shown
};

// Makes room before adding, so the list never grows past HISTORY_DEPTH: with A to E held, pushing
// F drops A and leaves B to F.
void glossary_history_push(glossary_history *history, const char *topic, int scroll)
{
    if (history->entries.size() == HISTORY_DEPTH)
        history->entries.pop_front();
    history->entries.emplace_back(topic, scroll);
}

// Returns false on an empty history and then leaves both outputs as they were.
bool glossary_history_pop(glossary_history *history, std::string *topic, int *scroll)
{
    if (history->entries.empty())
        return false;
    *topic = history->entries.back().first;
    *scroll = history->entries.back().second;
    history->entries.pop_back();
    return true;
}

const char *text(const char *key)
{
    return wsx_text(&g_agent, key);
}

// Gives null until glossary_register_pages has added the object; the other callers rely on that
// having happened.
glossary_history *history_of(navigator_object *navigator)
{
    return static_cast<glossary_history *>(navigator_object_get(navigator, "glos"));
}

// Follows a link: the topic shown goes to the history.
void follow(navigator_object *navigator, const char *topic, bool reset_scroll)
{
    // On a first visit no topic is shown yet, so nothing is pushed and the page gets no back
    // button.
    if (const char *shown = variables_get(navigator->vars, "topic"))
        glossary_history_push(history_of(navigator), shown, variables_get_int(navigator->vars, "scroll_y"));
    if (reset_scroll)
        variables_set_int(navigator->vars, "scroll_y", 0);
    variables_set(navigator->vars, "topic", topic);
}

// The topic is the button's own copy of the string, made in topic_button or build_topic.
void follow_clicked(navigator_object *navigator, void *topic)
{
    follow(navigator, static_cast<const char *>(topic), true);
}

// The topic being left is not pushed, so going back shortens the history and there is no way
// forward again.
void back_clicked(navigator_object *navigator, void *)
{
    std::string topic;
    int scroll = 0;
    if (glossary_history_pop(history_of(navigator), &topic, &scroll)) {
        variables_set(navigator->vars, "topic", topic.c_str());
        variables_set_int(navigator->vars, "scroll_y", scroll);
    }
}

// The number makes the id, so it must differ among the buttons of one page. The topic is
// duplicated because the click comes in a later request, when the list or text it was taken from
// may be gone; the button then owns the copy.
visual_object *topic_button(visual_registry *registry, const char *class_style, const char *topic, int number)
{
    char id[32];
    std::snprintf(id, sizeof id, "glos_%i", number);
    visual_object *button = visual_nav_button_new(registry, {.class_style = class_style,
                                                             .kind = 0,
                                                             .label = topic,
                                                             .id = id,
                                                             .click = follow_clicked,
                                                             .user_data = jx_strdup(topic)});
    visual_nav_button_own_user_data(button);
    return button;
}

// Smart-text links: a topic with a text, other than the one shown.
visual_object *resolve_link(visual_registry *registry, void *history, const char *word)
{
    const char *resolved = nullptr;
    if (!glos_lookup(g_help, word, &resolved))
        return nullptr;
    // The resolved name is compared, not the word itself, so another spelling that leads to the
    // topic shown gets no link either.
    if (resolved && strcasecmp(resolved, static_cast<glossary_history *>(history)->current.c_str()) == 0)
        return nullptr;
    // The counter is not reset between pages, so ids keep rising. The contents page numbers its
    // buttons from 0 instead, which cannot clash because build_topic returns before the list when
    // it shows a topic.
    return topic_button(registry, "helplink", word, g_link_counter++);
}

// Lays the page out in three columns: back button, title and contents button on top, and below
// them either one topic's text or the list of topics. The list appears for "contents", for no
// topic and for a topic without a text.
void build_topic(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    glossary_history *history = history_of(navigator);
    visual_object *table = visual_layout_new(registry, nullptr, -100, "help");
    visual_registry_add(registry, table);

    const char *topic = variables_get(navigator->vars, "topic");
    const char *resolved = nullptr;
    const char *body = topic ? glos_lookup(g_help, topic, &resolved) : nullptr;
    bool contents = topic && strcasecmp(topic, "contents") == 0;
    // Must be set before the smart text is created, as resolve_link compares against it. An
    // unknown topic leaves it empty.
    history->current = resolved ? resolved : "";

    visual_layout_row *row = visual_layout_add_row(table);
    // Without a history an empty container takes the cell, so the title stays in the second
    // column.
    visual_object *back = history->entries.empty()
                              ? visual_container_new(registry, nullptr, nullptr)
                              : visual_nav_button_new(registry, {.class_style = "imgbtn",
                                                                 .kind = 0,
                                                                 .image = "/images/back_off.gif",
                                                                 .hover_image = "/images/back_on.gif",
                                                                 .id = "nav_back",
                                                                 .click = back_clicked});
    visual_layout_add_cell(row, 40, 30, 1, 1, 2, back, "title");
    const char *name = contents ? text("text_glossary") : body ? history->current.c_str() : "";
    visual_layout_add_cell(row, -1, -1, 1, 1, 2, visual_text_new(registry, "topic", name, 0), "title");
    visual_object *index = visual_nav_button_new(registry, {.label = text("text_contents"),
                                                            .image = "/images/glossary_content.gif",
                                                            .id = "nav_contents",
                                                            .click = follow_clicked,
                                                            .user_data = jx_strdup("contents")});
    visual_nav_button_own_user_data(index);
    visual_layout_add_cell(row, -1, -1, 1, 1, 6, index, "title");

    if (body && !contents) {
        row = visual_layout_add_row(table);
        visual_layout_add_cell(row, -1, -1, 3, 1, 0,
                               visual_smarttext_new(registry, "glossary", body, resolve_link, history),
                               "helptext");
        row = visual_layout_add_row(table);
        visual_layout_add_cell(row, -1, -1, 3, 1, 0, visual_text_new(registry, nullptr, "", 0), nullptr);
        row = visual_layout_add_row(table);
        visual_layout_add_cell(
            row, -1, -1, 3, 1, 0,
            visual_smarttext_new(registry, "legal", text("text_feature_legal"), nullptr, nullptr), nullptr);
        return;
    }
    key_value_list topics;
    // An empty list is a ring whose head points to itself; the loop below ends when it comes back
    // to the head.
    topics.next = topics.prev = &topics;
    glos_list_topics(g_help, &topics);
    int previous = 255, i = 0;
    visual_object *group = nullptr;
    for (key_value_list *node = topics.next; node != &topics; node = node->next, ++i) {
        int letter = std::toupper(static_cast<unsigned char>(node->key[0]));
        // A new row starts when the upper-case initial changes: "Agent" opens A, "alarm" joins it,
        // "Busy" opens B. This needs the list ordered by initial, otherwise a letter would appear
        // twice.
        if (!group || letter != previous) {
            previous = letter;
            char shown[2] = {static_cast<char>(letter), 0};
            row = visual_layout_add_row(table);
            visual_layout_add_cell(row, -1, -1, 1, 1, 0, visual_text_new(registry, "helpletter", shown, 0),
                                   "helpletter");
            group = visual_container_new(registry, nullptr, nullptr);
            // The group spans two columns beside the one-column letter, which fills the three
            // columns of the table.
            visual_layout_add_cell(row, -1, -1, 2, 1, 0, group, "helptext");
        }
        visual_container_add(group,
                             topic_button(registry, "helplink@display:block;width:100%", node->key, i));
    }
    // The list can go now because the buttons hold their own copies of the keys.
    glos_free_topics(&topics);
}

void glossary_register_pages(wsx_agent *, navigator_object *navigator)
{
    navigator_clear_pages(navigator);
    navigator_add_page(navigator,
                       navigator_page_new("top", text("page_top"), "glossary", nullptr, build_topic, 0));
    // Registering the pages again keeps an existing history. The function passed along gives the
    // navigator the means to delete it.
    if (!history_of(navigator))
        navigator_object_add(navigator, "glos", new glossary_history,
                             [](void *history) { delete static_cast<glossary_history *>(history); });
}

void glossary_reply(wsx_agent *agent, smt_thread *thread)
{
    nl_state *state = agent->state;
    navigator_object *navigator = state->navigator;
    nl_check_cur_page(state);
    nl_apply_request(state);
    JX_ASSERT(history_of(navigator));
    // A topic named in the request is followed without setting scroll_y back to 0, unlike a
    // clicked link.
    if (const char *topic = nl_field(state, "topic"))
        follow(navigator, topic, false);
    safestring *page_text = page_buffer_new();
    // Click handlers run here, before the page is built, so the build already sees the new topic.
    nl_dispatch_post(state);
    navigator_page *page = navigator_find(navigator, navigator_current(navigator));
    JX_ASSERT(page);
    nl_invalid_spacing(state);
    navigator_page_prepare(page);
    navigator_page_build(page);
    visual_registry_reset_all(navigator->registry);
    wsx_send_page(agent, thread, page, text("title"), page_text);
}

// Without its help the glossary stops the start: the reason then goes to
// the console log as well as the terminal, like every stop's.
bool load_help(bool at_start)
{
    // The name serves the message alone, as glos_load gets module and language itself. It is built
    // ahead of the load so that nothing comes between a failing load and the reading of errno.
    std::string file = std::string(pbx_module_name()) + "_" + ui_language() + ".hlp";
    if (glos_load(g_help, pbx_module_name(), ui_language()))
        return true;
    const std::string refusal = loc_load_refusal("help", file, errno);
    if (at_start)
        server_tell_stop_reason("%s", refusal.c_str());
    else
        std::fprintf(stderr, "%s\n", refusal.c_str());
    return false;
}

// The glossary object is created once and refilled by later loads, so the pointer given to
// page_set_help_glossary stays the same. A result of 0 reports the failure.
int glossary_start(wsx_agent *)
{
    if (!g_help)
        g_help = glos_new();
    page_set_help_glossary(g_help);
    return g_help && load_help(true);
}

// The clock is requested just when debug:glossary is set to a non-empty value; its alarm is
// glossary_reload.
void glossary_setup_timer(wsx_agent *agent, smt_thread *thread)
{
    if (ini_get("debug:glossary", "")[0])
        send_smttime_clock(&agent->timer, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0, 1000, 0, 0,
                           nullptr);
}

// The result is ignored: a failed reload prints its reason and the application goes on running.
void glossary_reload(wsx_agent *, smt_thread *)
{
    load_help(false);
}

const wsx_application kGlossary = {
    .agent_name = "wsx_glossary",
    .aliases = {"glossary", nullptr},
    .language = "glossary",
    .texts_required = 1,
    .application = "glossary",
    .dialog = WSX_DIALOG_GLOSSARY,
    .register_pages = glossary_register_pages,
    .reply = glossary_reply,
    .start = glossary_start,
    .setup_timer = glossary_setup_timer,
    .alarm = glossary_reload,
};

} // namespace

int wsx_glossary_init()
{
    g_agent.app = &kGlossary;
    // A repeated call ends here, before a second termination hook would be registered.
    if (smt_lookup_agent(kGlossary.agent_name))
        return 0;
    smt_register_term_hook([] {
        // The shared pointer is withdrawn before the glossary behind it is freed.
        page_set_help_glossary(nullptr);
        glos_free(g_help);
        g_help = nullptr;
    });
    return wsx_agent_declare(&g_agent);
}

/*
 * Edits the PBX phone book and moves it between the pool and a tab-separated text file. An
 * uploaded file is held in the navigator's variables, parsed by phonebook_import_read for the
 * preview, and parsed again by pb_import_confirm, the one import step that writes to the pool. The
 * variables pb_imp_an and pb_imp_mode carry the numbering choice and the importing state from
 * request to request. The export writes numbered lines in the layout the numbered import reads.
 * The contact page works differently: a model supplies the rows, delegates build the cell widgets,
 * and signals join filter, buttons and model.
 */
#include "server/pbxpages/phonebook_pages.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgdata.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_phonebook.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/pb2_models.h"
#include "server/pbxpages/components/phonebook_editor.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/pbxpages/jxset_pages.h"
#include "server/platform/jx_mem.h"
#include "server/webdata/session_manager.h"
#include "server/webfw/mvc_extra.h"
#include "server/webfw/mvc_view.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_bool.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_object.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_smarttext.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

namespace
{

// This and the next constant choose the name or the number text inside the phone-book group; both
// are read with the same entry index n.
constexpr int kNameSub = 0;
constexpr int kNumberSub = 1;
// Longest name or number, in bytes and without its quotes, that an import accepts: 254 bytes pass,
// 255 end the import with PB_IMP_FIELD.
constexpr std::size_t kMaxField = 254;
constexpr int kPreviewRows = 10;
constexpr const char *kHeldFile = "pb_imp_data"; // the uploaded file until the import ends

// Falls back to the key itself when no texts are loaded, so labels are never null.
const char *pbx_text(const char *key)
{
    localizer *texts = setup_texts();
    return texts ? localize(texts, key) : key;
}

// A missing pool, missing values or a negative count all give 0. Loops over the book then do
// nothing, and an import finds neither a valid entry number nor a free entry.
int book_size(cfg_pool *pool)
{
    int size = pool && pool->pbx_values ? variables_get_int(pool->pbx_values, "#pb") : 0;
    return size > 0 ? size : 0;
}

// The text handed out by pool_get_string belongs to the caller, so it is copied into the string
// first and then released with jx_free. An entry without text reads as empty.
std::string read_text(cfg_pool *pool, int sub, int n)
{
    char *text = nullptr;
    pool_get_string(pool, CFG_PHONEBOOK_GROUP, sub, n, &text);
    std::string value = text ? text : "";
    jx_free(text);
    return value;
}

// A name element holding no bytes at all counts as taken; a missing one or
// one holding the empty text is free.
bool name_taken(cfg_pool *pool, int n)
{
    cfg_data *element = cfgp_find(pool, CFG_PHONEBOOK_NAME(n));
    if (!element)
        return false;
    // The length has to be tested first, because an element of length 0 has no first byte to look
    // at.
    return element->dl == 0 || cfgdata_bytes(element)[0] != 0;
}

// One leading quote and all trailing quotes come off.
std::string unquote(std::string field)
{
    auto quote = [](char c) { return c == '"' || c == '\''; };
    // Only one quote comes off the front, but every one off the end: '"Ann"' with both kinds
    // around it becomes "Ann with its inner leading quote left, while "005" becomes 005.
    std::size_t begin = !field.empty() && quote(field[0]) ? 1 : 0;
    std::size_t end = field.size();
    // Stopping at begin keeps the length from going negative for a field made of quotes only; a
    // single quote and a pair of them both give the empty text.
    while (end > begin && quote(field[end - 1]))
        --end;
    return field.substr(begin, end - begin);
}

// Splits at every tab and then unquotes each piece, so a tab between quotes still separates. The
// result has at least one field, which lets the caller read fields[0] unchecked. A line of 3, tab,
// Ann, tab gives three fields, the last one empty.
std::vector<std::string> fields_of(const std::string &line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        fields.push_back(
            unquote(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// Text that is not a number reads as 0; numbers beyond an int read as out
// of range.
long long entry_number(const std::string &field)
{
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number look out of range.
    errno = 0;
    long long value = std::strtoll(field.c_str(), nullptr, 10);
    // Overflow in either direction ends up here. LLONG_MAX is above every int book size, so the
    // caller's range check refuses a huge negative number just like a huge positive one.
    if (errno == ERANGE)
        return LLONG_MAX;
    return value;
}

// Export fields keep the file's layout: the separators and quotes become blanks.
std::string export_field(std::string text)
{
    // The text was passed by value, so the pool's data stays as it is. Each character is replaced
    // one for one and the length does not change; single quotes are kept.
    for (char &c : text)
        if (c == '\t' || c == '\r' || c == '\n' || c == '"')
            c = ' ';
    return text;
}

// The import page, its confirmation and the download each ask this on their own request. A missing
// navigator counts as not allowed.
bool may_transfer(navigator_object *navigator)
{
    return navigator && jxset_user_is_admin(navigator);
}

void add_cell(visual_layout_row *row, visual_object *widget)
{
    visual_layout_add_cell(row, -1, -1, 1, 1, 10, widget, nullptr);
}

// The user data of 1 sends pb_import_confirm into its clean-up branch, which drops the held file;
// the OK button shown after a finished import does the same.
visual_object *cancel_button(visual_registry *registry)
{
    return visual_nav_button_new(registry, {.label = "",
                                            .image = "/images/cancel_off.gif",
                                            .id = "pb_imp_cancel",
                                            .target = "<",
                                            .click = pb_import_confirm,
                                            .user_data = reinterpret_cast<void *>(std::intptr_t{1})});
}

// Joins two localized texts: one names the line, the other the reason. The key of the second is
// formed from the error code, so a new code also needs a new text.
std::string error_text(const pb_import_result &result)
{
    char line[160];
    localize_snprintf(setup_texts(), "text_pb_imp_line", line, sizeof line, result.line);
    return std::string(line) + " " +
           pbx_text(loc_key_hex8("text_pb_imp_err", static_cast<std::uint32_t>(result.error)));
}

// The download of the phone-book text file; the download handler serves
// it for the configuration application.
std::string export_target(session_object *session)
{
    // This runs while the page with the button is being built, not when the button is clicked, so
    // the session already carries the mark when the download request arrives.
    if (session)
        variables_set(session->vars, "dl_for_task", "jxset");
    return std::string("location:/download?JXSID=") + (session ? session->id : "") +
           "&page=profi_impexp_pb&filename=export.txt&mimetype=application/octet-stream";
}

} // namespace

// Only parses and leaves the writing to the caller. A faulty line throws away all entries read
// before it and reports the error with its line number. A book without room is no error: the
// entries placed so far are returned. The callback taken is asked only for files without entry
// numbers.
pb_import_result phonebook_import_read(const std::string &text, bool numbered, int book_size,
                                       const std::function<bool(int)> &taken)
{
    pb_import_result result;
    int next = 0; // where the search for a free entry starts
    int line_no = 0;
    for (std::size_t start = 0; start < text.size();) {
        // A last line without a line feed runs to the end of the text. A final line feed does not
        // produce an extra empty line, because start then equals the size and the loop ends.
        std::size_t lf = text.find('\n', start);
        std::size_t end = lf == std::string::npos ? text.size() : lf;
        std::string line = text.substr(start, end - start);
        start = lf == std::string::npos ? text.size() : lf + 1;
        // Counted before empty lines are skipped, so the number in an error message matches the
        // line as a text editor shows it.
        ++line_no;
        // Empties the list before returning, so that no part of a faulty file can reach the pool
        // through a caller that looks only at the entries.
        auto fail = [&](int error) {
            result.entries.clear();
            result.error = error;
            result.line = line_no;
            return result;
        };
        // Empty lines count toward this limit as well, since the check stands before they are
        // skipped.
        if (line_no > kPbImportMaxLines)
            return fail(PB_IMP_TOO_MANY_LINES);
        // Files with CR LF endings leave the CR at the end of the line. It has to go before the
        // tests for an empty and an overlong line, or a blank line would be parsed as a field.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line.size() > kPbImportMaxLineLength)
            return fail(PB_IMP_LONG_LINE);
        std::vector<std::string> fields = fields_of(line);
        std::size_t first = 0;
        int entry = 0;
        if (numbered) {
            long long n = entry_number(fields[0]);
            // Valid numbers run from 0 to book_size - 1: in a book of 200 entries, 199 passes and
            // 200 is refused. The comparison is made in long long, so the cast below cannot lose
            // anything.
            if (n < 0 || n >= book_size)
                return fail(PB_IMP_BAD_ENTRY);
            entry = static_cast<int>(n);
            first = 1;
        } else {
            // Each line takes the next free entry. With entries 0, 1 and 3 taken, the first line
            // goes to 2; the search then starts at 3, skips it, and the second line goes to 4.
            entry = next;
            while (entry < book_size && taken(entry))
                ++entry;
            if (entry >= book_size)
                return result; // the book is full: the rest is dropped
            // Parsing does not change the pool, so taken would still call this entry free for the
            // next line; moving past it keeps two lines from getting the same entry.
            next = entry + 1;
        }
        // A numbered line needs three fields and any other line two. Further fields are ignored.
        if (fields.size() < first + 2)
            return fail(PB_IMP_FIELD);
        if (fields[first].size() > kMaxField || fields[first + 1].size() > kMaxField)
            return fail(PB_IMP_FIELD);
        result.entries.push_back({entry, fields[first], fields[first + 1]});
    }
    return result;
}

std::string phonebook_export_text(cfg_pool *pool)
{
    std::string out;
    const int size = book_size(pool);
    for (int n = 0; n < size; ++n) {
        std::string name = read_text(pool, kNameSub, n);
        std::string number = read_text(pool, kNumberSub, n);
        // Only entries with neither name nor number are left out. The gaps do no harm to a
        // numbered import, since each line carries its entry number.
        if (name.empty() && number.empty())
            continue;
        char nr[16];
        // The number is padded to at least three digits: 5 becomes 005, and 1234 stays 1234. Entry
        // 5 with the name Ann and the number 123 gives the line "005", "Ann", "123", with tabs in
        // place of the commas and a CR LF at the end.
        std::snprintf(nr, sizeof nr, "%.3i", n);
        out += '"';
        out += nr;
        out += "\"\t\"" + export_field(name) + "\"\t\"" + export_field(number) + "\"\r\n";
    }
    return out;
}

// Overwrites name and number of each entry up to the book size with the empty text. The export
// leaves such entries out, and name_taken counts a name element holding the empty text as free.
void phonebook_clear_all(navigator_object *navigator, void *)
{
    cfg_pool *pool = session_pool(navigator);
    if (!pool)
        return;
    const int size = book_size(pool);
    for (int n = 0; n < size; ++n) {
        pool_set_string(pool, CFG_PHONEBOOK_NAME(n), "", 0);
        pool_set_string(pool, CFG_PHONEBOOK_NUMBER(n), "", 0);
    }
}

namespace
{

// Both the preview and the confirmation parse through here and nothing is cached, so each uses the
// current numbering choice and the entries that are free at that moment.
pb_import_result read_held_file(navigator_object *navigator, cfg_pool *pool)
{
    safestring *data = variables_get_ss(navigator->vars, kHeldFile);
    if (!data)
        return {};
    const int numbered = variables_get_int(navigator->vars, "pb_imp_an") == 1;
    // Built from pointer and length, so a zero byte inside the upload does not cut the text short.
    const std::string text(safestring_cstr(data), data->length);
    // Without a pool the callback calls nothing taken, but book_size is 0 then too, so no entry
    // can be handed out.
    return phonebook_import_read(text, numbered, book_size(pool),
                                 [pool](int n) { return pool && name_taken(pool, n); });
}

} // namespace

// The entries are written here, once: the page built in the importing state
// afterwards only reports, so a reload or a page jump writes nothing again.
void pb_import_confirm(navigator_object *navigator, void *user_data)
{
    // The user data selects the task: 0 writes the entries, anything else ends the import and
    // cleans up.
    if (reinterpret_cast<std::intptr_t>(user_data) == 0) {
        // A repeated confirmation must stop here. With an unnumbered file, the names from the
        // first run would now count as taken, and the same list would be stored a second time in
        // the next free entries.
        if (variables_get_int(navigator->vars, "pb_imp_mode") == 1)
            return;
        // The right is asked again because the click comes with a request of its own, independent
        // of the one that built the page.
        cfg_pool *pool = may_transfer(navigator) ? session_pool(navigator) : nullptr;
        if (!pool || !variables_get_ss(navigator->vars, kHeldFile))
            return;
        const pb_import_result result = read_held_file(navigator, pool);
        // The held file and the state stay as they are, so the page built next parses the file
        // again and shows the error.
        if (result.error != PB_IMP_OK)
            return;
        for (const pb_import_entry &e : result.entries) {
            pool_set_string(pool, CFG_PHONEBOOK_NAME(e.entry), e.name.c_str(), 0);
            pool_set_string(pool, CFG_PHONEBOOK_NUMBER(e.entry), e.number.c_str(), 0);
        }
        // Set only after all entries are written, since the page reports success on the strength
        // of this flag alone.
        variables_set_int(navigator->vars, "pb_imp_mode", 1);
        return;
    }
    // Ends the import, whether finished or cancelled. The numbering choice in pb_imp_an is not
    // removed and so remains for the next file.
    variables_remove(navigator->vars, "pb_imp_mode");
    variables_remove(navigator->vars, "upload_data");
    variables_remove(navigator->vars, kHeldFile);
}

void profi_phonebook_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = make_setup_page_frame(page, registry, 1);
    visual_container_add(content, setup_helpbox(page, registry));
    // Upload, download and clear have no use on paper, so the print version goes straight from the
    // help box to the editor.
    if (!registry->print_mode) {
        session_object *session = page->navigator->session;
        visual_object *tools = visual_layout_new(registry, "bingounsel", -100, nullptr);
        visual_layout_set_cellspacing(tools, 2);
        visual_layout_row *row = visual_layout_add_row(tools);
        visual_layout_add_cell(row, -1, -1, 1, 1, 0,
                               visual_nav_button_new(registry, {.class_style = "toolbtn@width:100%",
                                                                .label = pbx_text("text_ul_pb"),
                                                                .id = "pb_upload",
                                                                .target = "profi_impexp_pb"}),
                               "tabcell");
        // Named because the button below is given only a pointer into this string.
        const std::string download = export_target(session);
        visual_layout_add_cell(row, -1, -1, 1, 1, 0,
                               visual_nav_button_new(registry, {.class_style = "toolbtn@width:100%",
                                                                .label = pbx_text("text_dl_pb"),
                                                                .id = "pb_download",
                                                                .target = download.c_str()}),
                               "tabcell");
        visual_object *clear = visual_nav_button_new(registry, {.class_style = "toolbtn@width:100%",
                                                                .label = pbx_text("text_clear_all_pb"),
                                                                .id = "pb_clear_all",
                                                                .click = phonebook_clear_all});
        // The handler empties the whole book in one go, so the button has to ask before it fires.
        visual_nav_button_set_confirm(clear, pbx_text("text_clear_all_pb_cf"));
        visual_layout_add_cell(row, -1, -1, 1, 1, 0, clear, "tabcell");
        visual_container_add(content, tools);
    }
    if (visual_object *editor = phonebook_editor(page, registry, 0))
        visual_container_add(content, editor);
}

void profi_impexp_pb_download(navigator_page *page, safestring *out)
{
    // Without the right or without a pool nothing is appended, and out stays as the caller passed
    // it.
    if (!may_transfer(page->navigator))
        return;
    cfg_pool *pool = session_pool(page->navigator);
    if (!pool)
        return;
    std::string text = phonebook_export_text(pool);
    safestring_append_bytes(out, text.data(), text.size());
}

void profi_impexp_pb_page(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    // A refused user's upload is dropped together with the import state, so the file does not stay
    // behind in the navigator's variables.
    if (!may_transfer(navigator)) {
        variables_remove(navigator->vars, "upload_data");
        variables_remove(navigator->vars, kHeldFile);
        variables_remove(navigator->vars, "pb_imp_mode");
        visual_registry_add(registry, visual_text_new(registry, "error", pbx_text("text_pb_admin_only"), 0));
        return;
    }
    // The application drops an upload after the request that brought it:
    // the page holds the file until the import ends; a new file starts a
    // new preview.
    if (safestring *posted = variables_get_ss(navigator->vars, "upload_data")) {
        // The posted file was obtained from upload_data, so it is handed to the held name before
        // that variable is removed.
        variables_set_ss(navigator->vars, kHeldFile, posted);
        variables_remove(navigator->vars, "upload_data");
        variables_remove(navigator->vars, "pb_imp_mode");
    }
    const int numbered = variables_get_int(navigator->vars, "pb_imp_an") == 1;
    const bool importing = variables_get_int(navigator->vars, "pb_imp_mode") == 1;
    // Read after the handover above, so a file that came with this very request is already found
    // here and previewed at once.
    safestring *data = variables_get_ss(navigator->vars, kHeldFile);
    if (!importing) {
        visual_registry_add(registry, page_line_breaks(registry, 1));
        // The two explanations come from the page's own variables and follow the numbering choice;
        // a missing one shows as empty text.
        const char *info = navigator_page_var(page, numbered ? "info1" : "info2");
        visual_registry_add(registry,
                            visual_smarttext_new(registry, "text", info ? info : "", nullptr, nullptr));
        visual_registry_add(registry, page_line_breaks(registry, 3));
        widget_binding b =
            navigator_var_binding_of(navigator_var_binding_new(navigator, "pb_imp_an", "pb_imp_an", 1, 0));
        visual_object *box = visual_bool_new(registry, {.binding = b});
        visual_bool_set_label(box, pbx_text("text_pb_imp_entry"));
        // Changing the box submits the page at once, so the held file is parsed again under the
        // other numbering rule and the preview changes with it.
        visual_object_set_flag(box, VO_SUBMIT_ON_CHANGE, 1);
        visual_registry_add(registry, box);
    }
    visual_registry_add(registry, page_line_breaks(registry, 1));
    // Without a held file there is nothing to preview, so the page offers the upload form and ends
    // here.
    if (!data) {
        // The form posts to an address of its own, so the session id has to be put into it for the
        // upload to reach the same session.
        std::string action = "/jxset";
        if (navigator->session)
            action += std::string("?JXSID=") + navigator->session->id;
        visual_registry_add(registry,
                            visual_upload_form_new(registry, "dialog", action.c_str(), "text/plain",
                                                   pbx_text("text_pb_file"), pbx_text("text_post")));
        return;
    }
    // Importing, the entries were written by the confirmation; the page
    // only reports (the preview of the importing state is never shown).
    const pb_import_result result =
        importing ? pb_import_result{} : read_held_file(navigator, session_pool(navigator));
    // After a parse error the list is empty, so the table shows just its header and the reason
    // follows in the dialog below.
    if (!importing) {
        visual_object *table = visual_table_new(registry, nullptr, "pb_imp", 0);
        visual_table_add_header_text(table, "", nullptr, 1, 1);
        visual_table_add_header_text(table, pbx_text("cfg_name"), nullptr, 1, 1);
        visual_table_add_header_text(table, pbx_text("cfg_number"), nullptr, 1, 1);
        // Counts all entries, including those not shown, so that the dots appear once. With 12
        // entries, counts 0 to 9 give rows, count 10 gives the row of dots and count 11 gives
        // nothing.
        int shown = 0;
        for (const pb_import_entry &e : result.entries) {
            if (shown < kPreviewRows) {
                char nr[160];
                localize_snprintf(setup_texts(), "cfg_pb_entry_nr", nr, sizeof nr, e.entry);
                visual_table_row *row = visual_table_add_row(table, nullptr);
                visual_table_add_text_cell(row, nr, "tabcell");
                visual_table_add_text_cell(row, e.name.c_str(), "tabcell");
                visual_table_add_text_cell(row, e.number.c_str(), "tabcell");
            } else if (shown == kPreviewRows) {
                visual_table_add_text_cell(visual_table_add_row(table, nullptr), "...", "tabcell");
            }
            ++shown;
        }
        visual_registry_add(registry, table);
    }
    visual_object *dialog = visual_layout_new(registry, "dialog", -1, nullptr);
    visual_layout_row *row = visual_layout_add_row(dialog);
    // In the importing state nothing was parsed and the result is a fresh one, so success is
    // reported from the state alone. Otherwise the parse decides between the error and the
    // question whether to start.
    if (importing && result.error == PB_IMP_OK) {
        add_cell(row, visual_text_new(registry, "text", pbx_text("text_pb_imp_ok"), 0));
        add_cell(row,
                 visual_nav_button_new(registry, {.label = "",
                                                  .image = "/images/ok_off.gif",
                                                  .id = "pb_imp_ok",
                                                  .target = "<",
                                                  .click = pb_import_confirm,
                                                  .user_data = reinterpret_cast<void *>(std::intptr_t{1})}));
    } else if (result.error != PB_IMP_OK) {
        // No start button stands beside an error. The user can cancel, or change the numbering box
        // above to have the file read the other way.
        add_cell(row, visual_text_new(registry, "error", error_text(result).c_str(), 0));
        add_cell(row, cancel_button(registry));
    } else {
        add_cell(row, visual_text_new(registry, "text", pbx_text("text_pb_imp_start"), 0));
        // Leaves user_data out, which pb_import_confirm takes as the order to write the entries.
        // The button also has no target, unlike the cancel button beside it.
        add_cell(row, visual_nav_button_new(registry, {.class_style = nullptr,
                                                       .kind = 0,
                                                       .label = "",
                                                       .image = "/images/ok_off.gif",
                                                       .hover_image = "/images/ok_on.gif",
                                                       .id = "pb_imp_start",
                                                       .click = pb_import_confirm}));
        add_cell(row, cancel_button(registry));
    }
    visual_registry_add(registry, dialog);
}

// ------------------------------------------------------------- contact book

namespace
{

// Ties a widget to one model cell by model, row and column, not by the index itself. Each widget
// needs a binding of its own, because it is also given mvc_binding_free to release it with.
mvc_binding *cell_binding(const mvc_index *index, int type, cfg_pool *pool)
{
    return mvc_binding_new(index->model, index->row, index->column, type, nullptr, pool);
}

// The size serves both as the width in characters and as the longest input, so a text cannot be
// typed longer than the field.
visual_object *cell_input(visual_registry *registry, const char *class_style, const mvc_index *index,
                          cfg_pool *pool, int size)
{
    visual_object *w =
        visual_input_new(registry, {.class_style = class_style,
                                    .binding = {mvc_binding_free, mvc_binding_set, mvc_binding_get, nullptr,
                                                cell_binding(index, MVC_TEXT, pool)},
                                    .size = size,
                                    .maxlength = size,
                                    .allowed = name_chars()});
    visual_object_set_ajax(w, 1);
    return w;
}

// The pool the phone-book models work on.
cfg_pool *model_pool(mvc_model *model)
{
    return pbx_list_model_pool(model);
}

visual_object *pb2_number_editor(mvc_delegate *, visual_registry *registry, const mvc_index *index)
{
    if (!index || !index->model)
        return nullptr;
    cfg_pool *pool = model_pool(index->model);
    // Column 0 chooses the type of number, column 1 holds the number and column 2 marks or sets
    // the default; other columns get no widget.
    switch (index->column) {
    case 0: {
        visual_object *w =
            visual_list_new(registry, {.binding = {mvc_binding_free, mvc_binding_set, mvc_binding_get,
                                                   nullptr, cell_binding(index, MVC_INT32, pool)},
                                       .iterator = pb2_type_list});
        visual_object_set_ajax(w, 1);
        return w;
    }
    case 1:
        return cell_input(registry, "inputelement@width:15em", index, pool, 24);
    case 2: {
        pb2_number *number = pb2_number_model_number(index->model, index->row);
        // The number that is already the default shows a plain text, so the button appears only
        // where pressing it would change something.
        if (number && pb2_number_is_default(number))
            return visual_text_new(registry, "textb", pbx_text("cfg_pb2_set_default"), 0);
        visual_object *button = visual_nav_button_new(
            registry, {.class_style = "toolbtn", .label = pbx_text("cfg_pb2_set_default")});
        visual_object_set_ajax(button, 1);
        // The click is mapped with the cell's index, because set_default is received by the model,
        // which serves all rows, and has to be tied to this one.
        mvc_map_signal(index, index->column, button, "clicked", &index->model->base, "set_default");
        return button;
    }
    default:
        return nullptr;
    }
}

// One class object for each kind of table, since each is paired with its own editor function. They
// are passed on by address and therefore live outside the functions that build the views.
mvc_delegate_class number_delegate_class;
mvc_delegate_class contact_delegate_class;

// The numbers of the row's entry: a table of their own, with the new-number
// button in the extended layout.
visual_object *numbers_cell(visual_registry *registry, const mvc_index *index, cfg_pool *pool)
{
    pb2_contact *contact = pb2_contact_model_contact(index->model, index->row);
    if (!contact)
        return nullptr;
    const bool extended = pb2_extended_records(pool) != 0;
    visual_object *cell = visual_layout_new(registry, nullptr, -1, nullptr);
    visual_layout_row *row = visual_layout_add_row(cell);
    visual_object *view = mvc_table_view_new(registry);
    // The table sits inside a cell of the contact table, so it goes without headers of its own.
    mvc_table_view_of(view)->flags &= ~(MVC_ROW_HEADER | MVC_COLUMN_HEADER);
    mvc_table_view_set_remove_class(view, "flatbtn");
    mvc_view_set_delegate(view, mvc_delegate_of_view(view, &number_delegate_class, pb2_number_editor));
    mvc_model *numbers = pb2_number_model_new(&view->base, contact);
    // Without extended records the type and default columns are hidden, which leaves the bare
    // number in column 1, and there is no button for adding further numbers.
    if (!extended) {
        mvc_table_view_hide_column(view, 0);
        mvc_table_view_hide_column(view, 2);
    } else {
        visual_object *add = visual_nav_button_new(
            registry, {.class_style = "flatbtn", .kind = 0, .image = "/images/new_sm_off.gif"});
        visual_object_set_ajax(add, 1);
        mvc_table_view_set_new_button(view, add);
        // Connected to the number model made for this contact, so a new number goes to the contact
        // in whose row the button stands.
        s_object_connect(&add->base, "clicked", &numbers->base, "add_entry");
        visual_layout_add_cell(row, -1, -1, 1, 1, 0, add, nullptr);
    }
    mvc_view_set_model(view, numbers);
    visual_layout_add_cell(row, -1, -1, 1, 1, 0, view, nullptr);
    return cell;
}

visual_object *pb2_contact_editor(mvc_delegate *, visual_registry *registry, const mvc_index *index)
{
    if (!index || !index->model)
        return nullptr;
    cfg_pool *pool = model_pool(index->model);
    switch (index->column) {
    // Columns 0 and 2 share one case and differ only in width and length, 10 characters against
    // 24.
    case 0:
    case 2: {
        visual_object *w =
            cell_input(registry, index->column == 0 ? "inputelement@width:4em" : "inputelement@width:15em",
                       index, pool, index->column == 0 ? 10 : 24);
        // These two columns are shown in input fields but cannot be edited; the name typed in
        // column 1 can.
        visual_object_set_enabled(w, 0);
        return w;
    }
    case 1: {
        visual_object *w = cell_input(registry, "inputelement@width:15em", index, pool, 24);
        visual_input_set_ajax_keyup(w);
        return w;
    }
    case 3: {
        // Bound as a 16-bit integer, unlike the text inputs of the other columns, because the list
        // stores a choice and not typed text.
        visual_object *w =
            number_chooser_list(registry, mvc_binding_free, mvc_binding_set, mvc_binding_get, nullptr,
                                cell_binding(index, MVC_INT16, pool), 0x83241F, 1, nullptr, -1);
        visual_object_set_ajax(w, 1);
        return w;
    }
    case 4:
        return numbers_cell(registry, index, pool);
    default:
        return nullptr;
    }
}

} // namespace

void profi_phonebook2_page(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    visual_object *content = make_setup_page_frame(page, registry, 1);
    visual_container_add(content, setup_helpbox(page, registry));
    cfg_pool *pool = session_pool(navigator);
    // Without a pool the page ends with its frame and help box, since the models below need one.
    if (!pool)
        return;
    const bool print = registry->print_mode != 0;

    // Both stay null in print mode, so every later use has to stand behind the same print test.
    visual_object *filter = nullptr;
    visual_object *show_all = nullptr;
    if (!print) {
        visual_object *table = nullptr;
        visual_container_add(content, page_fieldset_table(registry, nullptr, nullptr, &table));
        visual_table_row *row = visual_table_add_row(table, nullptr);
        visual_table_add_text_cell(row, pbx_text("text_filter"), "textb");
        // The input is bound to the session variable pb_filter, so the text survives a reload of
        // the page; the model is given the same variable further down.
        filter = visual_input_new(
            registry, {.class_style = "inputelement@width:10em",
                       .binding = {session_var_binding_free, editor_kit::as_setter<session_var_set>,
                                   session_var_get, session_var_binding_field_name,
                                   new_session_var_binding(pool, navigator, "pb_filter", "pb_filter", 0)},
                       .size = 24,
                       .maxlength = 24,
                       .allowed = name_chars()});
        visual_object_set_ajax(filter, 1);
        visual_input_set_ajax_keyup(filter);
        visual_table_add_cell(row, filter, nullptr, -1, 0, 1, 1);
        show_all = visual_nav_button_new(registry, {.kind = 0, .label = pbx_text("text_show_all")});
        visual_object_set_ajax(show_all, 1);
        visual_table_add_cell(row, show_all, nullptr, -1, 0, 1, 1);
        visual_table_add_text_cell(row, "", "@width:30px");
        visual_table_add_cell(
            row,
            visual_nav_button_new(
                registry, {.label = pbx_text("text_ul_pb"), .id = "pb_upload", .target = "profi_impexp_pb"}),
            nullptr, -1, 0, 1, 1);
        const std::string download = export_target(navigator->session);
        visual_table_add_cell(
            row,
            visual_nav_button_new(
                registry, {.label = pbx_text("text_dl_pb"), .id = "pb_download", .target = download.c_str()}),
            nullptr, -1, 0, 1, 1);
    }

    visual_object *view = mvc_table_view_new(registry);
    mvc_table_view_of(view)->flags &= ~MVC_ROW_HEADER;
    mvc_table_view_set_page_rows(view, 10);
    mvc_view_set_delegate(view, mvc_delegate_of_view(view, &contact_delegate_class, pb2_contact_editor));
    mvc_model *contacts = pb2_contact_model_new(&view->base, pool);
    // Column 3 holds the number chooser, which is offered only with extended records.
    if (!pb2_extended_records(pool))
        mvc_table_view_hide_column(view, 3);
    // Gives the model the stored filter before the view gets the model, so the first display
    // already matches the text in the input. Print skips this, so the filter does not narrow the
    // printed list.
    if (!print)
        pb2_contact_model_set_filter(contacts, variables_get(navigator->vars, "pb_filter"));
    mvc_view_set_model(view, contacts);
    visual_container_add(content, view);
    if (!print) {
        // The view may have no button for new entries, hence the test; the other three connections
        // use objects made above whenever the page is not printed.
        if (visual_object *add = mvc_table_view_new_button(view))
            s_object_connect(&add->base, "clicked", &contacts->base, "add_entry");
        s_object_connect(&filter->base, "text_changed", &contacts->base, "set_filter");
        // The connection back from the model: adding an entry sets the text of the filter input,
        // so the input follows what the model reports.
        s_object_connect(&contacts->base, "added_entry", &filter->base, "set_text");
        // Show-all acts on the input and has no connection to the model, which hears of a changed
        // filter only through text_changed.
        s_object_connect(&show_all->base, "clicked", &filter->base, "clear");
    }
    visual_registry_add(registry, page_hidden_submit(registry));
}

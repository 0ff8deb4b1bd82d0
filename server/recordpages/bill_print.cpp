/*
 * Builds the printable bill for the call records that match the current filter. bill_print
 * collects the chosen columns in a bill_print_state, sums the records per user with a bound query,
 * then adds to one sheet a name block, sum lines and a query frame for each user found. The query
 * frames take bare SQL text, so bill_inline_values writes the filter values into it first.
 * bill_print_header and bill_print_row act as the frames' printers and read the shared state,
 * which must therefore outlive the rendering.
 */
#include "server/recordpages/bill_print.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "server/base/safestring.h"
#include "server/base/tools_date.h"
#include "server/recordpages/bill_filter.h"
#include "server/recordpages/bill_list.h"
#include "server/recordpages/bill_page.h"
#include "server/records/bill_db.h"
#include "server/records/contact_db.h"
#include "server/settings/settings.h"
#include "server/webfw/navigator.h"
#include "server/webfw/pdf_document.h"
#include "server/webfw/pdf_frames.h"

namespace
{

// The key is searched together with its # marks, so that "dbf_costs" is not found inside
// "#dbf_ucosts#".
bool selected(const bill_print_state *state, int index)
{
    return state->columns.find(std::string("#") + bill_print_columns[index].key + "#") != std::string::npos;
}

// The label is looked up under the owner's login, because carrier and project rows belong to a
// user. The buffer is copied and freed here, so callers hold a plain string.
std::string label_of(const char *key, int type, const std::string &owner)
{
    safestring *out = safestring_new(32, 32);
    bill_filter_label(key, type, out, owner.c_str());
    std::string text = safestring_cstr(out);
    safestring_free(out);
    return text;
}

// Turns a raw query value into the printed text, chosen by the column's key. A null value counts
// as an empty string, which the number conversions read as 0. A column without a branch of its own
// is printed as stored.
std::string cell_text(int index, const char *value, const bill_print_state *state)
{
    const char *v = value ? value : "";
    const std::string key = bill_print_columns[index].key;
    if (key == "dbf_time") {
        const long date = date_from_text(v), time = time_from_text(v);
        char out[64];
        // The date is taken apart as yyyymmdd, the time as hhmmss with two further digits that are
        // dropped: 20240305 and 14073059 give 05.03.2024 14:07:30.
        std::snprintf(out, sizeof out, "%.2li.%.2li.%.4li %.2li:%.2li:%.2li", date % 100, date / 100 % 100,
                      date / 10000, time / 1000000, time / 10000 % 100, time / 100 % 100);
        return out;
    }
    if (key == "dbf_number") {
        safestring *name = safestring_new(64, 64);
        contact_caller_text(v, name);
        std::string text = safestring_cstr(name);
        safestring_free(name);
        return text;
    }
    if (key == "dbf_carrier")
        return label_of(v, BILL_FILTER_CARRIER, state->owner);
    if (key == "dbf_project_id")
        return label_of(v, BILL_FILTER_PROJECT, state->owner);
    if (key == "dbf_duration")
        return bill_hms(std::atoll(v));
    if (key == "dbf_costs" || key == "dbf_ucosts")
        return bill_amount(std::atof(v));
    if (key == "dbf_incoming")
        return bill_text(v[0] == '1' ? "text_inout_in_s" : "text_inout_out_s");
    return v;
}

pdf_frame *text_frame(pdf_document *doc, const std::string &text, const char *font, int size)
{
    pdf_frame *frame = pdf_frame_text_new(doc, text.c_str(), PDF_ALIGN_LEFT);
    if (font)
        pdf_frame_set_font(frame, font, size);
    return frame;
}

} // namespace

// Replaces each ? by the next value, so the values must stand in the order of their placeholders;
// a ? beyond the last value stays. With the values 5 and a'b, "user = ? and number = ?" becomes
// "user = 5 and number = 'a''b'". Inserted text is not scanned again, so a ? inside a value is not
// taken for a placeholder.
std::string bill_inline_values(const std::string &condition, const bill_values &values)
{
    std::string out;
    std::size_t next = 0;
    for (char c : condition) {
        if (c != '?' || next >= values.size()) {
            out += c;
            continue;
        }
        const bill_value &v = values[next++];
        if (v.type == bill_value::INT) {
            out += std::to_string(v.number);
        } else if (v.type == bill_value::TEXT) {
            // %Q adds the outer quotes and doubles the quotes inside the text. It returns null
            // when memory runs out; NULL is then written, which keeps the statement well formed.
            char *quoted = sqlite3_mprintf("%Q", v.text.c_str());
            out += quoted ? quoted : "NULL";
            sqlite3_free(quoted);
        } else {
            out += "NULL";
        }
    }
    return out;
}

// Walks the columns in the same order and with the same widths as bill_print_row, so that headings
// stand above their values; change both loops together.
void bill_print_header(pdf_frame *frame, pdf_frame_area *cursor, int, char **, void *data)
{
    auto *state = static_cast<bill_print_state *>(data);
    for (int i = 0; i < 9; ++i)
        if (selected(state, i))
            pdf_frame_db_cell(frame, cursor, bill_text(bill_print_columns[i].key),
                              bill_print_columns[i].width, bill_print_columns[i].align);
}

// Prints one record. kQueryColumn translates a print column into its place in the select list of
// bill_print: print column 3, the project, is read from 8, and print column 4, the line, from 3. A
// change to that select list has to be entered in this table too.
void bill_print_row(pdf_frame *frame, pdf_frame_area *cursor, int columns, char **values, void *data)
{
    auto *state = static_cast<bill_print_state *>(data);
    pdf_fill_color(frame->doc, 0, 0, 0);
    // The query's columns: time, number, carrier, line, duration, costs,
    // ucosts, incoming, project_id.
    static const int kQueryColumn[9] = {0, 1, 2, 8, 3, 4, 5, 6, 7};
    for (int i = 0; i < 9; ++i) {
        if (!selected(state, i))
            continue;
        const int c = kQueryColumn[i];
        // A column the query did not deliver is treated as null instead of being read past the end
        // of the array.
        const char *value = c < columns && values ? values[c] : nullptr;
        pdf_frame_db_cell(frame, cursor, cell_text(i, value, state).c_str(), bill_print_columns[i].width,
                          bill_print_columns[i].align);
    }
}

void bill_print(navigator_page *page, void *document)
{
    auto *doc = static_cast<pdf_document *>(document);
    navigator_object *navigator = page->navigator;
    sqlite3 *db = bill_db();
    if (!db || !doc)
        return;
    bill_print_state state;
    state.owner = bill_owner(navigator);
    for (int i = 0; i < 9; ++i)
        if (bill_print_column_on(i) == 1 && variant_has_feature(bill_print_columns[i].kind))
            state.columns += std::string("#") + bill_print_columns[i].key + "#";
    const bool costs = variant_has_feature(0) != 0;

    // One transaction spans the sum query and the rendering of the call tables, so that both read
    // the same state of the database and the sums fit the listed calls while another connection
    // adds records.
    const bool began = bill_exec_script(db, "BEGIN TRANSACTION");
    pdf_frame *root = pdf_frame_document_new(doc);
    const double margins[4] = {20, 10, 20, 20};
    pdf_frame *sheet = pdf_frame_page_new(doc, 210, 297, margins, 10, 10);
    pdf_frame_add_child(root, sheet);
    pdf_frame *head = pdf_frame_text_new(doc, bill_text("text_page_print"), PDF_ALIGN_RIGHT);
    head->flags = PDF_FRAME_FURNITURE;
    head->placement = PDF_PLACE_TOP;
    pdf_frame_add_child(sheet, head);

    std::string condition;
    bill_values values;
    bill_filter_where(navigator, &condition, &values);
    const std::string table = "\"" + bill_shown_table(navigator) + "\"";
    struct user_sums {
        long long user;
        double costs, ucosts;
        long long duration;
        std::string stored_name;
    };
    std::vector<user_sums> users;
    {
        // The column numbers read below follow this select list; 1, the count, is not read.
        // max(username) picks one stored name per group, which bill_user_text receives along with
        // the user number.
        bill_statement s(
            db, "select user as ux, count(*) as count, sum(costs) as costs, sum(ucosts) as ucosts, "
                "sum(duration) as duration, max(username) as un from " +
                    table + (condition.empty() ? "" : " where " + condition) + " group by user order by ux");
        if (s && s.bind(values))
            while (s.step() == SQLITE_ROW)
                users.push_back({s.integer(0), sqlite3_column_double(s.stmt, 2),
                                 sqlite3_column_double(s.stmt, 3), s.integer(4), s.text(5)});
    }
    const std::string inlined = bill_inline_values(condition, values);
    for (const user_sums &u : users) {
        pdf_frame *block = pdf_frame_table_new(doc, 30, 0, 0);
        pdf_frame_add_child(sheet, block);
        std::string user_name = bill_user_text(static_cast<int>(u.user), u.stored_name.c_str());
        if (user_name.size() > 63)
            user_name.resize(63);
        pdf_frame_table_add_cell(pdf_frame_table_add_row(block, -1), text_frame(doc, user_name, nullptr, 0),
                                 -1, PDF_BORDER_BOTTOM, 1, 0.5, 0, 0, 0);
        // Feature 0 governs the whole sum block, the duration included. A line also needs its
        // column to be selected: 5 is the duration, 6 the costs and 7 the ucosts.
        if (costs) {
            pdf_frame_table_add_row(block, 3);
            char line[160];
            if (selected(&state, 6)) {
                std::snprintf(line, sizeof line, "%s: %s %s", bill_text("text_sum"),
                              bill_amount(u.costs).c_str(), bill_currency());
                pdf_frame_table_add_cell(pdf_frame_table_add_row(block, -1),
                                         text_frame(doc, line, "Helvetica", 8), -1, 0, 0, 0, 0, 0, 0);
            }
            if (selected(&state, 7)) {
                std::snprintf(line, sizeof line, "%s: %s %s", bill_text("text_sum_b"),
                              bill_amount(u.ucosts).c_str(), bill_currency());
                pdf_frame_table_add_cell(pdf_frame_table_add_row(block, -1),
                                         text_frame(doc, line, "Helvetica", 8), -1, 0, 0, 0, 0, 0, 0);
            }
            if (selected(&state, 5)) {
                const std::string sum = std::string(bill_text("text_sum_t")) + ": " + bill_hms(u.duration);
                pdf_frame_table_add_cell(pdf_frame_table_add_row(block, -1),
                                         text_frame(doc, sum, "Helvetica", 8), -1, 0, 0, 0, 0, 0, 0);
            }
        }
        pdf_frame_table_add_row(block, 3);
        // The parentheses keep an "or" in the filter from reaching past the user test: "user = 5
        // and a or b" would also list other users' calls that match b.
        const std::string sql = "select time, number, carrier, line, duration, costs, ucosts, incoming, "
                                "project_id from " +
                                table + " where user = " + std::to_string(u.user) +
                                (inlined.empty() ? "" : " and (" + inlined + ")") + " order by time";
        pdf_frame *calls = pdf_frame_db_new(doc, db, sql.c_str(), bill_print_row, bill_print_header, &state);
        pdf_frame_set_font(calls, "Helvetica", 8);
        pdf_frame_add_child(sheet, calls);
    }
    pdf_frame_area area = {0, 0, 0, 0}, used = PDF_FRAME_UNUSED;
    pdf_frame_render(root, &area, &used);
    pdf_frame_free(root);
    // When BEGIN failed, for instance because a transaction was already open, no COMMIT is sent
    // and the outer transaction stays open for its owner.
    if (began && !bill_exec_script(db, "COMMIT"))
        bill_exec_script(db, "ROLLBACK");
}

/*
 * Checks the printed key label sheets from the layout table through the option form to the
 * finished PDF. The fixture logs in and opens a key page; choose() stores a phone's print options
 * as session variables, draw() turns them into a PDF file, and run() hands that file to outside
 * tools whose output is searched. Positions and font sizes are read from the PDF's own drawing
 * operators, in points, and converted to millimetres. The form tests render the options as HTML
 * and compare table columns. The working directory matters throughout, as font metrics and
 * language tables are found relative to it.
 */
#include "server/pbxpages/components/label_sheets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "server/base/safestring.h"
#include "server/pbxpages/components/tests/key_page_fixture.h"
#include "server/platform/jx_console.h"
#include "server/settings/settings.h"
#include "server/webfw/pdf_document.h"
#include "server/webfw/visual_registry.h"
#include <jx_test_paths.h>

namespace
{

// Block width and height as the sheet places them.
double block_width(const label_sheet_layout &l)
{
    // The gap counts once, which suits layouts of one or two columns. Layout 1 gives 0.4 + 0.7 + 2
    // * 24.65 = 50.4 mm.
    return l.left_margin + l.right_margin + l.column_gap + l.columns * l.label_width;
}

double block_height(const label_sheet_layout &l)
{
    // Keys must divide evenly by columns, or the last row is lost. Ten keys in two columns make 5
    // rows with 4 gaps between them; thirty make 15 rows with 14 gaps.
    int rows = l.keys / l.columns;
    return l.top_margin + l.bottom_margin + (rows - 1) * l.row_gap + rows * l.label_height;
}

TEST(LabelSheets, LayoutTable)
{
    init_label_sheet_layouts();
    struct row {
        int index;
        double width, height;
        int keys, levels, columns, numbered;
    };
    // Sizes are written as margins, gaps and cells so that a wrong part can be traced. Layout 0 is
    // 0.4 + 2.8 + 54.2 = 57.4 mm high, a figure the block placement test relies on as well.
    const row rows[] = {
        {0, 52.4, 0.4 + 4 * 0.7 + 5 * 10.84, 10, 2, 2, 0},
        {1, 0.4 + 0.7 + 2 * 24.65, 1.4 + 4 * 0.7 + 5 * 12.24, 10, 2, 2, 0},
        {2, 0.8 + 27, 0.8 + 10 * 4.64, 10, 1, 1, 1},
        {3, 0.4 + 0.7 + 2 * 25.15, 0.4 + 14 * 0.7 + 15 * 10.813, 30, 1, 2, 0},
        {4, 0.4 + 0.7 + 2 * 25.45, 0.4 + 4 * 0.7 + 5 * 11.14, 10, 2, 2, 0},
        {5, 0.4 + 0.7 + 2 * 25.05, 0.4 + 14 * 0.7 + 15 * 11.31, 30, 1, 2, 0},
        {6, 0.4 + 0.7 + 2 * 25.45, 0.4 + 4 * 0.7 + 5 * 11.14, 10, 1, 2, 0},
        {7, 0.4 + 20, 5 * 1.2 + 6 * 10, 6, 1, 1, 0},
    };
    for (const row &r : rows) {
        const label_sheet_layout *l = label_sheet_layout_get(r.index);
        ASSERT_NE(l, nullptr) << r.index;
        EXPECT_NEAR(block_width(*l), r.width, 1e-9) << r.index;
        EXPECT_NEAR(block_height(*l), r.height, 1e-9) << r.index;
        EXPECT_EQ(l->keys, r.keys) << r.index;
        EXPECT_EQ(l->levels, r.levels) << r.index;
        EXPECT_EQ(l->columns, r.columns) << r.index;
        EXPECT_EQ(l->numbered, r.numbered) << r.index;
    }
    // Slots 8 and 9 stay empty and are never handed out, nor any index outside.
    for (int index : {-1, 8, 9, 10, 255})
        EXPECT_EQ(label_sheet_layout_get(index), nullptr) << index;
}

// The sheets of the session's phones, drawn into a real PDF file that qpdf
// checks and pdftotext reads.
class LabelSheetPdf : public keytest::KeyEditorPage
{
  protected:
    void SetUp() override
    {
        KeyEditorPage::SetUp();
        init_label_sheet_layouts();
        // The working directory belongs to the whole process, so TearDown has to put it back for
        // the tests that follow.
        old_dir = std::filesystem::current_path();
        std::filesystem::current_path(JX_BINARY_DIR); // the afm/ font metrics
        login("admin", "secret-a");
        open("profi_systel_keys", 0);
        page = navigator_find(nav, "profi_systel_keys");
    }
    void TearDown() override
    {
        std::filesystem::current_path(old_dir);
        KeyEditorPage::TearDown();
    }
    // Stores the options under names ending in the port: choose(1, 9) sets print_keys_layout_1 to
    // "9". An empty third argument leaves an earlier print_keys_one_layer_ value as it is and does
    // not clear it.
    void choose(int port, int layout, const char *more = "")
    {
        const std::string n = std::to_string(port);
        for (const auto &[name, value] : {std::pair<std::string, std::string>{"print_keys_", "1"},
                                          {"print_keys_layout_", std::to_string(layout)},
                                          {"print_keys_frame_", "2"},
                                          {"print_keys_font_", "0"},
                                          {"print_keys_fontsize_", "10"}})
            variables_set(nav->vars, (name + n).c_str(), value.c_str());
        if (*more)
            variables_set(nav->vars, ("print_keys_one_layer_" + n).c_str(), more);
    }
    // Writes the sheets; returns the document's text.
    std::string draw()
    {
        safestring *out = safestring_new(4096, 4096);
        pdf_document *doc = pdf_new(out);
        pdf_set_unit(doc, PDF_UNIT_MM);
        label_sheet_pdf(page, doc);
        pdf_finish(doc);
        // The length is given because PDF data may contain zero bytes, at which a plain C string
        // would end. The copy is made before the buffer is freed.
        std::string text(safestring_cstr(out), out->length);
        pdf_free(doc);
        safestring_free(out);
        file = (dir / "keys.pdf").string();
        std::ofstream(file, std::ios::binary) << text;
        return text;
    }
    // Appends the status to the output, so one string answers both what was printed and whether
    // the command succeeded. pclose returns a wait status, not the bare exit code: an exit code of
    // 1 shows as exit=256 on Linux, and just exit=0 means success. Error output is included if the
    // command itself redirects it.
    static std::string run(const std::string &command)
    {
        std::string output;
        FILE *p = popen(command.c_str(), "r");
        if (!p)
            return "(not run)";
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            output.append(buffer, n);
        output += "\nexit=" + std::to_string(pclose(p));
        return output;
    }
    std::filesystem::path old_dir;
    navigator_page *page = nullptr;
    std::string file;
};

TEST_F(LabelSheetPdf, TwoPhonesCheckedAndReadable)
{
    key(0, 0, {3, 0, 0});
    key(1, 0, {3, 0, 0}); // no label: the function's text
    key_label_set(pool, 40, 0, 0, "Reception", "ff0000", "ffffff", 0);
    key_label_set(pool, 40, 3, 1, "Warehouse", "000000", "cccccc", 0);
    // With ten keys to a level, position 11 is the second key of the second level. It is printed
    // because layout 0 has two levels and the one-level option is not set.
    key_label_set(pool, 40, 11, 1, "Level two", "000000", "ffffff", 0);
    choose(0, 0);
    choose(1, 0);
    variables_set(nav->vars, "print_keys_fontsize_1", "99"); // out of range: the default size
    const std::string pdf = draw();
    const std::string check = run("qpdf --check '" + file + "' 2>&1");
    EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
    EXPECT_NE(check.find("exit=0"), std::string::npos) << check;
    const std::string text = run("pdftotext -layout '" + file + "' - 2>&1");
    for (const char *shown : {"Reception", "Warehouse", "Level two", "text_pdf_warning", "cfg_key_label_3"})
        EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
    // The red text colour of the first label and the grey key of the second.
    EXPECT_NE(pdf.find("1.00 0.00 0.00 rg"), std::string::npos);
    // Two blocks of layout 0 side by side, 5 mm apart: x 20 and 77.4 mm.
    const std::regex rect(R"((-?[0-9.]+) (-?[0-9.]+) (-?[0-9.]+) (-?[0-9.]+) re)");
    // Other rectangles are drawn too, so the blocks are picked out by their width: 52.4 mm is 52.4
    // * 72 / 25.4 = 148.5 points. The x of each match is turned back into millimetres, and the
    // second must be 20 + 52.4 + 5 = 77.4.
    std::vector<double> block_x;
    for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), rect); it != std::sregex_iterator(); ++it)
        if (std::abs(std::stod((*it)[3]) - 52.4 * 72 / 25.4) < 0.1)
            block_x.push_back(std::stod((*it)[1]) * 25.4 / 72);
    ASSERT_EQ(block_x.size(), 2u) << pdf.substr(0, 2000);
    EXPECT_NEAR(block_x[0], 20, 0.05);
    EXPECT_NEAR(block_x[1], 77.4, 0.05);
}

TEST_F(LabelSheetPdf, LongLabelShrinksToFourPointsInsideItsBlock)
{
    // A direct-call key shows the subscriber's name: 40 characters in all.
    pool->loaded = 1;
    // Names are indexed from the first subscriber, 11, so index 1 belongs to subscriber 12, the
    // one the key's second byte refers to.
    std::snprintf(pool->description->subscriber_names[1], 256, "%s", "Accounts and Receivables");
    key(0, 0, {2, 12});
    choose(0, 0);
    const std::string pdf = draw();
    const std::string shown = "cfg_key_label_2 Accounts and Receivables";
    ASSERT_EQ(shown.size(), 40u);
    const std::size_t at = pdf.find("(" + shown + ") Tj");
    ASSERT_NE(at, std::string::npos) << pdf.substr(0, 3000);
    // The last font operator before the text is the one in force for it. In a run such as "/F1 4
    // Tf" the size stands between the preceding blank and " Tf"; the 10 asked for by choose() has
    // to come out as 4.
    const std::size_t font = pdf.rfind(" Tf", at);
    ASSERT_NE(font, std::string::npos);
    const std::size_t size_at = pdf.rfind(' ', font - 1);
    EXPECT_EQ(std::stoi(pdf.substr(size_at + 1, font - size_at - 1)), 4);
    const std::regex place(R"(1 0 0 1 ([0-9.]+) ([0-9.]+) Tm\n\()");
    std::smatch m;
    // Cuts from the start of the text object up to and including the opening bracket of the label.
    // The pattern ends in that bracket, so it finds the position set directly before this label
    // and not that of another text.
    const std::string before = pdf.substr(pdf.rfind("BT", at), at - pdf.rfind("BT", at) + 1);
    ASSERT_TRUE(std::regex_search(before, m, place)) << before;
    const double x = std::stod(m[1]) * 25.4 / 72;
    EXPECT_NEAR(x, 20 + 0.2 + 1, 0.05) << "starts in its field";
    const std::string text = run("pdftotext '" + file + "' - 2>&1");
    EXPECT_NE(text.find("Receivables"), std::string::npos) << text;
}

TEST_F(LabelSheetPdf, UnknownLayoutOrMissingOptionDrawsNothingForThatPhone)
{
    key_label_set(pool, 40, 0, 0, "Shown", "000000", "ffffff", 0);
    key_label_set(pool, 40, 0, 1, "Hidden", "000000", "ffffff", 0);
    choose(0, 0);
    choose(1, 9); // no such layout
    // The comma runs draw() for its effect of rewriting the file and drops its result; pdftotext
    // then reads the new file. Without a fresh draw() the tool would see the previous sheets.
    std::string text = (draw(), run("pdftotext '" + file + "' - 2>&1"));
    EXPECT_NE(text.find("Shown"), std::string::npos);
    EXPECT_EQ(text.find("Hidden"), std::string::npos);
    variables_remove(nav->vars, "print_keys_font_0");
    text = (draw(), run("pdftotext '" + file + "' - 2>&1"));
    EXPECT_EQ(text.find("Shown"), std::string::npos);
    // With neither phone drawn, the result must still be a valid PDF.
    EXPECT_NE(run("qpdf --check '" + file + "' 2>&1").find("exit=0"), std::string::npos);
}

// The configuration's table the selection buttons are worded in, refused
// (a pipe in its place): one line names it and what the buttons do
// instead, and they show their keys.  A suite of its own, as the table is
// read once a process.
class LabelSheetTexts : public LabelSheetPdf
{
};

// At namespace scope because the console callback is a plain function pointer, and a lambda that
// captures a local vector cannot be converted to one.
std::vector<std::string> g_console_lines;

TEST_F(LabelSheetTexts, ARefusedTableIsSaidInOneLine)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("jx_label_texts_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string table = std::string("jxset_") + ui_language() + ".lng";
    // A pipe without a writer would block a reader that simply opens it, so the table has to be
    // refused by its file type before it is read.
    ASSERT_EQ(mkfifo((dir / table).c_str(), 0600), 0);
    std::filesystem::current_path(dir);
    jx_console_set_callback([](const char *line) { g_console_lines.emplace_back(line); });
    visual_registry_clear(nav->registry);
    visual_registry_add(nav->registry, label_sheet_options(page, nav->registry));
    visual_registry_reset_all(nav->registry);
    const std::string html = page_html();
    // Lines still waiting must reach the callback before it is taken away.
    jx_console_flush();
    jx_console_set_callback(nullptr);
    std::filesystem::current_path(JX_BINARY_DIR);
    std::filesystem::remove_all(dir);
    EXPECT_NE(html.find("text_sel_all"), std::string::npos);
    // Other console lines may arrive as well, so just those naming the table are kept. Comparing
    // with a list of one also fails if the message is repeated.
    std::vector<std::string> said;
    for (const std::string &line : g_console_lines)
        if (line.find(table) != std::string::npos)
            said.push_back(line);
    EXPECT_EQ(said, std::vector<std::string>{"cannot read language file " + table +
                                             ": not a regular file (a pipe, a device or a socket); the "
                                             "selection buttons show their keys"});
}

TEST(LabelSheets, HexColourComponents)
{
    // Components 0, 1 and 2 are red, green and blue, two digits each, scaled to 0 to 1: "000080"
    // gives 128 / 255 for blue. Digits that are missing or not hexadecimal, and a component past
    // 2, give 0.
    struct colour_case {
        const char *text;
        int component;
        double value;
    } cases[] = {{"ff0000", 0, 1.0}, {"ff0000", 1, 0.0}, {"ff", 0, 1.0},
                 {"ff", 1, 0.0},     {"ff", 2, 0.0},     {"000080", 2, 128 / 255.0},
                 {"", 0, 0.0},       {"zz", 0, 0.0},     {"abcdef", 3, 0.0}};
    for (const colour_case &c : cases)
        EXPECT_NEAR(hex_colour_component(c.text, c.component), c.value, 1e-9) << c.text << "/" << c.component;
}

TEST_F(LabelSheetPdf, DefaultLayoutByPhoneType)
{
    // The default depends on both types together: phone type 5 gives layouts 0, 0, 2 and 3 for
    // device types 0 to 3, while type 11 gives 4 for device type 0 and 5 for device type 3.
    struct layout_case {
        int phone_type, device_type, layout;
    } cases[] = {{3, 0, 1}, {4, 0, 1},  {7, 0, 2}, {10, 0, 6}, {34, 0, 6}, {11, 0, 4}, {41, 0, 4},
                 {5, 0, 0}, {19, 1, 7}, {5, 1, 0}, {5, 2, 2},  {11, 3, 5}, {33, 3, 5}, {5, 3, 3}};
    for (const layout_case &c : cases) {
        pool->description->port_groups[0].terminal[0] = static_cast<std::uint16_t>(c.phone_type);
        EXPECT_EQ(label_layout_default(pool, 0, c.device_type), c.layout)
            << c.phone_type << "/" << c.device_type;
    }
    EXPECT_EQ(label_layout_default(pool, 255, 3), 3) << "a key box without a port";
    EXPECT_EQ(label_layout_default(pool, 255, 0), 0);
    // The fixture's port group covers ports 0 and 1, so port 50 has no phone type to go by and
    // falls back to layout 0.
    EXPECT_EQ(label_layout_default(pool, 50, 0), 0) << "a port no module holds";
}

TEST_F(LabelSheetPdf, OptionsOfferTheUsersOwnPhonesWithDefaults)
{
    // Each call builds the form again from the session's variables and user, so changes made
    // between two calls show in the next HTML.
    const auto options = [&] {
        visual_registry_clear(nav->registry);
        visual_object *form = label_sheet_options(page, nav->registry);
        visual_registry_add(nav->registry, form);
        visual_registry_reset_all(nav->registry);
        return page_html();
    };
    std::string html = options();
    EXPECT_NE(html.find("text_system_phone"), std::string::npos);
    EXPECT_NE(html.find("name=\"print_keys_0\""), std::string::npos);
    EXPECT_NE(html.find("name=\"print_keys_1\""), std::string::npos);
    EXPECT_EQ(html.find("print_keys_layout_0"), std::string::npos) << "options only for a chosen phone";

    // "Select all" chooses every phone for one build; the defaults are stored.
    variables_set(nav->vars, "keys_print_all", "1");
    html = options();
    // The request to select all is used up by the build. If it stayed, a phone deselected later
    // would be chosen again.
    EXPECT_EQ(var("keys_print_all"), "(none)");
    for (const char *name : {"print_keys_0", "print_keys_1", "print_keys_frame_0", "print_keys_font_1"})
        EXPECT_NE(var(name), "(none)") << name;
    EXPECT_EQ(var("print_keys_layout_0"), "0");
    EXPECT_EQ(var("print_keys_fontsize_1"), "10");
    EXPECT_NE(html.find("name=\"print_keys_one_layer_0\""), std::string::npos) << "layout 0 has two levels";
    EXPECT_NE(html.find("Lumeo A"), std::string::npos) << "models of another edition are listed, disabled";

    // A plain user sees the phones of the extensions she holds only.
    login("anna", "secret-b");
    html = options();
    EXPECT_EQ(html.find("name=\"print_keys_0\""), std::string::npos);
    EXPECT_NE(html.find("name=\"print_keys_1\""), std::string::npos);
    // ... and the sheets leave the other phone out even when it was chosen.
    key_label_set(pool, 40, 0, 0, "NotHers", "000000", "ffffff", 0);
    key_label_set(pool, 40, 0, 1, "Hers", "000000", "ffffff", 0);
    // Both phones are chosen directly in the variables, past the form, so it is the drawing code
    // that has to apply the user's rights. "NotHers" contains "Hers", so the two searches below
    // prove the result just together.
    choose(0, 0);
    choose(1, 0);
    draw();
    const std::string text = run("pdftotext '" + file + "' - 2>&1");
    EXPECT_NE(text.find("Hers"), std::string::npos);
    EXPECT_EQ(text.find("NotHers"), std::string::npos);
}

// The cells of the table around marker, row by row, each with the column
// it starts in; a nested table belongs to its cell.
std::vector<std::vector<std::pair<int, std::string>>> grid_of(const std::string &html,
                                                              const std::string &marker)
{
    std::vector<std::vector<std::pair<int, std::string>>> rows;
    // Takes the nearest table opened before the marker. If the marker is absent, the search starts
    // at the end of the text and finds the last table instead.
    const std::size_t start = html.rfind("<table", html.find(marker));
    if (start == std::string::npos)
        return rows;
    static const std::regex tag("<(/?)(table|tr|td|th)\\b([^>]*)>");
    static const std::regex colspan("colspan=\"(\\d+)\"");
    // Depth 1 is the table itself. Tags of nested tables are passed over, yet their text stays in
    // the cell, since content is cut from the HTML by position.
    int depth = 0;
    int column = 0;
    int span = 1;
    std::size_t cell = 0;
    for (std::sregex_iterator it(html.begin() + static_cast<std::ptrdiff_t>(start), html.end(), tag), end;
         it != end; ++it) {
        const bool closing = (*it)[1].length() > 0;
        const std::string name = (*it)[2];
        const std::size_t at = start + static_cast<std::size_t>(it->position(0));
        if (name == "table") {
            depth += closing ? -1 : 1;
            if (depth == 0)
                break;
        } else if (depth != 1) {
            continue;
        } else if (name == "tr" && !closing) {
            rows.emplace_back();
            column = 0;
        } else if (name != "tr" && !closing) {
            std::smatch m;
            const std::string attributes = (*it)[3];
            // A cell with colspan 2 at column 0 puts the next one at column 2. The span is added
            // when the cell closes, after its starting column has been recorded; rowspan is not
            // taken into account.
            span = std::regex_search(attributes, m, colspan) ? std::stoi(m[1]) : 1;
            cell = at + static_cast<std::size_t>(it->length(0));
        } else if (name != "tr" && !rows.empty()) {
            rows.back().emplace_back(column, html.substr(cell, at - cell));
            column += span;
        }
    }
    return rows;
}

// The column of the row's cell that holds the text; -1 when none does.
int column_of(const std::vector<std::pair<int, std::string>> &row, const std::string &text)
{
    for (const auto &[column, content] : row)
        if (content.find(text) != std::string::npos)
            return column;
    return -1;
}

// The column of the row's cell whose text without tags and blanks is text.
int column_titled(const std::vector<std::pair<int, std::string>> &row, const std::string &text)
{
    static const std::regex tags("<[^>]*>|\\s");
    for (const auto &[column, content] : row)
        if (std::regex_replace(content, tags, "") == text)
            return column;
    return -1;
}

TEST_F(LabelSheetPdf, OptionHeadersStandOverTheirColumns)
{
    variables_set(nav->vars, "keys_print_all", "1");
    visual_registry_clear(nav->registry);
    visual_registry_add(nav->registry, label_sheet_options(page, nav->registry));
    visual_registry_reset_all(nav->registry);
    const std::string html = page_html();
    const auto grid = grid_of(html, "text_system_phone");
    ASSERT_GE(grid.size(), 2u) << html;
    std::vector<std::pair<int, std::string>> phone;
    for (const auto &row : grid)
        if (column_of(row, "name=\"print_keys_0\"") >= 0)
            phone = row;
    ASSERT_FALSE(phone.empty());
    const struct {
        const char *header;
        const char *field;
    } columns[] = {
        {"text_system_phone", "tab_copy_off.gif"},       {"text_print", "name=\"print_keys_0\""},
        {"text_key_layout", "print_keys_layout_0"},      {"text_key_frame_mode", "print_keys_frame_0"},
        {"text_key_font", "name=\"print_keys_font_0\""}, {"text_key_font_size", "print_keys_fontsize_0"},
        {"text_key_one_layer", "print_keys_one_layer_0"}};
    for (const auto &c : columns) {
        SCOPED_TRACE(c.header);
        // Makes sure the field was found. Otherwise a missing header and a missing field would
        // both give -1 and compare as equal.
        EXPECT_GE(column_of(phone, c.field), 0);
        EXPECT_EQ(column_titled(grid[0], c.header), column_of(phone, c.field));
    }
}

TEST_F(LabelSheetPdf, OneLevelAndNumberedLayouts)
{
    key_label_set(pool, 40, 0, 0, "First", "000000", "ffffff", 0);
    key_label_set(pool, 40, 10, 0, "Shifted", "000000", "ffffff", 0);
    choose(0, 0, "1"); // one level: keys 10 to 19 are not printed
    std::string text = (draw(), run("pdftotext '" + file + "' - 2>&1"));
    EXPECT_NE(text.find("First"), std::string::npos);
    EXPECT_EQ(text.find("Shifted"), std::string::npos);
    // Layout 2 numbers its keys 1 to 9 and 0.
    choose(0, 2);
    // The one-level option from the earlier call still stands, which makes no difference here as
    // layout 2 has a single level.
    const std::string pdf = draw();
    for (const char *number : {"(1 ) Tj", "(9 ) Tj", "(0 ) Tj"})
        EXPECT_NE(pdf.find(number), std::string::npos) << number;
}

TEST_F(LabelSheetPdf, BlocksFillRowsThenPages)
{
    safestring *out = safestring_new(4096, 4096);
    pdf_document *doc = pdf_new(out);
    pdf_set_unit(doc, PDF_UNIT_MM);
    pdf_begin_page(doc, 210, 297);
    double x = 20, y = 30, lowest = 20;
    const double height = 0.4 + 4 * 0.7 + 5 * 10.84; // layout 0
    // Each step across is 52.4 + 5 = 57.4 mm, and the third block ends at 187.2, inside the 190
    // limit. Rows start at 30, 97.4 and 164.8. A fourth at 232.2 would end at 289.6, past 277, so
    // the tenth block opens page 2 at the top margin of 20.
    struct place {
        double x, y;
        int page;
    } expected[] = {{20, 30, 1},
                    {77.4, 30, 1},
                    {134.8, 30, 1},
                    {20, 30 + height + 10, 1}, // 187.2 + 52.4 passes 190
                    {77.4, 30 + height + 10, 1},
                    {134.8, 30 + height + 10, 1},
                    {20, 30 + 2 * (height + 10), 1},
                    {77.4, 30 + 2 * (height + 10), 1},
                    {134.8, 30 + 2 * (height + 10), 1},
                    {20, 20, 2}}; // the next row would pass 277: a new page
    for (const place &p : expected) {
        double bx = x, by = y, bl = lowest;
        // Takes y before x and updates both, along with the lowest edge, in place. Afterwards x is
        // where the next block would start, so the block's own x is found by going back its width
        // and the 5 mm gap.
        label_sheet_block(doc, pool, "T", &by, &bx, &bl, 40, 0, 0, 0, 0, 10, 0);
        // The block was drawn where the advance says it started.
        EXPECT_NEAR(bx - 52.4 - 5, p.x, 1e-6);
        EXPECT_NEAR(by, p.y, 1e-6);
        EXPECT_EQ(doc->page_count, p.page);
        x = bx, y = by, lowest = bl;
    }
    // The lowest edge starts afresh on a new page: it is 77.4 here, although the third row of page
    // 1 reached 222.2.
    EXPECT_NEAR(lowest, 20 + height, 1e-6);
    // A layout outside 0-7 draws nothing and moves nothing.
    const long before = doc->byte_count;
    label_sheet_block(doc, pool, "T", &y, &x, &lowest, 40, 0, 8, 0, 0, 10, 0);
    label_sheet_block(doc, pool, "T", &y, &x, &lowest, 40, 0, -1, 0, 0, 10, 0);
    EXPECT_EQ(doc->byte_count, before);
    EXPECT_NEAR(x, 77.4, 1e-6);
    pdf_finish(doc);
    pdf_free(doc);
    safestring_free(out);
}

} // namespace

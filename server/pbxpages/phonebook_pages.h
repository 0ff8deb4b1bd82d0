// The phone-book page of the expert tree with its tool buttons, and the
// phone-book text file: the download "export.txt" and the import page that
// previews an uploaded file before it writes anything.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct cfg_pool;
struct navigator_object;
struct navigator_page;
struct safestring;
struct visual_registry;

// Bounds of an uploaded phone-book file (its size is bounded by the web
// server's "server:max-post").
constexpr std::size_t kPbImportMaxLineLength = 1024;
constexpr int kPbImportMaxLines = 10000;

// Reasons a file is refused; the page shows key "text_pb_imp_err_0x0N".
enum pb_import_error : int {
    PB_IMP_OK = 0,
    PB_IMP_BAD_ENTRY = 2,     // entry number outside the book
    PB_IMP_FIELD = 3,         // a field missing, or a name or number over 254 characters
    PB_IMP_LONG_LINE = 4,     // a line over kPbImportMaxLineLength
    PB_IMP_TOO_MANY_LINES = 5 // more than kPbImportMaxLines lines
};

struct pb_import_entry {
    int entry;
    std::string name;
    std::string number;
};

struct pb_import_result {
    std::vector<pb_import_entry> entries; // every entry the file would write, in file order
    int error = PB_IMP_OK;
    int line = 0; // 1-based line of the error
};

// Reads a whole phone-book file.  numbered: each line begins with its entry
// number; else entries are placed on the free entries (taken(n) says entry
// n is used), and lines beyond a full book are dropped.  The file is read
// whole before anything is written: with an error, nothing is to be written.
pb_import_result phonebook_import_read(const std::string &text, bool numbered, int book_size,
                                       const std::function<bool(int)> &taken);

// The book as a phone-book text file: one line per used entry.
std::string phonebook_export_text(cfg_pool *pool);

void profi_phonebook_page(navigator_page *page, visual_registry *registry);
// The developer's form of the phone-book page: entries with their numbers,
// a filter, and the same file transfer.
void profi_phonebook2_page(navigator_page *page, visual_registry *registry);
void profi_impexp_pb_page(navigator_page *page, visual_registry *registry);
void profi_impexp_pb_download(navigator_page *page, safestring *out);

void phonebook_clear_all(navigator_object *navigator, void *user_data);
void pb_import_confirm(navigator_object *navigator, void *user_data);

// The least-cost routing page and the LCR text file: the download
// "export.lcr" and the import page that reads an uploaded file whole and
// writes it only when every line of it fits the pool's tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct cfg_pool;
struct navigator_page;
struct safestring;
struct visual_registry;

// Bounds of an uploaded LCR file (its size is bounded by the web server's
// "server:max-post").  A file of the largest tables has some 400 lines.
constexpr std::size_t kLcrMaxLineLength = 1024;
constexpr int kLcrMaxLines = 10000;

// Reasons a file is refused; the page shows key "text_lcr_ul_err_0xNN".
enum lcr_import_error : int {
    LCR_IMP_OK = 0,
    LCR_IMP_MAGIC = 1,          // first line without "JX-LCR"
    LCR_IMP_VERSION = 2,        // second line without "ver="
    LCR_IMP_NAME = 3,           // "name=" expected
    LCR_IMP_NUMBER = 4,         // "number=" expected
    LCR_IMP_BRACE = 5,          // "{" expected
    LCR_IMP_CARRIER = 6,        // carrier beyond the pool's table
    LCR_IMP_ZONE = 7,           // zone beyond the pool's table
    LCR_IMP_PREFIX = 8,         // more prefixes than the zone holds
    LCR_IMP_ROW = 9,            // more profile rows than the table holds
    LCR_IMP_HEX = 10,           // a profile digit that is not hexadecimal
    LCR_IMP_TEXT = 11,          // a name, number or prefix over 254 characters
    LCR_IMP_LONG_LINE = 12,     // a line over kLcrMaxLineLength
    LCR_IMP_TOO_MANY_LINES = 13 // more than kLcrMaxLines lines
};

// Table sizes of a pool and the features that carry S0 bytes and the
// fallback tries.
struct lcr_table_sizes {
    int carriers = 0;
    int zones = 0;
    int profiles_in_zone = 0;
    int prefixes[8] = {};
    bool s0 = false;
    bool fallback = false;
};
lcr_table_sizes lcr_sizes_of(cfg_pool *pool);

constexpr int kLcrRowBytes = 24;

// One value the file sets, in file order.
struct lcr_write {
    enum kind_t : std::uint8_t { CARRIER_NAME, CARRIER_NUMBER, CARRIER_S0, ZONE_NAME, PREFIX, ROW, FALLBACK };
    kind_t kind;
    int a;            // carrier, zone or row
    int b;            // prefix index
    std::string text; // names, numbers, prefixes
    int value;        // S0 byte, fallback tries
    std::uint8_t row[kLcrRowBytes];
};

struct lcr_import_result {
    std::vector<lcr_write> writes; // empty after an error
    int error = LCR_IMP_OK;
    int line = 0; // 1-based line of the error
    int version = -1;
};

// The position just behind the first occurrence of word in line, or none.
std::optional<std::size_t> find_after(std::string_view line, std::string_view word);

// Reads a whole LCR file against the pool's table sizes.
lcr_import_result lcr_import_read(const std::string &text, const lcr_table_sizes &sizes);
// Resets the pool's LCR tables to their defaults and writes the file's
// values.  Elements that end as they were keep their flags, so a file
// that changes nothing leaves nothing to send.
void lcr_import_apply(cfg_pool *pool, const lcr_import_result &result);
// The pool's LCR tables as an LCR text file.
std::string lcr_export_text(cfg_pool *pool);

void profi_lcr_page(navigator_page *page, visual_registry *registry);
void profi_impexp_lcr_page(navigator_page *page, visual_registry *registry);
void profi_impexp_lcr_download(navigator_page *page, safestring *out);

#include "server/shell/ldap_contact.h"

#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/base/utf8.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_numbers.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_mem.h"
#include "server/records/contact_db.h"
#include "server/settings/settings.h"
#include "server/shell/ldap_agent.h"
#include "server/webdata/user_manager.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace
{

constexpr int kPageRows = 250;

struct attribute_map_row {
    const char *attribute;
    int table; // 0 contact, 1 communication, 2 address, -1 none
    const char *column;
    int type_id; // -1 any
    int kind_id; // -1 any
    const char *filter_column;
};

constexpr attribute_map_row kMap[] = {
    {"id", 0, "id", -1, -1, nullptr},
    {"cn", 0, "fullname", -1, -1, nullptr},
    {"sn", 0, "name", -1, -1, nullptr},
    {"givenName", 0, "firstname", -1, -1, nullptr},
    {"o", 0, "company", -1, -1, nullptr},
    {"title", 0, "title", -1, -1, nullptr},
    {"telephoneNumber", 1, "number", 0, 1, "realnumber"},
    {"homePhone", 1, "number", 0, 0, "realnumber"},
    {"mobile", 1, "number", 1, 1, "realnumber"},
    {"facsimileTelephoneNumber", 1, "number", 4, 1, "realnumber"},
    {"mail", 1, "number", 2, -1, nullptr},
    {"xmozillasecondemail", 1, "number", 2, -1, nullptr},
    {"workurl", 1, "number", 3, 1, nullptr},
    {"homeurl", 1, "number", 3, 0, nullptr},
    {"l", 2, "city", 0, 0, nullptr},
    {"st", 2, "province", 0, 0, nullptr},
    {"zip", 2, "zip", 0, 0, nullptr},
    {"postalCode", 2, "zip", 0, 0, nullptr},
    {"countryname", 2, "country", 0, 0, nullptr},
    {"streetaddress", 2, "street", 0, 0, nullptr},
    {"street", 2, "street", 0, 0, nullptr},
    {"objectclass", -1, "person", 0, 0, nullptr},
};
constexpr int kMapRows = sizeof kMap / sizeof kMap[0];

const attribute_map_row *map_find(const char *name, int len)
{
    for (const attribute_map_row &row : kMap)
        if (static_cast<int>(std::strlen(row.attribute)) == len && strncasecmp(row.attribute, name, len) == 0)
            return &row;
    return nullptr;
}

struct contact_session {
    bool bound = false;
    bool anonymous = false;
    bool admin = false;
    std::string user;
};

// One attribute value of a page's entry: its map row and its UTF-8 text
// in the page's text store.
struct page_value {
    int map_row;
    int entry;
    std::size_t offset;
    int len;
};

// One entry of the current page: its DN and its values, [first, last) of
// each source table's value list.
struct page_entry {
    std::size_t dn_offset;
    int dn_len;
    std::size_t values[3][2];
};

struct contact_search {
    std::string condition;
    std::string tables;
    std::vector<std::string> params;
    int used = 0;
    sqlite3 *db = nullptr; // the connection the search began on
    int handed_out = 0;
    int count = 0;
    int offset = 0;
    int page_rows = 0;
    int remaining = 0;
    bool wanted[kMapRows] = {};
    bool want_comm = false;
    bool want_addr = false;
    // The current page, read at once: its contacts with their numbers and
    // addresses, handed out entry by entry. The texts live until the next page.
    std::vector<long long> ids;
    std::vector<page_entry> entries;
    std::vector<page_value> values[3];
    std::string texts;
    std::string line; // the console line of the attribute being handed out
    std::size_t next_entry = 0;
    // The nodes of the entry being handed out, reused from entry to entry.
    std::vector<ldap_attribute> attribute_nodes;
    std::vector<ldap_value> value_nodes;
};

void search_free(void *state)
{
    delete static_cast<contact_search *>(state);
}

std::string to_latin1(const char *text, int len, const char *charset)
{
    if (!charset)
        return std::string(text, len);
    int out = 0;
    char *converted = utf8_to_latin1(text, len, &out, charset);
    if (!converted)
        return std::string();
    std::string r(converted, out);
    jx_free(converted);
    return r;
}

std::string normalised(const std::string &value)
{
    cfg_pool *pool = cfg_pools ? cfgpool_manager_find(cfg_pools, "local") : nullptr;
    if (!pool)
        return value;
    safestring *out = safestring_new(64, 64);
    normalize_number(pool, value.c_str(), out);
    std::string r(out->buffer, out->length);
    safestring_free(out);
    return r;
}

// Whether a number's text holds a character the user dials: a text
// without one says no number, whatever the prefixes would make of its "+".
constexpr std::string_view kDialled = "0123456789*#";
bool dials_something(std::string_view text)
{
    return text.find_first_of(kDialled) != std::string_view::npos;
}

// A piece of a number that stands inside or at the end of it: its dialled
// characters as the user wrote them.  The prefixes and the area code belong
// to a number's start ("+" gives "00", "+49" gives "0" alone), and would
// match digits the user never wrote.  An address (with "@") is itself.
std::string written_digits(const std::string &text)
{
    if (text.find('@') != std::string::npos)
        return text;
    std::string digits;
    for (char c : text)
        if (kDialled.find(c) != std::string_view::npos)
            digits += c;
    return digits;
}

// The further spellings a number written in international form ("+", or
// the international prefix "00", then a country code and digits) stands
// for, as the PBX delivers a caller's number: the number normalised, and,
// for the own country, also its international spelling (the "00" form),
// which a number entered so is stored as.  They only add to the value's
// own form (see number_forms).  A spelling that is no more than a prefix
// (the trunk prefix, the international one, or that and the own country
// code: "+49", "+49 (0)", "0049(0)", "+(4" give "0", "0049" and "00")
// names no number, but every number holds it: it adds nothing.
std::vector<std::string> international_spellings(const std::string &text)
{
    if (text.find('@') != std::string::npos)
        return {};
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos)
        return {};
    const std::string foreign = ini_get("contact:foreign_prefix", "00");
    std::string rest;
    if (text[start] == '+')
        rest = text.substr(start + 1);
    else if (!foreign.empty() && text.compare(start, foreign.size(), foreign) == 0)
        rest = text.substr(start + foreign.size());
    else
        return {};
    // A country code begins with 1 to 9.
    const std::string written = written_digits(rest);
    if (written.empty() || written[0] < '1' || written[0] > '9')
        return {};
    const std::string country = ini_get("contact:country_code", "49");
    const std::string trunk = ini_get("contact:area_prefix", "0");
    std::vector<std::string> spellings;
    for (std::string spelling : {normalised("+" + rest), normalised(foreign + rest)})
        if (!spelling.empty() && spelling != trunk && spelling != foreign && spelling != foreign + country &&
            std::find(spellings.begin(), spellings.end(), spelling) == spellings.end())
            spellings.push_back(std::move(spelling));
    return spellings;
}

// Pattern text for a piece of a substrings filter: its separator, choice
// and escape bytes stand for themselves.
std::string pattern_escaped(const std::string &value)
{
    std::string r;
    for (char c : value) {
        if (c == '%' || c == '|' || c == '\\')
            r += '\\';
        r += c;
    }
    return r;
}

// The id compares as the number it is.
constexpr std::string_view kIdColumn = "contact.id";

// The spellings of a value that a NOCASE comparison (which folds only
// ASCII) must meet to find every text that matches it without regard to
// case: ASCII in small letters, and each of its first three accented
// letters in either case.  At a fourth accented letter the spellings end
// (*cut is set): they are then prefixes of the value's.
std::vector<std::string> nocase_spellings(const std::string &value, bool *cut)
{
    constexpr int kCasedMax = 3; // at most 8 spellings
    std::vector<std::string> out = {std::string()};
    int cased = 0;
    *cut = false;
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (!contact_directory_cased_latin1(c)) {
            for (std::string &s : out)
                s += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            continue;
        }
        if (++cased > kCasedMax) {
            *cut = true;
            break;
        }
        const std::size_t n = out.size();
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(out[i] + static_cast<char>(c & ~0x20)); // capital
            out[i] += static_cast<char>(c | 0x20);                // small letter
        }
    }
    return out;
}

// Appends to *term the ranges of the column's NOCASE index that hold every
// text beginning with one of the spellings, with their bound ends, and
// " AND ".  False, with nothing appended, where the column has no such
// index, a spelling has no range, or the ranges hold so many rows that the
// scan costs less.
bool prefix_ranges(const std::string &column, const std::vector<std::string> &spellings, std::string *term,
                   std::vector<std::string> *params)
{
    if (!contact_db_has_prefix_index(column) ||
        std::any_of(spellings.begin(), spellings.end(), [](const std::string &s) {
            return s.empty() || static_cast<unsigned char>(s.back()) == 0xff;
        }))
        return false;
    if (!contact_db_prefix_ranges_narrow(column, spellings))
        return false;
    std::string ranges;
    for (const std::string &low : spellings) {
        std::string high = low;
        high.back() = static_cast<char>(static_cast<unsigned char>(high.back()) + 1);
        ranges += std::string(ranges.empty() ? "" : " OR ") + "((" + column + ") COLLATE NOCASE >= ? AND (" +
                  column + ") COLLATE NOCASE < ?)";
        params->push_back(low);
        params->push_back(std::move(high));
    }
    *term += (spellings.size() == 1 ? ranges.substr(1, ranges.size() - 2) : "(" + ranges + ")") + " AND ";
    return true;
}

// Column of an attribute for a filter, or false for an unknown attribute.
// An unknown attribute still has a column for presence and substrings: the
// contact's name.
bool filter_column(const ber_string &attribute, int type, std::string *column, bool *number, int *tables)
{
    const attribute_map_row *row = map_find(attribute.text, attribute.len);
    *number = false;
    if (!row) {
        if (type != LDAP_FILTER_PRESENT && type != LDAP_FILTER_SUBSTRINGS)
            return false;
        *tables |= LDAP_TABLE_CONTACT;
        *column = contact_directory_column(CONTACT_TABLE_CONTACT, "name");
        return true;
    }
    if (row->table < 0) {
        *column = std::string("'") + row->column + "'"; // the constant every entry has
        return true;
    }
    *tables |= 1 << row->table;
    *number = row->filter_column != nullptr;
    *column = contact_directory_column(row->table, row->filter_column ? row->filter_column : row->column);
    return true;
}

// ------------------------------------------------------------ operations

void *contact_open()
{
    return new contact_session;
}

int contact_close(void *session)
{
    delete static_cast<contact_session *>(session);
    return 1;
}

// The user a bind's DN names: its "uid=" value, or the whole DN.
std::string bind_user(const ber_string &name)
{
    std::string dn(name.text, name.len);
    const std::size_t uid = dn.find("uid=");
    if (uid == std::string::npos)
        return dn;
    const std::size_t start = uid + 4;
    const std::size_t comma = dn.find(',', start);
    return dn.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
}

int contact_bind_account(void *session, const ber_string &name, std::string *account)
{
    auto *s = static_cast<contact_session *>(session);
    *s = contact_session{};
    if (!web_users)
        return 4;
    if (name.len == 0) {
        // Anonymous access is switched on by a password-less user "#ldap";
        // it logs in as nobody.
        user_object *u = user_manager_find(web_users, "#ldap");
        if (u && (!u->password_hash || !*u->password_hash)) {
            s->bound = true;
            s->anonymous = true;
            return 1;
        }
        return 4;
    }
    *account = bind_user(name);
    if (account->find('\0') != std::string::npos)
        return 4;
    return 2;
}

int contact_bind_granted(void *session, const std::string &account)
{
    auto *s = static_cast<contact_session *>(session);
    *s = contact_session{};
    user_object *u = web_users ? user_manager_find(web_users, account.c_str()) : nullptr;
    if (!u)
        return 4;
    s->bound = true;
    s->admin = user_is_admin(u);
    s->user = account;
    return 1;
}

sqlite3_stmt *start_page(contact_search *st, std::string *text);
int step_page(contact_search *st, sqlite3_stmt *page, std::size_t rows);
void read_page_values(contact_search *st);

int contact_search_begin(void *session, ldap_search *search)
{
    auto *s = static_cast<contact_session *>(session);
    auto *st = new contact_search;
    search->state = st;
    search->state_free = search_free;
    if (!s || !s->bound)
        return 4;
    jx_console_print(("LDAP base-dn: " + std::string(search->base.text ? search->base.text : "",
                                                     search->base.text ? search->base.len : 0))
                         .c_str());

    // The whole search, from the counts of the filter's pieces to the first
    // page, runs in one read transaction: the engine takes its file lock
    // and checks the file once per search.
    contact_read_transaction transaction;
    ldap_filter_to_sql(search->filter, &st->condition, &st->params, &st->used, "utf8");
    st->used |= LDAP_TABLE_CONTACT;
    // The database's read rule: administrators read every contact, others
    // their own and those readable for others, anonymous clients only the latter.
    if (s->anonymous) {
        st->condition = "(" + st->condition + ") AND " + contact_directory_read_rule(true);
    } else if (!s->admin) {
        st->condition = "(" + st->condition + ") AND " + contact_directory_read_rule(false);
        st->params.push_back(s->user);
    }
    ldap_tables_to_sql(st->used, &st->tables, &st->condition);
    // Wanted attributes belong to this search: all without a list.
    for (int i = 0; i < kMapRows; ++i) {
        bool want = search->attributes == nullptr;
        for (const ldap_attr_name *a = search->attributes; a && !want; a = a->next)
            want = static_cast<int>(std::strlen(kMap[i].attribute)) == a->len &&
                   strncasecmp(kMap[i].attribute, a->text, a->len) == 0;
        st->wanted[i] = want;
        st->want_comm |= want && kMap[i].table == 1;
        st->want_addr |= want && kMap[i].table == 2;
    }

    // The matches are counted first; the client's size limit and the
    // server's ("ldap:sizelimit", 0 for none) bound what is handed out.  A
    // result cut by the server's limit ends with sizeLimitExceeded.
    const long server_limit = std::atol(ini_get("ldap:sizelimit", "500"));
    st->db = contact_db();
    // The first page is read first, no further than the limits: when the matches end
    // within it, its rows are the count, and the count statement (a second
    // run of the whole filter) is left out.
    std::string page_text;
    sqlite3_stmt *page = st->db ? start_page(st, &page_text) : nullptr;
    bool all_read = false;
    if (page) {
        long rows = kPageRows;
        for (const long l : {static_cast<long>(search->size_limit), server_limit})
            if (l > 0 && l < rows)
                rows = l;
        int step = step_page(st, page, static_cast<std::size_t>(rows));
        // As many rows as read: one more step tells whether that was all,
        // unless the statement's own limit (a full page) ended it.
        if (step == SQLITE_ROW && rows < kPageRows)
            step = sqlite3_step(page);
        all_read = step == SQLITE_DONE && st->ids.size() < static_cast<std::size_t>(kPageRows);
        sqlite3_reset(page);
    }
    const long count =
        all_read ? static_cast<long>(st->ids.size())
                 : static_cast<long>(contact_directory_count(st->tables, st->condition, st->params));
    log_message("LDAP-SQL: %s\n", contact_directory_count_text(st->tables, st->condition).c_str());
    log_message("count: %i\n", static_cast<int>(count));
    st->count = static_cast<int>(std::min<long>(count, INT_MAX));
    long limit = st->count;
    if (search->size_limit > 0 && search->size_limit < limit)
        limit = search->size_limit;
    if (server_limit > 0 && server_limit < limit) {
        limit = server_limit;
        search->result = LDAP_SIZE_LIMIT_EXCEEDED;
    }
    st->remaining = static_cast<int>(limit);

    jx_console_print("LDAP attributes:");
    for (const ldap_attr_name *a = search->attributes; a; a = a->next)
        jx_console_print(std::string(a->text ? a->text : "", a->text ? a->len : 0).c_str());
    // The page holds no more than the limits allow.
    if (page && st->remaining > 0) {
        log_message("LDAP-SQL: %s\n", page_text.c_str());
        read_page_values(st);
    } else if (page) {
        st->page_rows = 0; // nothing to hand out
    }
    return 1;
}

// Appends a source row's column, converted from ISO-8859-1 to UTF-8, as the
// value of a map row for the page's entry; a missing value adds no attribute.
void add_value(contact_search *st, int table, int entry, int map_row, sqlite3_stmt *stmt, int column)
{
    const unsigned char *text = sqlite3_column_text(stmt, column);
    if (!text)
        return; // an attribute needs a value
    const int bytes = sqlite3_column_bytes(stmt, column);
    const std::size_t offset = st->texts.size();
    for (int i = 0; i < bytes; ++i) {
        const unsigned char b = text[i];
        if (b >= 0x80) {
            st->texts += static_cast<char>(0xC0 | (b >> 6));
            st->texts += static_cast<char>(0x80 | (b & 0x3F));
        } else {
            st->texts += static_cast<char>(b);
        }
    }
    st->values[table].push_back({map_row, entry, offset, static_cast<int>(st->texts.size() - offset)});
}

bool matches(const attribute_map_row &row, int type_id, int kind_id)
{
    return (row.type_id < 0 || row.type_id == type_id) && (row.kind_id < 0 || row.kind_id == kind_id);
}

// Index of the page entry with this contact id, moving forward from *e
// (rows arrive ordered by contact id); -1 when the page has none.
int page_entry_of(const contact_search *st, std::size_t *e, long long id)
{
    while (*e < st->ids.size() && st->ids[*e] < id)
        ++*e;
    return *e < st->ids.size() && st->ids[*e] == id ? static_cast<int>(*e) : -1;
}

// Pages follow on from the last contact id handed out rather than
// skipping an offset, which would read every earlier page again.  Starts
// the next page of up to 250 contacts: its statement, bound and ready to
// step, with *text for the log; the page's buffers emptied.
sqlite3_stmt *start_page(contact_search *st, std::string *text)
{
    const bool first = st->offset == 0 || st->ids.empty();
    sqlite3_stmt *page = contact_directory_page(st->tables, st->condition, st->params,
                                                first ? -1 : st->ids.back(), kPageRows, text);
    if (!page)
        return nullptr;
    st->page_rows = kPageRows;
    st->offset += kPageRows;
    st->ids.clear();
    st->entries.clear();
    for (std::vector<page_value> &v : st->values)
        v.clear();
    st->texts.clear();
    st->next_entry = 0;
    return page;
}

// Reads up to rows contacts of the page's statement; the last step's result
// (SQLITE_DONE when the statement had no more rows).
int step_page(contact_search *st, sqlite3_stmt *page, std::size_t rows)
{
    int step = SQLITE_DONE;
    while (st->ids.size() < rows && (step = sqlite3_step(page)) == SQLITE_ROW) {
        const long long id = sqlite3_column_int64(page, 0);
        page_entry e{};
        e.dn_offset = st->texts.size();
        st->texts += "id=" + std::to_string(id);
        e.dn_len = static_cast<int>(st->texts.size() - e.dn_offset);
        const int index = static_cast<int>(st->entries.size());
        st->ids.push_back(id);
        st->entries.push_back(e);
        for (int i = 0; i < kMapRows; ++i)
            if (kMap[i].table == 0 && st->wanted[i])
                add_value(st, 0, index, i, page, i < 6 ? i : 0);
    }
    return step;
}

// Reads the numbers and the addresses of all the page's contacts with one
// statement each, in the order each contact's own would have.
void read_page_values(contact_search *st)
{
    if (st->ids.empty())
        return;
    sqlite3_stmt *numbers = nullptr;
    if (st->want_comm && (numbers = contact_directory_numbers(st->ids))) {
        std::size_t e = 0;
        int current = -1;
        bool filled[kMapRows] = {};
        while (sqlite3_step(numbers) == SQLITE_ROW) {
            const int index = page_entry_of(st, &e, sqlite3_column_int64(numbers, 0));
            if (index < 0)
                continue;
            if (index != current) {
                current = index;
                std::fill(std::begin(filled), std::end(filled), false);
            }
            const int type_id = sqlite3_column_int(numbers, 1);
            const int kind_id = sqlite3_column_int(numbers, 2);
            // A number fills the first attribute of its kind that has none
            // yet ("mail", then "xmozillasecondemail"); once each has one,
            // it is one more value of the first.  Which one does not depend
            // on the attributes asked for.
            int use = -1;
            for (int i = 0; i < kMapRows; ++i) {
                if (kMap[i].table != 1 || !matches(kMap[i], type_id, kind_id))
                    continue;
                if (use < 0 || !filled[i])
                    use = i;
                if (!filled[i])
                    break;
            }
            if (use >= 0) {
                filled[use] = true;
                if (st->wanted[use])
                    add_value(st, 1, index, use, numbers, 3);
            }
        }
        sqlite3_reset(numbers);
    }
    sqlite3_stmt *addresses = nullptr;
    if (st->want_addr && (addresses = contact_directory_addresses(st->ids))) {
        std::size_t e = 0;
        int done = -1;
        while (sqlite3_step(addresses) == SQLITE_ROW) {
            const int index = page_entry_of(st, &e, sqlite3_column_int64(addresses, 0));
            // All address attributes come from the first business address.
            if (index < 0 || index == done || !matches(kMap[14], 0, sqlite3_column_int(addresses, 1)))
                continue;
            done = index;
            for (int i = 0; i < kMapRows; ++i) {
                if (kMap[i].table != 2 || !st->wanted[i])
                    continue;
                const char *col = kMap[i].column;
                const int c = !std::strcmp(col, "street")    ? 2
                              : !std::strcmp(col, "zip")     ? 3
                              : !std::strcmp(col, "city")    ? 4
                              : !std::strcmp(col, "country") ? 5
                                                             : 6;
                add_value(st, 2, index, i, addresses, c);
            }
        }
        sqlite3_reset(addresses);
    }
    // The values of each table arrive in entry order: note each entry's range.
    for (int t = 0; t < 3; ++t) {
        const std::vector<page_value> &values = st->values[t];
        for (std::size_t k = 0; k < values.size(); ++k) {
            std::size_t *range = st->entries[values[k].entry].values[t];
            if (range[0] == range[1])
                range[0] = k;
            range[1] = k + 1;
        }
    }
}

// The statements of one page// The statements of one page share one read transaction.
bool read_page(contact_search *st)
{
    contact_read_transaction transaction;
    std::string text;
    sqlite3_stmt *page = start_page(st, &text);
    if (!page)
        return false;
    log_message("LDAP-SQL: %s\n", text.c_str());
    step_page(st, page, static_cast<std::size_t>(std::min(kPageRows, st->remaining)));
    sqlite3_reset(page);
    read_page_values(st);
    return true;
}

int contact_get_next(void *, ldap_search *search, ldap_entry *entry)
{
    auto *st = static_cast<contact_search *>(search->state);
    // A database closed since the search began ends it.
    if (!st || st->remaining <= 0 || !st->db || st->db != contact_db())
        return 2;
    if (st->page_rows == 0 && !read_page(st))
        return 2;
    if (st->next_entry >= st->entries.size()) {
        st->remaining = 0;
        return 2;
    }
    const page_entry &e = st->entries[st->next_entry++];
    entry->dn = st->texts.data() + e.dn_offset;
    entry->dn_len = e.dn_len;
    // The entry's nodes come from the search's pools: objectClass with its
    // three values, then one attribute with one value per page value.
    std::size_t attributes = 1, values = 3;
    for (int t = 0; t < 3; ++t)
        attributes += e.values[t][1] - e.values[t][0];
    values += attributes - 1;
    st->attribute_nodes.assign(attributes, ldap_attribute{});
    st->value_nodes.assign(values, ldap_value{});
    entry->pooled = 1;
    ldap_attribute *a = st->attribute_nodes.data();
    ldap_value *v = st->value_nodes.data();
    static const char *const kClasses[] = {"person", "inetOrgPerson", "organizationalPerson"};
    a->type = "objectClass";
    a->len = 11;
    a->values = v;
    for (int i = 0; i < 3; ++i, ++v) {
        v->text = kClasses[i];
        v->len = static_cast<int>(std::strlen(kClasses[i]));
        v->next = i < 2 ? v + 1 : nullptr;
    }
    entry->attributes = a;
    // Contact columns first, then numbers, then the address; the console
    // gets one line per value.  Numbers of one kind are the values of one
    // attribute.
    for (int t = 0; t < 3; ++t) {
        ldap_attribute *table_first = nullptr;
        for (std::size_t k = e.values[t][0]; k < e.values[t][1]; ++k) {
            const page_value &pv = st->values[t][k];
            const char *text = st->texts.data() + pv.offset;
            const char *name = kMap[pv.map_row].attribute;
            ldap_attribute *same = nullptr;
            for (ldap_attribute *x = table_first; x && x <= a && !same; ++x)
                if (x->type == name)
                    same = x;
            v->text = text;
            v->len = pv.len;
            if (same) {
                ldap_value *tail = same->values;
                while (tail->next)
                    tail = tail->next;
                tail->next = v;
            } else {
                a->next = a + 1;
                ++a;
                a->type = name;
                a->len = static_cast<int>(std::strlen(name));
                a->values = v;
                if (!table_first)
                    table_first = a;
            }
            ++v;
            st->line = "LDAP ATTRIBUTE: ";
            st->line += name;
            st->line += " = ";
            st->line.append(text, strnlen(text, static_cast<std::size_t>(pv.len)));
            jx_console_print(st->line.c_str());
        }
    }
    ++st->handed_out;
    --st->page_rows;
    --st->remaining;
    return st->page_rows > 0 || st->remaining <= 0 ? 1 : 3;
}

ldap_backend g_contact_backend = [] {
    ldap_backend b;
    b.name = "devezer_contact";
    b.suffix = "dc=contact";
    b.open = contact_open;
    b.close = contact_close;
    b.bind_account = contact_bind_account;
    b.bind_granted = contact_bind_granted;
    b.search_begin = contact_search_begin;
    b.get_next = contact_get_next;
    return b;
}();

} // namespace

namespace
{

// negated: the condition stands under a NOT, where a row whose column is
// NULL must stay NULL rather than become false.
void filter_to_sql(const ldap_filter *f, std::string *cond, std::vector<std::string> *params, int *tables,
                   const char *charset, bool negated)
{
    if (!f) {
        *cond += "(1)";
        return;
    }
    switch (f->type) {
    case LDAP_FILTER_AND:
    case LDAP_FILTER_OR: {
        if (!f->children) {
            *cond += "(1)";
            return;
        }
        *cond += "(";
        for (const ldap_filter *c = f->children; c; c = c->next) {
            if (c != f->children)
                *cond += f->type == LDAP_FILTER_AND ? " AND " : " OR ";
            filter_to_sql(c, cond, params, tables, charset, negated);
        }
        *cond += ")";
        return;
    }
    case LDAP_FILTER_NOT:
        *cond += "(NOT ";
        filter_to_sql(f->children, cond, params, tables, charset, !negated);
        *cond += ")";
        return;
    case LDAP_FILTER_APPROX:
        *cond += "(1)";
        return;
    default:
        break;
    }
    std::string column;
    bool number = false;
    if (!filter_column(f->attribute, f->type, &column, &number, tables)) {
        *cond += "(0)"; // an attribute without a column matches nothing
        return;
    }
    // One rule for every assertion on a number: its own form (at the
    // number's start, as an equality or an initial piece, the value
    // normalised as the numbers are stored; after the start, as an any or
    // final piece, the dialled characters written, since the prefixes and
    // the area code belong to a number's start), and, for a number written
    // in international form, each of its stored spellings besides, which
    // only add matches.  An address (with "@") is itself.
    auto value = [&](const ber_string &v, bool at_start = true) {
        std::string text = to_latin1(v.text ? v.text : "", v.len, charset);
        return !number ? text : at_start ? normalised(text) : written_digits(text);
    };
    auto number_forms = [&](const ber_string &v, bool at_start) {
        std::vector<std::string> forms{value(v, at_start)};
        if (number)
            for (std::string &spelling :
                 international_spellings(to_latin1(v.text ? v.text : "", v.len, charset)))
                if (std::find(forms.begin(), forms.end(), spelling) == forms.end())
                    forms.push_back(std::move(spelling));
        return forms;
    };
    auto piece_spellings = [&](const ldap_substring *s) {
        return number_forms(s->value, s->kind == LDAP_SUBSTRING_INITIAL);
    };
    auto piece_value = [&](const ldap_substring *s) { return piece_spellings(s).front(); };
    // A number matches by the digits its user wrote: one without any (a
    // "+x" gives "00" by the prefixes) matches no number, nor does one that
    // normalises to nothing, which every stored number would contain.
    // Unknown still where the row has none, as any comparison is.
    if (number) {
        auto says_nothing = [&](const ber_string &v, std::string_view as_compared) {
            const std::string text = to_latin1(v.text ? v.text : "", v.len, charset);
            return as_compared.empty() || (text.find('@') == std::string::npos && !dials_something(text));
        };
        bool empty = false;
        if (f->type == LDAP_FILTER_SUBSTRINGS)
            for (const ldap_substring *s = f->substrings; s && !empty; s = s->next)
                empty = says_nothing(s->value, piece_value(s));
        else if (f->type != LDAP_FILTER_PRESENT)
            empty = says_nothing(f->value, value(f->value));
        if (empty) {
            *cond += "(CASE WHEN " + column + " IS NULL THEN NULL ELSE 0 END)";
            return;
        }
    }
    // Each term in parentheses of its own: a NOT before it takes all of it.
    std::string term;
    const auto bind = [&](std::string v) { params->push_back(std::move(v)); };
    const char *const compared = f->type == LDAP_FILTER_EQUALITY           ? " = "
                                 : f->type == LDAP_FILTER_GREATER_OR_EQUAL ? " >= "
                                                                           : " <= ";
    switch (f->type) {
    case LDAP_FILTER_EQUALITY:
    case LDAP_FILTER_GREATER_OR_EQUAL:
    case LDAP_FILTER_LESS_OR_EQUAL: {
        const std::string v = value(f->value);
        bool cut = false;
        std::vector<std::string> spellings;
        if (f->type == LDAP_FILTER_EQUALITY) {
            spellings = nocase_spellings(v, &cut);
            // A number's further spellings are dialled characters alone: no
            // case to meet.  (An order compares the value's own form.)
            const std::vector<std::string> forms = number_forms(f->value, true);
            for (std::size_t i = 1; i < forms.size() && !cut; ++i)
                if (std::find(spellings.begin(), spellings.end(), forms[i]) == spellings.end())
                    spellings.push_back(forms[i]);
        }
        if (column == kIdColumn) {
            term = column + compared + "?"; // a number, compared as one
            bind(v);
        } else if (f->type == LDAP_FILTER_EQUALITY && !cut) {
            // NOCASE equal to one of the value's spellings decides alone,
            // with the index that keeps it.
            if (spellings.size() == 1) {
                term = "(" + column + ") COLLATE NOCASE = ?";
                bind(v);
            } else {
                term = "(" + column + ") COLLATE NOCASE IN (";
                for (std::size_t i = 0; i < spellings.size(); ++i) {
                    term += i ? ", ?" : "?";
                    bind(std::move(spellings[i]));
                }
                term += ")";
            }
        } else {
            if (f->type == LDAP_FILTER_EQUALITY)
                prefix_ranges(column, spellings, &term, params);
            term += "directory_compare(" + column + ", ?)" + compared + "0";
            bind(v);
        }
        break;
    }
    case LDAP_FILTER_PRESENT:
        term = "NOT (" + column + " IS NULL)";
        break;
    case LDAP_FILTER_SUBSTRINGS: {
        // One pattern holds every piece with all its spellings, however
        // many pieces have several: the whole filter, at the cost of one
        // pass over each text.
        std::string pattern;
        for (const ldap_substring *s = f->substrings; s; s = s->next) {
            std::string piece;
            for (const std::string &spelling : piece_spellings(s))
                piece += (piece.empty() ? "" : "|") + pattern_escaped(spelling);
            pattern += s->kind == LDAP_SUBSTRING_INITIAL ? piece + "%"
                       : s->kind == LDAP_SUBSTRING_ANY   ? "%" + piece + "%"
                                                         : "%" + piece;
        }
        // The range of an initial piece holds each of its spellings in
        // either case (an address in a phone attribute has letters too).
        std::vector<std::string> starts;
        if (f->substrings && f->substrings->kind == LDAP_SUBSTRING_INITIAL)
            for (const std::string &spelling : number
                                                   ? piece_spellings(f->substrings)
                                                   : std::vector<std::string>{value(f->substrings->value)}) {
                bool cut = false;
                for (std::string &start : nocase_spellings(spelling, &cut))
                    if (std::find(starts.begin(), starts.end(), start) == starts.end())
                        starts.push_back(std::move(start));
            }
        const bool ranged = !starts.empty() && prefix_ranges(column, starts, &term, params);
        // Without a range, the text index narrows the rows first; the
        // pattern still decides.  Every three characters of a piece are in
        // each row that holds the piece, so the rarest three ASCII characters
        // of the pieces (other bytes of the stored Latin-1 texts do not read
        // as the index's characters) stand for them all, with the next
        // rarest when the rarest is common: the index's cost grows with the
        // rows of every piece it matches.  Not under a NOT: there the index
        // would turn a NULL column true.
        const char *indexed = negated || ranged ? nullptr : contact_db_text_index_column(column);
        if (indexed) {
            struct counted {
                std::string piece;
                long long rows;
            };
            std::vector<counted> rarest; // the two rarest, rarest first
            for (const ldap_substring *p = f->substrings; p; p = p->next) {
                // Three characters stand for a piece only when each of its
                // spellings holds them.
                const std::vector<std::string> spellings = piece_spellings(p);
                const std::string &piece = spellings.front();
                for (std::size_t at = 0; at + 3 <= piece.size(); ++at) {
                    const std::string three = piece.substr(at, 3);
                    if (std::any_of(three.begin(), three.end(), [](char ch) { return ch & 0x80; }) ||
                        std::any_of(spellings.begin() + 1, spellings.end(), [&](const std::string &other) {
                            return other.find(three) == std::string::npos;
                        }))
                        continue;
                    counted c{three, contact_db_text_index_rows(indexed, three)};
                    if (c.rows < 0 || std::any_of(rarest.begin(), rarest.end(),
                                                  [&](const counted &r) { return r.piece == c.piece; }))
                        continue;
                    auto place = std::find_if(rarest.begin(), rarest.end(),
                                              [&](const counted &r) { return c.rows < r.rows; });
                    if (std::distance(rarest.begin(), place) < 2)
                        rarest.insert(place, std::move(c));
                    if (rarest.size() > 2)
                        rarest.pop_back();
                }
            }
            constexpr long long kCommon = 256;
            std::string match;
            for (std::size_t i = 0; i < rarest.size() && (i == 0 || rarest[0].rows > kCommon); ++i) {
                std::string phrase;
                for (char ch : rarest[i].piece)
                    phrase += ch == '"' ? std::string("\"\"") : std::string(1, ch);
                match += std::string(match.empty() ? "" : " AND ") + indexed + " : \"" + phrase + "\"";
            }
            if (!match.empty()) {
                term += std::string(contact_directory_text_index_condition()) + " AND ";
                bind(match);
                *tables |= LDAP_TABLE_CONTACT;
            }
        }
        // A number's piece of dialled characters is a range at some place of
        // the numbers that hold it: the piece whose shortest spelling is
        // longest (the fewest numbers hold it) narrows them.  Not under a
        // NOT, as above.
        if (number && !negated && !ranged) {
            std::vector<std::string> narrowest;
            std::size_t longest = 0;
            for (const ldap_substring *p = f->substrings; p; p = p->next) {
                std::vector<std::string> spellings = piece_spellings(p);
                std::size_t shortest = std::string::npos;
                for (const std::string &spelling : spellings)
                    shortest = spelling.find_first_not_of(kDialled) == std::string::npos
                                   ? std::min(shortest, spelling.size())
                                   : 0;
                if (shortest != std::string::npos && shortest > longest) {
                    longest = shortest;
                    narrowest = std::move(spellings);
                }
            }
            const std::string places =
                longest >= 3 ? contact_directory_number_places_condition(narrowest) : std::string();
            if (!places.empty()) {
                term += places + " AND ";
                for (const std::string &spelling : narrowest) {
                    auto [low, high] = contact_directory_number_place_range(spelling);
                    bind(std::move(low));
                    bind(std::move(high));
                }
            }
        }
        term += "directory_substrings(" + column + ", ?)";
        bind(std::move(pattern));
        break;
    }
    default:
        term = "0";
        break;
    }
    *cond += "(" + term + ")";
}

} // namespace

void ldap_filter_to_sql(const ldap_filter *f, std::string *cond, std::vector<std::string> *params,
                        int *tables, const char *charset)
{
    filter_to_sql(f, cond, params, tables, charset, false);
}

void ldap_tables_to_sql(int tables, std::string *list, std::string *cond)
{
    contact_directory_tables(tables, list, cond);
}

void ldap_contact_backend_init()
{
    ldap_backend_register(&g_contact_backend);
}

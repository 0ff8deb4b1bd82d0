#include "server/apps/ldap_contact.h"

#include "server/records/contact_db.h"

#include "server/apps/ldap_agent.h"
#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/base/utf8.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_numbers.h"
#include "server/pbxdata/run_objects.h"
#include "server/pbxdata/settings.h"
#include "server/platform/jx_mem.h"
#include "server/records/contact_db.h"
#include "server/webfw/db_manager.h"
#include "server/webfw/user_manager.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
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

constexpr const char *kNameExpression = "contact.firstname || ' ' || contact.name";

constexpr attribute_map_row kMap[] = {
    {"id", 0, "id", -1, -1, nullptr},
    {"cn", 0, kNameExpression, -1, -1, nullptr},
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

// Columns of the page statement, in the order the contact map rows need.
const char *const kContactColumns[] = {"id", kNameExpression, "name", "firstname", "company", "title"};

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
    sqlite3 *db = nullptr;
    sqlite3_stmt *page = nullptr;
    sqlite3_stmt *communication = nullptr;
    sqlite3_stmt *address = nullptr;
    bool next_page = false;       // page holds the statement of the following pages
    int communication_places = 0; // ids in the IN lists of the two statements
    int address_places = 0;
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
    std::string lines; // the console lines of the entry being handed out
    std::size_t next_entry = 0;
};

void search_free(void *state)
{
    auto *s = static_cast<contact_search *>(state);
    sqlite3_finalize(s->page);
    sqlite3_finalize(s->communication);
    sqlite3_finalize(s->address);
    delete s;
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

// LIKE pattern text for a piece: its own wildcards match only themselves.
std::string like_escaped(const std::string &value)
{
    std::string r;
    for (char c : value) {
        if (c == '%' || c == '_' || c == '\\')
            r += '\\';
        r += c;
    }
    return r;
}

// Column of an attribute for a filter, or false for an unknown attribute.
bool filter_column(const ber_string &attribute, std::string *column, bool *number, int *tables)
{
    const attribute_map_row *row = map_find(attribute.text, attribute.len);
    if (!row)
        return false;
    *number = false;
    if (row->table < 0) {
        *column = std::string("'") + row->column + "'"; // the constant every entry has
        return true;
    }
    *tables |= 1 << row->table;
    const char *col = row->filter_column ? row->filter_column : row->column;
    *number = row->filter_column != nullptr;
    static const char *const kTableNames[] = {"contact", "communication", "address"};
    *column = std::strchr(col, '.') ? std::string(col) : std::string(kTableNames[row->table]) + "." + col;
    return true;
}

// The contact database the server opened at start-up; none while it is off.
sqlite3 *contact_database()
{
    return contact_db();
}

bool prepare(sqlite3 *db, const std::string &sql, sqlite3_stmt **stmt)
{
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, stmt, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "LDAP-SQL error: %s\n", sqlite3_errmsg(db));
        *stmt = nullptr;
        return false;
    }
    return true;
}

void bind_params(sqlite3_stmt *stmt, const std::vector<std::string> &params)
{
    for (std::size_t i = 0; i < params.size(); ++i)
        sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()),
                          SQLITE_TRANSIENT);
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

int contact_bind(void *session, const ber_string &name, const ber_string &password)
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
    std::string dn(name.text, name.len);
    std::string user = dn;
    const std::size_t uid = dn.find("uid=");
    if (uid != std::string::npos) {
        const std::size_t start = uid + 4;
        const std::size_t comma = dn.find(',', start);
        user = dn.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    }
    const std::string pw(password.text ? password.text : "", password.len);
    if (user.find('\0') != std::string::npos || pw.find('\0') != std::string::npos)
        return 4;
    user_object *u = user_manager_check_login(web_users, user.c_str(), pw.c_str());
    if (!u)
        return 4;
    s->bound = true;
    s->admin = user_is_admin(u);
    s->user = user;
    return 1;
}

int contact_search_begin(void *session, ldap_search *search)
{
    auto *s = static_cast<contact_session *>(session);
    auto *st = new contact_search;
    search->state = st;
    search->state_free = search_free;
    if (!s || !s->bound)
        return 4;
    std::printf("LDAP base-dn: %.*s\n", search->base.len, search->base.text ? search->base.text : "");

    ldap_filter_to_sql(search->filter, &st->condition, &st->params, &st->used, "utf8");
    st->used |= LDAP_TABLE_CONTACT;
    // The database's read rule: administrators read every contact, others
    // their own and those readable for others, anonymous clients only the latter.
    if (s->anonymous) {
        st->condition = "(" + st->condition + ") AND (contact.permissions & 1 = 1)";
    } else if (!s->admin) {
        st->condition = "(" + st->condition + ") AND (contact.owner = ? OR (contact.permissions & 1 = 1))";
        st->params.push_back(s->user);
    }
    ldap_tables_to_sql(st->used, &st->tables, &st->condition);

    // No count first: the pages are read until they run out, and the size
    // limit bounds the entries handed out.
    st->db = contact_database();
    st->remaining = search->size_limit > 0 && search->size_limit < INT_MAX
                        ? static_cast<int>(search->size_limit)
                        : INT_MAX;

    std::printf("LDAP attributes:\n");
    for (const ldap_attr_name *a = search->attributes; a; a = a->next)
        std::printf("%.*s\n", a->len, a->text);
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

// Binds the page's contact ids to the IN list of a number or address
// statement, made again only when the page's size changes (a lookup of one
// contact asks for one id).
bool bind_page_ids(contact_search *st, sqlite3_stmt **stmt, int *places, const char *head, const char *tail)
{
    const int n = static_cast<int>(st->ids.size());
    if (!*stmt || *places != n) {
        sqlite3_finalize(*stmt);
        *stmt = nullptr;
        std::string sql = head;
        for (int i = 0; i < n; ++i)
            sql += i ? ",?" : "?";
        sql += tail;
        if (!prepare(st->db, sql, stmt))
            return false;
        *places = n;
    }
    sqlite3_reset(*stmt);
    for (int i = 0; i < n; ++i)
        sqlite3_bind_int64(*stmt, i + 1, st->ids[i]);
    return true;
}

// Index of the page entry with this contact id, moving forward from *e
// (rows arrive ordered by contact id); -1 when the page has none.
int page_entry_of(const contact_search *st, std::size_t *e, long long id)
{
    while (*e < st->ids.size() && st->ids[*e] < id)
        ++*e;
    return *e < st->ids.size() && st->ids[*e] == id ? static_cast<int>(*e) : -1;
}

// Reads the next page at once: up to 250 contacts (no more than remain to
// be handed out), then the numbers and the addresses of all of them with
// one statement each, in the order each contact's own would have.
bool read_page(contact_search *st)
{
    // Pages follow on from the last contact id handed out rather than
    // skipping an offset, which would read every earlier page again.
    const bool first = st->offset == 0 || st->ids.empty();
    const std::string sql = "SELECT contact.id, " + std::string(kNameExpression) +
                            ", contact.name, contact.firstname, contact.company, contact.title FROM " +
                            st->tables + " WHERE " +
                            (first ? st->condition : "(" + st->condition + ") AND contact.id > ?") +
                            " GROUP BY contact.id ORDER BY contact.id LIMIT " + std::to_string(kPageRows);
    // The statement of the following pages is made once and bound again.
    if (first || !st->next_page) {
        sqlite3_finalize(st->page);
        st->page = nullptr;
        if (!prepare(st->db, sql, &st->page))
            return false;
        bind_params(st->page, st->params);
        st->next_page = !first;
    } else {
        sqlite3_reset(st->page);
    }
    if (!first)
        sqlite3_bind_int64(st->page, static_cast<int>(st->params.size() + 1), st->ids.back());
    log_message("LDAP-SQL: %s\n", sql.c_str());
    st->page_rows = kPageRows;
    st->offset += kPageRows;
    st->ids.clear();
    st->entries.clear();
    for (std::vector<page_value> &v : st->values)
        v.clear();
    st->texts.clear();
    st->next_entry = 0;

    const std::size_t rows = static_cast<std::size_t>(std::min(kPageRows, st->remaining));
    while (st->ids.size() < rows && sqlite3_step(st->page) == SQLITE_ROW) {
        const long long id = sqlite3_column_int64(st->page, 0);
        page_entry e{};
        e.dn_offset = st->texts.size();
        st->texts += "id=" + std::to_string(id);
        e.dn_len = static_cast<int>(st->texts.size() - e.dn_offset);
        const int index = static_cast<int>(st->entries.size());
        st->ids.push_back(id);
        st->entries.push_back(e);
        for (int i = 0; i < kMapRows; ++i)
            if (kMap[i].table == 0 && st->wanted[i])
                add_value(st, 0, index, i, st->page, i < 6 ? i : 0);
    }
    if (first) {
        sqlite3_finalize(st->page);
        st->page = nullptr;
    } else {
        sqlite3_reset(st->page);
    }
    if (st->ids.empty())
        return true;

    if (st->want_comm && bind_page_ids(st, &st->communication, &st->communication_places,
                                       "SELECT id, type_id, kind_id, number FROM communication WHERE id IN (",
                                       ") ORDER BY id, standard DESC, kind_id DESC, comm_id")) {
        std::size_t e = 0;
        int current = -1;
        bool filled[kMapRows] = {};
        while (sqlite3_step(st->communication) == SQLITE_ROW) {
            const int index = page_entry_of(st, &e, sqlite3_column_int64(st->communication, 0));
            if (index < 0)
                continue;
            if (index != current) {
                current = index;
                std::fill(std::begin(filled), std::end(filled), false);
            }
            const int type_id = sqlite3_column_int(st->communication, 1);
            const int kind_id = sqlite3_column_int(st->communication, 2);
            // One number gives at most one attribute: the first free one of its kind.
            for (int i = 0; i < kMapRows; ++i) {
                if (kMap[i].table != 1 || !st->wanted[i] || filled[i] || !matches(kMap[i], type_id, kind_id))
                    continue;
                filled[i] = true;
                add_value(st, 1, index, i, st->communication, 3);
                break;
            }
        }
        sqlite3_reset(st->communication);
    }
    if (st->want_addr &&
        bind_page_ids(st, &st->address, &st->address_places,
                      "SELECT id, kind_id, street, zip, city, country, province FROM address WHERE id IN (",
                      ") ORDER BY id, addr_id")) {
        std::size_t e = 0;
        int done = -1;
        while (sqlite3_step(st->address) == SQLITE_ROW) {
            const int index = page_entry_of(st, &e, sqlite3_column_int64(st->address, 0));
            // All address attributes come from the first business address.
            if (index < 0 || index == done || !matches(kMap[14], 0, sqlite3_column_int(st->address, 1)))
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
                add_value(st, 2, index, i, st->address, c);
            }
        }
        sqlite3_reset(st->address);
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
    return true;
}

int contact_get_next(void *, ldap_search *search, ldap_entry *entry)
{
    auto *st = static_cast<contact_search *>(search->state);
    if (!st || st->remaining <= 0 || !st->db)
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
    ldap_attribute *oc = ldap_add_attribute(&entry->attributes, "objectClass");
    if (oc) {
        ldap_add_value(&oc->values, "person");
        ldap_add_value(&oc->values, "inetOrgPerson");
        ldap_add_value(&oc->values, "organizationalPerson");
    }
    // Contact columns first, then numbers, then the address; the console
    // gets one line per attribute, written at once for the entry.
    st->lines.clear();
    for (int t = 0; t < 3; ++t) {
        for (std::size_t k = e.values[t][0]; k < e.values[t][1]; ++k) {
            const page_value &v = st->values[t][k];
            const char *text = st->texts.data() + v.offset;
            const char *name = kMap[v.map_row].attribute;
            ldap_attribute *a = ldap_add_attribute(&entry->attributes, name);
            if (a)
                ldap_add_value(&a->values, text, v.len);
            st->lines += "LDAP ATTRIBUTE: ";
            st->lines += name;
            st->lines += " = ";
            st->lines.append(text, strnlen(text, static_cast<std::size_t>(v.len)));
            st->lines += '\n';
        }
    }
    if (!st->lines.empty())
        std::fwrite(st->lines.data(), 1, st->lines.size(), stdout);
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
    b.bind = contact_bind;
    b.search_begin = contact_search_begin;
    b.get_next = contact_get_next;
    return b;
}();

} // namespace

void ldap_filter_to_sql(const ldap_filter *f, std::string *cond, std::vector<std::string> *params,
                        int *tables, const char *charset)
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
            ldap_filter_to_sql(c, cond, params, tables, charset);
        }
        *cond += ")";
        return;
    }
    case LDAP_FILTER_NOT:
        *cond += "(NOT ";
        ldap_filter_to_sql(f->children, cond, params, tables, charset);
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
    if (!filter_column(f->attribute, &column, &number, tables)) {
        *cond += "(0)"; // an attribute without a column matches nothing
        return;
    }
    auto value = [&](const ber_string &v) {
        std::string text = to_latin1(v.text ? v.text : "", v.len, charset);
        return number ? normalised(text) : text;
    };
    switch (f->type) {
    case LDAP_FILTER_EQUALITY:
        *cond += column + " = ?";
        params->push_back(value(f->value));
        break;
    case LDAP_FILTER_GREATER_OR_EQUAL:
        *cond += column + " >= ?";
        params->push_back(value(f->value));
        break;
    case LDAP_FILTER_LESS_OR_EQUAL:
        *cond += column + " <= ?";
        params->push_back(value(f->value));
        break;
    case LDAP_FILTER_PRESENT:
        *cond += "NOT (" + column + " IS NULL)";
        break;
    case LDAP_FILTER_SUBSTRINGS: {
        std::string pattern;
        for (const ldap_substring *s = f->substrings; s; s = s->next) {
            const std::string piece = like_escaped(value(s->value));
            if (s->kind == LDAP_SUBSTRING_INITIAL)
                pattern += piece + "%";
            else if (s->kind == LDAP_SUBSTRING_ANY)
                pattern += "%" + piece + "%";
            else
                pattern += "%" + piece;
        }
        // A leading piece of the full name also bounds an index range
        // (ASCII case folded, as LIKE compares); LIKE still decides.
        if (column == kNameExpression && f->substrings && f->substrings->kind == LDAP_SUBSTRING_INITIAL) {
            std::string low = value(f->substrings->value);
            for (char &ch : low)
                if (ch >= 'A' && ch <= 'Z')
                    ch = static_cast<char>(ch - 'A' + 'a');
            if (!low.empty() && static_cast<unsigned char>(low.back()) != 0xff) {
                std::string high = low;
                high.back() = static_cast<char>(static_cast<unsigned char>(high.back()) + 1);
                *cond += "(" + column + ") COLLATE NOCASE >= ? AND (" + column + ") COLLATE NOCASE < ? AND ";
                params->push_back(low);
                params->push_back(high);
            }
        }
        *cond += column + " LIKE ? ESCAPE '\\'";
        params->push_back(pattern);
        break;
    }
    default:
        *cond += "(0)";
        break;
    }
}

void ldap_tables_to_sql(int tables, std::string *list, std::string *cond)
{
    static const char *const kNames[] = {"contact", "communication", "address"};
    const char *previous = nullptr;
    for (int i = 0; i < 3; ++i) {
        if (!(tables & (1 << i)))
            continue;
        if (previous) {
            *list += ", ";
            *cond += std::string(" AND ") + kNames[i] + ".id=" + previous + ".id";
        }
        *list += kNames[i];
        previous = kNames[i];
    }
}

void ldap_contact_backend_init()
{
    ldap_backend_register(&g_contact_backend);
}

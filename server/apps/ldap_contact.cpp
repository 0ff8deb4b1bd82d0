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

#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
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

const char *const kNameExpression = "contact.firstname || ' ' || contact.name";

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

struct contact_search {
    std::string condition;
    std::string tables;
    std::vector<std::string> params;
    int used = 0;
    sqlite3 *db = nullptr;
    sqlite3_stmt *page = nullptr;
    sqlite3_stmt *communication = nullptr;
    sqlite3_stmt *address = nullptr;
    int handed_out = 0;
    int count = 0;
    int offset = 0;
    int page_rows = 0;
    int remaining = 0;
    bool wanted[kMapRows] = {};
    bool filled[kMapRows] = {};
    std::deque<std::string> texts; // the current entry's values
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
    }
    return 1;
}

void add_value(contact_search *st, ldap_entry *entry, int map_row, sqlite3_stmt *stmt, int column)
{
    st->filled[map_row] = true;
    const unsigned char *text = sqlite3_column_text(stmt, column);
    if (!text)
        return; // an attribute needs a value
    int out = 0;
    char *utf8 = utf8_from_latin1(reinterpret_cast<const char *>(text), sqlite3_column_bytes(stmt, column),
                                  &out, "utf8");
    if (!utf8)
        return;
    st->texts.emplace_back(utf8, out);
    jx_free(utf8);
    std::printf("LDAP ATTRIBUTE: %s = %s\n", kMap[map_row].attribute, st->texts.back().c_str());
    ldap_attribute *a = ldap_add_attribute(&entry->attributes, kMap[map_row].attribute);
    if (a)
        ldap_add_value(&a->values, st->texts.back().data(), static_cast<int>(st->texts.back().size()));
}

bool matches(const attribute_map_row &row, int type_id, int kind_id)
{
    return (row.type_id < 0 || row.type_id == type_id) && (row.kind_id < 0 || row.kind_id == kind_id);
}

int contact_get_next(void *, ldap_search *search, ldap_entry *entry)
{
    auto *st = static_cast<contact_search *>(search->state);
    if (!st || st->remaining <= 0 || !st->db) {
        if (st && st->page) {
            sqlite3_finalize(st->page);
            st->page = nullptr;
        }
        return 2;
    }
    if (st->page_rows == 0) {
        const std::string sql = "SELECT contact.id, " + std::string(kNameExpression) +
                                ", contact.name, contact.firstname, contact.company, contact.title FROM " +
                                st->tables + " WHERE " + st->condition +
                                " GROUP BY contact.id ORDER BY contact.id" + " LIMIT " +
                                std::to_string(kPageRows) + " OFFSET " + std::to_string(st->offset);
        sqlite3_finalize(st->page);
        if (!prepare(st->db, sql, &st->page))
            return 2;
        bind_params(st->page, st->params);
        log_message("LDAP-SQL: %s\n", sql.c_str());
        st->page_rows = kPageRows;
        st->offset += kPageRows;
    }
    st->texts.clear();
    if (sqlite3_step(st->page) != SQLITE_ROW) {
        sqlite3_finalize(st->page);
        st->page = nullptr;
        st->remaining = 0;
        return 2;
    }
    const long long id = sqlite3_column_int64(st->page, 0);
    st->texts.push_back("id=" + std::to_string(id));
    entry->dn = st->texts.back().c_str();
    entry->dn_len = static_cast<int>(st->texts.back().size());
    ldap_attribute *oc = ldap_add_attribute(&entry->attributes, "objectClass");
    if (oc) {
        ldap_add_value(&oc->values, "person");
        ldap_add_value(&oc->values, "inetOrgPerson");
        ldap_add_value(&oc->values, "organizationalPerson");
    }
    std::fill(std::begin(st->filled), std::end(st->filled), false);

    for (int i = 0; i < kMapRows; ++i)
        if (kMap[i].table == 0 && st->wanted[i])
            add_value(st, entry, i, st->page, i < 6 ? i : 0);

    bool want_comm = false, want_addr = false;
    for (int i = 0; i < kMapRows; ++i) {
        want_comm |= st->wanted[i] && kMap[i].table == 1;
        want_addr |= st->wanted[i] && kMap[i].table == 2;
    }
    if (want_comm &&
        (st->communication || prepare(st->db,
                                      "SELECT type_id, kind_id, number FROM communication WHERE id = ? "
                                      "ORDER BY standard DESC, kind_id DESC, comm_id",
                                      &st->communication))) {
        sqlite3_reset(st->communication);
        sqlite3_bind_int64(st->communication, 1, id);
        while (sqlite3_step(st->communication) == SQLITE_ROW) {
            const int type_id = sqlite3_column_int(st->communication, 0);
            const int kind_id = sqlite3_column_int(st->communication, 1);
            // One number gives at most one attribute: the first free one of its kind.
            for (int i = 0; i < kMapRows; ++i) {
                if (kMap[i].table != 1 || !st->wanted[i] || st->filled[i] ||
                    !matches(kMap[i], type_id, kind_id))
                    continue;
                add_value(st, entry, i, st->communication, 2);
                break;
            }
        }
    }
    if (want_addr &&
        (st->address || prepare(st->db,
                                "SELECT kind_id, street, zip, city, country, province FROM address "
                                "WHERE id = ? ORDER BY addr_id",
                                &st->address))) {
        sqlite3_reset(st->address);
        sqlite3_bind_int64(st->address, 1, id);
        // All address attributes come from the first business address.
        while (sqlite3_step(st->address) == SQLITE_ROW) {
            if (!matches(kMap[14], 0, sqlite3_column_int(st->address, 0)))
                continue;
            for (int i = 0; i < kMapRows; ++i) {
                if (kMap[i].table != 2 || !st->wanted[i] || st->filled[i])
                    continue;
                const char *col = kMap[i].column;
                const int c = !std::strcmp(col, "street")    ? 1
                              : !std::strcmp(col, "zip")     ? 2
                              : !std::strcmp(col, "city")    ? 3
                              : !std::strcmp(col, "country") ? 4
                                                             : 5;
                add_value(st, entry, i, st->address, c);
            }
            break;
        }
    }
    ++st->handed_out;
    --st->page_rows;
    --st->remaining;
    if (st->page_rows > 0 || st->remaining <= 0)
        return 1;
    sqlite3_finalize(st->page);
    st->page = nullptr;
    return 3;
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

/*
 * Turns the filter rows stored for a user into an SQL condition on the billing records, edits
 * those rows for the pages, and creates, fills and drops archive tables. The condition text holds
 * placeholders while the values travel in a bill_values list, so a caller must bind them in the
 * order they were added. Page edits go through the navigator's value handlers, while switching
 * filters on or off writes straight to the database. The user selection is a bit field whose bit i
 * stands for entry i of bill_user_choices, so reading and writing it depend on that list keeping
 * its order.
 */
#include "server/recordpages/bill_filter.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include <sqlite3.h>

#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_description.h"
#include "server/records/bill_db.h"
#include "server/webdata/db_value_handler.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_extra_db.h"

namespace
{

// Null while there are no configuration pools; the functions here that take the pool check for
// that.
cfg_pool *local_pool()
{
    return cfg_pools ? cfgpool_manager_find(cfg_pools, "local") : nullptr;
}

// A whole decimal number without sign; false for anything else.
bool parse_number(const char *text, long long *value)
{
    // The digits are checked first because from_chars would also take a leading minus sign. A
    // number too large for long long passes that check but makes from_chars report an error, so it
    // is refused too.
    if (!text || !*text)
        return false;
    const char *end = text + std::strlen(text);
    for (const char *p = text; p < end; ++p)
        if (*p < '0' || *p > '9')
            return false;
    auto [ptr, ec] = std::from_chars(text, end, *value);
    return ec == std::errc() && ptr == end;
}

// The subscriber indexes the user lists walk: [low, high).
bool subscriber_range(cfg_pool *pool, int *first, int *low, int *high)
{
    if (!pool || !pool->description)
        return false;
    *first = pool->description->first_subscriber;
    *low = *first == 0 ? 1 : *first;
    *high = *first + pool->description->subscriber_count;
    // Index 0 is left out: first 0 with 10 subscribers gives [1, 10), while first 5 gives [5, 15).
    // First 0 with a single subscriber leaves nothing, and the result is false.
    return *low < *high;
}

// "number LIKE" pattern: the value's own wildcard characters match
// literally, its first "*" becomes "%".
std::string like_pattern(const char *p1)
{
    // For example "12*3_*" becomes "12%3\_*": the second star stays an ordinary character. The
    // pattern only works together with the ESCAPE clause that bill_filter_condition writes.
    std::string out;
    bool star_done = false;
    for (const char *p = p1; *p; ++p) {
        if (*p == '*' && !star_done) {
            out += '%';
            star_done = true;
        } else {
            // The backslash needs escaping as well, since it is the escape character itself.
            if (*p == '%' || *p == '_' || *p == '\\')
                out += '\\';
            out += *p;
        }
    }
    return out;
}

// The numbers are written into the SQL itself and add nothing to the bound values: 10 and 11 give
// "user IN (10, 11)". Both callers handle an empty list before they get here.
void append_list(std::string *out, const std::vector<long long> &list)
{
    *out += "user IN (";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i)
            *out += ", ";
        *out += std::to_string(list[i]);
    }
    *out += ")";
}

sqlite3 *navigator_db()
{
    return bill_db();
}

void skip_count_off(navigator_object *navigator)
{
    variables_set_int(navigator->vars, "skip_count", 0);
}

} // namespace

user_object *bill_user(navigator_object *navigator)
{
    if (!navigator || !navigator->session || !web_users)
        return nullptr;
    return user_of_session(web_users, navigator->session);
}

// Falls back to an empty text because callers build a std::string from the result.
const char *bill_owner(navigator_object *navigator)
{
    const char *name = user_name(bill_user(navigator));
    return name ? name : "";
}

// Appends to out and values without clearing them, and returns 0 only if it added no condition.
// The result counts filter rows, not parentheses. For an administrator, two time rows and one line
// row give "(time BETWEEN ? AND ? OR time BETWEEN ? AND ?) AND (line = ?)", five values and a
// result of 3.
int bill_filter_condition(sqlite3 *db, user_object *user, cfg_pool *pool, std::string *out,
                          bill_values *values)
{
    int groups = 0;
    int last_type = -1;
    int user_rows = 0;
    std::vector<long long> list;
    const char *owner = user_name(user);
    // The order by type matters: rows of one type must follow each other, since the loop compares
    // each row only with the one before to choose between OR and a new group.
    bill_statement rows(db, "select type, p1, p2 from filter where owner=? and active=1 order by type, id");
    if (rows && rows.bind({bill_value::of(std::string(owner ? owner : ""))})) {
        while (rows.step() == SQLITE_ROW) {
            const int type = static_cast<int>(rows.integer(0));
            const std::string p1 = rows.text(1);
            const std::string p2 = rows.text(2);
            long long number;
            // Rows that give no condition must be skipped before the joining text is written, or
            // an OR or AND would be left with nothing after it.
            if (type < BILL_FILTER_TIME || type > BILL_FILTER_PROJECT ||
                (type == BILL_FILTER_INOUT && !parse_number(p1.c_str(), &number)))
                continue;
            // User rows are only collected here, as the user's rights may still narrow them below.
            // A row whose p1 is not a whole number adds nothing.
            if (type == BILL_FILTER_USER) {
                long long extension;
                if (parse_number(p1.c_str(), &extension)) {
                    list.push_back(extension);
                    ++user_rows;
                }
                last_type = type;
                continue;
            }
            *out += type == last_type ? " OR " : groups ? ") AND (" : "(";
            // Each case must add as many values as it writes placeholders, and in the same order.
            switch (type) {
            case BILL_FILTER_TIME:
                *out += "time BETWEEN ? AND ?";
                values->push_back(bill_value::of(p1));
                values->push_back(bill_value::of(p2));
                break;
            // Written as a fixed text with nothing to bind: "1" selects incoming records, any
            // other number the rest.
            case BILL_FILTER_INOUT:
                *out += p1 == "1" ? "incoming = 1" : "incoming = 0";
                break;
            case BILL_FILTER_LINE:
                *out += "line = ?";
                values->push_back(bill_value::of(p1));
                break;
            case BILL_FILTER_CARRIER:
                *out += "carrier = ?";
                values->push_back(bill_value::of(p1));
                break;
            case BILL_FILTER_NUMBER:
                // Without a star the number is compared as it stands, so a "%" or "_" in it needs
                // no escaping.
                if (p1.find('*') != std::string::npos) {
                    *out += "number LIKE ? ESCAPE '\\'";
                    values->push_back(bill_value::of(like_pattern(p1.c_str())));
                } else {
                    *out += "number = ?";
                    values->push_back(bill_value::of(p1));
                }
                break;
            case BILL_FILTER_NEWOLD:
                *out += "oldflag = ?";
                values->push_back(bill_value::of(p1));
                break;
            case BILL_FILTER_PROJECT:
                *out += "project_id = ?";
                values->push_back(bill_value::of(p1));
                break;
            }
            last_type = type;
            ++groups;
        }
    }
    if (groups)
        *out += ")";

    if (!user_is_admin(user)) {
        // The extensions the user holds "phone" for bound every user list.
        std::set<long long> held;
        int first, low, high;
        // With no user or no subscribers held stays empty, and the condition below then matches no
        // record at all.
        if (user && subscriber_range(pool, &first, &low, &high))
            for (int s = low; s < high; ++s) {
                const int extension = subscriber_to_extension(pool, s);
                // An extension of 0 means that the subscriber has none.
                if (extension && user_right_has_value(user, "phone", extension))
                    held.insert(extension);
            }
        std::vector<long long> allowed;
        // With 11 and 12 held, filters on 10 and 11 leave only 11, and no filter at all gives
        // both. A filter on 10 alone leaves nothing. That is why user_rows is asked here and not
        // whether the result is empty: an unheld extension must not widen the view to all held
        // ones.
        if (user_rows) {
            for (long long e : list)
                if (held.count(e))
                    allowed.push_back(e);
        } else {
            allowed.assign(held.begin(), held.end());
        }
        if (groups)
            *out += " AND ";
        // A plain 0 is false in SQL, so the query returns no rows.
        if (allowed.empty())
            *out += "0";
        else
            append_list(out, allowed);
        // Counted in every case, so anyone but an administrator gets a result of at least 1 and a
        // condition to apply.
        ++groups;
    } else if (!list.empty()) {
        // An administrator's list is taken as stored, and without one the records are not limited
        // by user.
        if (groups)
            *out += " AND ";
        append_list(out, list);
        ++groups;
    }
    return groups;
}

int bill_filter_where(navigator_object *navigator, std::string *out, bill_values *values)
{
    sqlite3 *db = navigator_db();
    // Without a database the condition is false, not absent, so a caller never mistakes the
    // failure for "no filter set".
    if (!db) {
        *out += "0";
        return 1;
    }
    return bill_filter_condition(db, bill_user(navigator), local_pool(), out, values);
}

int bill_is_record_table(sqlite3 *db, const char *name)
{
    if (!db || !name)
        return 0;
    // A table name cannot be bound as a parameter. Callers therefore check a name here before they
    // write it into SQL text.
    bill_statement s(db, "select 1 from archive where tablename=?");
    return s && s.bind({bill_value::of(std::string(name))}) && s.step() == SQLITE_ROW ? 1 : 0;
}

std::string bill_shown_table(navigator_object *navigator)
{
    // bill_arch comes from the navigator's variables and may hold any text, so it counts only if
    // the archive table lists it.
    const char *name = variables_get(navigator->vars, "bill_arch");
    if (name && bill_is_record_table(navigator_db(), name))
        return name;
    return "stdbill";
}

// ------------------------------------------------------------ operations

int bill_filter_find(navigator_object *navigator, int activate, int type, const char *p1, const char *p2,
                     const char *p3, const char *p4)
{
    sqlite3 *db = navigator_db();
    if (!db)
        return 0;
    std::string sql = "select id, active from filter where type=?";
    bill_values values{bill_value::of(static_cast<long long>(type))};
    // A null parameter is left out of the search, so any stored value matches; an empty one
    // matches only an empty stored value. bill_user_bits_set's filters, for instance, pass "" for
    // p2 to p4.
    const char *params[] = {p1, p2, p3, p4};
    for (int i = 0; i < 4; ++i)
        if (params[i]) {
            sql += " and p" + std::to_string(i + 1) + "=?";
            values.push_back(bill_value::of(std::string(params[i])));
        }
    sql += " and owner=?";
    values.push_back(bill_value::of(std::string(bill_owner(navigator))));
    // The ids are gathered first and updated after the loop, so no update changes the table while
    // the select still walks it.
    std::vector<long long> off;
    bool found = false;
    {
        bill_statement s(db, sql);
        if (!s || !s.bind(values))
            return 0;
        while (s.step() == SQLITE_ROW) {
            found = true;
            // Filters that are already active cause no write, but still count as found.
            if (s.integer(1) != 1)
                off.push_back(s.integer(0));
        }
    }
    if (activate)
        for (long long id : off)
            bill_exec(db, "update filter set active=1 where id=?", {bill_value::of(id)});
    // The result tells whether such a filter exists, whether or not it had to be switched on.
    return found ? 1 : 0;
}

void bill_filter_add(navigator_object *navigator, int active, int type, const char *p1, const char *p2,
                     const char *p3, const char *p4)
{
    // A filter the user already has is not stored twice. With active set, the search switches it
    // on; with active 0, the stored row stays as it is.
    if (bill_filter_find(navigator, active, type, p1, p2, p3, p4)) {
        skip_count_off(navigator);
        return;
    }
    db_value_handler *handler = vh_find(navigator, "vh_filter");
    if (!handler)
        return;
    dbvh_row *row = dbvh_add_row(handler, DBVH_NEW);
    dbvh_row_confirm(row);
    variables_set_int(row->values, "type", type);
    variables_set_int(row->values, "active", active ? 1 : 0);
    const char *params[] = {p1, p2, p3, p4};
    for (int i = 0; i < 4; ++i)
        if (params[i]) {
            // Builds the variable names "p1" to "p4". A null parameter leaves its variable unset.
            char key[4] = {'p', static_cast<char>('1' + i), '\0'};
            variables_set(row->values, key, params[i]);
        }
    variables_set(row->values, "owner", bill_owner(navigator));
}

void bill_filter_delete_type(navigator_object *navigator, int type, const char *handler_name)
{
    db_value_handler *handler = vh_find(navigator, handler_name);
    if (!handler)
        return;
    // The %q doubles single quotes in the owner's name, so that it cannot end the SQL text early.
    dbvh_select(handler, "select * from filter where type=%i and owner='%q'", type, bill_owner(navigator));
    // Walks a copy, so the loop does not depend on what a deletion does to the handler's own list.
    std::vector<dbvh_row *> rows = *handler->rows;
    for (dbvh_row *row : rows)
        dbvh_row_delete(row);
}

void bill_filters_disable_all(navigator_object *navigator)
{
    sqlite3 *db = navigator_db();
    if (!db)
        return;
    const std::string owner = bill_owner(navigator);
    bill_exec(db, "UPDATE filter SET active = 0 WHERE owner=?", {bill_value::of(owner)});
    bill_exec(db, "UPDATE filter SET p1 = 0 WHERE owner=? AND type=1", {bill_value::of(owner)});
    // User filters are deleted, not switched off: bill_users_bits_get does not look at the active
    // column, so a row left in place would still show as chosen.
    bill_filter_delete_type(navigator, BILL_FILTER_USER, "vh_filter_users");
    skip_count_off(navigator);
}

// An empty result means that the type has no column here; test for it before building SQL with the
// name.
const char *bill_filter_column(int type)
{
    if (type == BILL_FILTER_CARRIER)
        return "carrier";
    if (type == BILL_FILTER_PROJECT)
        return "project_id";
    return "";
}

void bill_filter_label(const char *key, int type, safestring *out, const char *owner)
{
    // The length is compared afterwards instead of a flag, so the key is used both when no filter
    // is stored and when its p2 is empty. Text already in out is kept.
    const std::uint32_t before = out->length;
    if (sqlite3 *db = bill_db()) {
        bill_statement s(db, "select p2 from filter where p1=? and type=? and owner=?");
        if (s &&
            s.bind({bill_value::of(std::string(key ? key : "")), bill_value::of(static_cast<long long>(type)),
                    bill_value::of(std::string(owner ? owner : ""))}) &&
            s.step() == SQLITE_ROW)
            safestring_append(out, s.text(0));
    }
    if (out->length == before)
        safestring_append(out, key ? key : "");
}

int bill_filter_reload(db_value_handler *handler, void *)
{
    const char *owner = variables_get_or_empty(handler->vars, "owner");
    const char *type = variables_get(handler->vars, "type");
    // No type, or "-1", selects the filters of all types.
    if (type && std::strcmp(type, "-1") != 0) {
        // Time filters by range, lines, carriers and projects by key.
        const int t = std::atoi(type);
        // Of two time ranges with the same start, the one with the later end comes first. The
        // order text goes in unquoted by %s, so it must stay one of these fixed texts.
        const char *order = t == BILL_FILTER_TIME ? "p1, p2 desc, id"
                            : t == BILL_FILTER_LINE || t == BILL_FILTER_CARRIER || t == BILL_FILTER_PROJECT
                                ? "p1, id"
                                : "id";
        return dbvh_select(handler, "select * from filter where owner='%q' and type=%i order by %s", owner, t,
                           order);
    }
    return dbvh_select(handler, "select * from filter where owner='%q' order by type, id", owner);
}

// ------------------------------------------------------------ bindings

std::vector<long long> bill_record_users(sqlite3 *db, const std::string &table, int limit, long *steps)
{
    std::vector<long long> users;
    if (steps)
        *steps = 0;
    // SQLite takes a negative LIMIT as no limit, so such a value must not reach the query.
    if (!db || limit <= 0)
        return users;
    // From one user to the next by the index on user: the look-ups count
    // the users, not their records.
    char *sql = sqlite3_mprintf("WITH RECURSIVE u(x) AS (SELECT min(user) FROM \"%w\" UNION ALL "
                                "SELECT (SELECT min(user) FROM \"%w\" WHERE user > u.x) FROM u "
                                "WHERE u.x IS NOT NULL) SELECT x FROM u WHERE x IS NOT NULL LIMIT ?",
                                table.c_str(), table.c_str());
    // sqlite3_mprintf returns null when memory runs out. Its %w doubles double quotes, as a name
    // inside double quotes needs.
    if (!sql)
        return users;
    {
        // For records of users 10, 10 and 12 the query yields 10, then 12, then a null that ends
        // the recursion and is filtered out. The users come out distinct and in rising order.
        bill_statement s(db, sql);
        if (s && s.bind({bill_value::of(static_cast<long long>(limit))}))
            while (s.step() == SQLITE_ROW)
                users.push_back(s.integer(0));
        // The counter belongs to the statement, so it is read while the statement still exists.
        if (steps && s)
            *steps = sqlite3_stmt_status(s.stmt, SQLITE_STMTSTATUS_VM_STEP, 0);
    }
    sqlite3_free(sql);
    return users;
}

std::vector<bill_user_choice> bill_user_choices(navigator_object *navigator)
{
    std::vector<bill_user_choice> choices;
    user_object *user = bill_user(navigator);
    if (!user)
        return choices;
    cfg_pool *pool = local_pool();
    std::set<long long> held;
    if (pool && pool->loaded && pool->description) {
        // Holds entries down to the size of the selection box, even if more subscribers are
        // configured.
        const int first = pool->description->first_subscriber;
        const int count = std::min(pool->description->subscriber_count, BILL_USER_BOX_ENTRIES);
        for (int i = 0; i < count; ++i) {
            const int subscriber = first + i;
            const int extension = subscriber_to_extension(pool, subscriber);
            const bool available = subscriber_kind_of(pool, subscriber) != 32768 && extension &&
                                   user_right_has_value(user, "phone", extension);
            // Subscribers that are not available are listed too. Entry i then stays subscriber
            // first + i, and a bit keeps its meaning when rights change.
            choices.push_back({extension, subscriber, available});
            if (available)
                held.insert(extension);
        }
    }
    // Only an administrator sees records of extensions the configuration
    // does not hold.
    if (!user_is_admin(user))
        return choices;
    // The query may return users that are already offered, so it asks for that many more. With
    // room for 5 and 3 held, 8 users still leave at least 5 new ones.
    const int room = BILL_USER_BOX_ENTRIES - static_cast<int>(choices.size());
    for (long long extension :
         bill_record_users(navigator_db(), bill_shown_table(navigator), room + static_cast<int>(held.size())))
        if (!held.count(extension) && static_cast<int>(choices.size()) < BILL_USER_BOX_ENTRIES &&
            extension >= INT_MIN && extension <= INT_MAX)
            choices.push_back({static_cast<int>(extension), -1, true});
    return choices;
}

void bill_users_bits_set(void *data, const void *value, int length)
{
    auto *navigator = static_cast<navigator_object *>(data);
    db_value_handler *handler = vh_find(navigator, "vh_filter_users");
    if (!handler || length <= 0)
        return;
    // A copy, because the bits are cleared one by one below as stored filters are matched to them.
    std::vector<unsigned char> bits(static_cast<const unsigned char *>(value),
                                    static_cast<const unsigned char *>(value) + length);
    // Everything chosen is the same as no filter, so a field of only 255 bytes is turned into an
    // empty one and the stored user filters are deleted.
    const bool all = std::all_of(bits.begin(), bits.end(), [](unsigned char b) { return b == 255; });
    if (all)
        std::fill(bits.begin(), bits.end(), 0);
    const bool none = std::all_of(bits.begin(), bits.end(), [](unsigned char b) { return b == 0; });
    // The commit at the end runs only if the transaction was begun here; one that was already open
    // is left to whoever began it.
    const int began = dbvh_transaction_begin(handler, 0);
    if (none) {
        bill_filter_delete_type(navigator, BILL_FILTER_USER, "vh_filter_users");
    } else {
        const std::vector<bill_user_choice> choices = bill_user_choices(navigator);
        // Entry 10 is bit 2 of byte 1, the lowest bit coming first. Entries beyond the field count
        // as not chosen.
        auto bit_set = [&](std::size_t bit) {
            return bit < static_cast<std::size_t>(length) * 8 && (bits[bit / 8] >> (bit % 8)) & 1;
        };
        auto clear_bit = [&](std::size_t bit) {
            if (bit < static_cast<std::size_t>(length) * 8)
                bits[bit / 8] &= static_cast<unsigned char>(~(1u << (bit % 8)));
        };
        // The offered entry of an extension; a filter of one no longer
        // offered is kept as it is.
        auto bit_of = [&](long long extension) {
            for (std::size_t i = 0; i < choices.size(); ++i)
                if (choices[i].available && choices[i].extension == extension)
                    return i;
            return choices.size();
        };
        std::vector<dbvh_row *> rows = *handler->rows;
        // With 10 and 11 stored and 11 and 12 chosen, this loop deletes 10 and clears the bit of
        // 11, so that only 12 is left to add. Rows that are not a number are kept.
        for (dbvh_row *row : rows) {
            long long extension;
            if (!parse_number(variables_get_or_empty(row->values, "p1"), &extension))
                continue;
            const std::size_t bit = bit_of(extension);
            if (bit == choices.size())
                continue;
            if (!bit_set(bit))
                dbvh_row_delete(row);
            // Cleared so that no second filter is added. A further row for the same extension then
            // finds the bit clear and is deleted.
            clear_bit(bit);
        }
        // A bit that is still set here has no stored row yet.
        for (std::size_t i = 0; i < choices.size(); ++i)
            if (choices[i].available && bit_set(i))
                bill_filter_add(navigator, 1, BILL_FILTER_USER, std::to_string(choices[i].extension).c_str(),
                                "", "", "");
    }
    if (began)
        dbvh_transaction_commit(handler);
}

void bill_users_bits_get(void *data, void *value, int length)
{
    auto *navigator = static_cast<navigator_object *>(data);
    auto *bits = static_cast<unsigned char *>(value);
    // Cleared before the first return, so the caller reads an empty selection even without a
    // handler.
    std::memset(bits, 0, length > 0 ? length : 0);
    db_value_handler *handler = vh_find(navigator, "vh_filter_users");
    if (!handler || length <= 0)
        return;
    const std::vector<bill_user_choice> choices = bill_user_choices(navigator);
    for (dbvh_row *row : *handler->rows) {
        long long extension;
        if (row->state == DBVH_DELETE || !parse_number(variables_get_or_empty(row->values, "p1"), &extension))
            continue;
        // Uses the same numbering as bill_users_bits_set. Entries that do not fit in the field are
        // left out.
        for (std::size_t i = 0; i < choices.size() && i < static_cast<std::size_t>(length) * 8; ++i)
            if (choices[i].available && choices[i].extension == extension)
                bits[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
    }
}

void bill_inout_set(void *data, const void *value, int size)
{
    auto *navigator = static_cast<navigator_object *>(data);
    db_value_handler *handler = vh_find(navigator, "vh_filter_inout");
    if (!handler || size != 4)
        return;
    std::int32_t v;
    // Copied bytewise, as value is untyped and need not be aligned for an integer.
    std::memcpy(&v, value, sizeof v);
    bool deleted = false;
    for (dbvh_row *row : *handler->rows)
        if (row->state != DBVH_DELETE && std::atoi(variables_get_or_empty(row->values, "p1")) != v) {
            dbvh_row_delete(row);
            deleted = true;
        }
    // With 1 stored, a new 2 deletes the row and goes on to add one; another 1 deletes nothing and
    // returns here. A 0 means no direction filter: the row is gone and none is added.
    if (v == 0 || (!deleted && !handler->rows->empty()))
        return;
    bill_filter_add(navigator, 1, BILL_FILTER_INOUT, std::to_string(v).c_str(), "", "", "");
}

void bill_inout_get(void *data, void *value, int size)
{
    auto *navigator = static_cast<navigator_object *>(data);
    db_value_handler *handler = vh_find(navigator, "vh_filter_inout");
    std::int32_t v = 0;
    // The last row decides, and 0 stands for no filter, as in bill_inout_set.
    if (handler && !handler->rows->empty())
        v = std::atoi(variables_get_or_empty(handler->rows->back()->values, "p1"));
    if (size == 4)
        std::memcpy(value, &v, sizeof v);
}

// ------------------------------------------------------------ archives

int bill_archive_create(sqlite3 *db, const char *name)
{
    // A savepoint: the page's second pass creates archives inside its own
    // transaction.
    if (!db || !bill_exec_script(db, "SAVEPOINT archive_create"))
        return 0;
    // The row is inserted before the table exists because its id names the table: id 7 gives
    // arch_7.
    bool ok = bill_exec(db, "insert into archive (archivename) values (?)",
                        {bill_value::of(std::string(name ? name : ""))});
    const long long id = ok ? sqlite3_last_insert_rowid(db) : 0;
    const std::string table = "arch_" + std::to_string(id);
    // The table name is stored only once the table has been made, so a registered name refers to a
    // real table.
    ok = ok && bill_create_record_table(db, table.c_str()) &&
         bill_exec(db, "update archive set tablename=? where id=?",
                   {bill_value::of(table), bill_value::of(id)});
    if (!ok || !bill_exec_script(db, "RELEASE archive_create")) {
        // ROLLBACK TO undoes the work but leaves the savepoint open, so it still has to be
        // released. An outer transaction goes on unharmed.
        bill_exec_script(db, "ROLLBACK TO archive_create; RELEASE archive_create");
        return 0;
    }
    return static_cast<int>(id);
}

int bill_archive_delete(sqlite3 *db, int id)
{
    // stdbill and trash are not archives.
    if (!db || id < 2)
        return 0;
    if (!bill_exec(db, "delete from archive where id = ?", {bill_value::of(static_cast<long long>(id))}))
        return 0;
    // The delete also succeeds when no row has this id, so the count of changed rows tells whether
    // there was such an archive.
    if (sqlite3_changes(db) == 0)
        return 0;
    // Built from the id by the same rule as in bill_archive_create; the two must change together.
    const std::string table = "arch_" + std::to_string(id);
    return bill_exec(db, "drop table if exists \"" + table + "\"") ? 1 : 0;
}

int bill_archive_move(sqlite3 *db, const char *source, const char *target, const char *condition,
                      const bill_values &values)
{
    // Source and target must differ: within one table the insert would double the rows and the
    // delete would then remove both copies.
    if (!bill_is_record_table(db, source) || !bill_is_record_table(db, target) ||
        std::strcmp(source, target) == 0)
        return 0;
    const std::string from = std::string("\"") + source + "\"";
    const std::string to = std::string("\"") + target + "\"";
    const bool with = condition && *condition;
    // The same condition and values serve the insert and the delete, so exactly the copied rows
    // are removed. Without a condition all rows move and values is ignored.
    const std::string where = with ? std::string(" where ") + condition : "";
    const bill_values none;
    // SQLite refuses a BEGIN inside an open transaction, so unlike bill_archive_create this cannot
    // run within one and returns 0.
    if (!bill_exec_script(db, "BEGIN TRANSACTION"))
        return 0;
    // "select *" matches columns by position, so both tables need the same layout. The last step
    // marks every row of the target as old, including those that were there before.
    bool ok = bill_exec(db, "insert into " + to + " select * from " + from + where, with ? values : none) &&
              bill_exec(db, "delete from " + from + where, with ? values : none) &&
              bill_exec(db, "update " + to + " set oldflag=1 where oldflag=0");
    // A failed COMMIT can leave the transaction open, so it is rolled back like a failed step and
    // the records stay in the source.
    if (!ok || !bill_exec_script(db, "COMMIT")) {
        bill_exec_script(db, "ROLLBACK");
        return 0;
    }
    return 1;
}

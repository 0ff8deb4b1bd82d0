// A fixture of stored contacts and an independent reading of them, for
// the tests and the harness that check what the directory's filters find.
// A contact matches when one of its rows (with one of its numbers and
// addresses where the filter names them) makes the filter true, under
// LDAP's three-valued logic (a missing value leaves a comparison
// undefined, and NOT of it too).  Texts are stored as ISO-8859-1 and match
// without regard to case, the accented letters too; the reading folds
// them by the C library's Unicode tables.  A phone attribute compares the
// asserted number, normalised, with the stored normalised number of any of
// the contact's numbers; so does a substring piece at the number's start,
// while a piece after it is the digits written in it (a "+" there is no
// prefix); a number in international form (a prefix, a country code and
// digits) is also that number, as stored from either spelling, wherever it
// stands, but for a spelling that is no more than a prefix (the trunk "0",
// the international "00", or "0049" of the own country), which names no
// number.  A number whose user wrote no digit (nor an address's "@"), or
// that normalises to nothing, matches none.
#pragma once

#include "server/base/safestring.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_numbers.h"
#include "server/records/contact_db.h"
#include "server/shell/ldap_contact.h"

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <iterator>
#include <locale.h>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

namespace ldap_reading
{

// Contacts as stored (ISO-8859-1), nullptr for NULL.
inline constexpr char kSameAsNumber[] = "";
struct stored_number {
    int type_id;
    const char *number;
    const char *realnumber = kSameAsNumber; // the normalised number; kSameAsNumber: the number
    const char *real() const { return realnumber == kSameAsNumber ? number : realnumber; }
};
struct stored_contact {
    const char *name;
    const char *firstname;
    const char *company;
    const char *title;
    std::vector<stored_number> numbers;
    std::vector<const char *> cities; // business addresses
};

inline const std::vector<stored_contact> &fixture()
{
    static const std::vector<stored_contact> contacts = {
        {"M\xFCller",
         "Hans",
         "M\xFCller & S\xF6hne",
         "Dr.",
         {{2, "hans@mueller.example"}, {0, "030 1", "0301"}},
         {"Berlin"}},
        {"M\xDCLLER",
         "Hans",
         nullptr,
         nullptr,
         {{0, "030 2", "0302"},
          {4, "0221 99", "022199"},
          {0, "+44 20 4900", "0044204900"},
          {1, "0171 5550123", "01715550123"},
          {0, "0049 30 99912", "00493099912"},
          {0, "030 5550000", "0305550000"}},
         {}},
        {"M\xF6ller", "Mia", "", nullptr, {}, {"K\xF6ln"}},
        {"Mueller", "Max", "ACME", "Prof.", {{2, "max@example.com"}}, {"BERLIN"}},
        {"Muller", nullptr, nullptr, nullptr, {{1, "0170 5", nullptr}}, {}},
        {"M\xE9ller", "Paul", nullptr, "dr. med.", {}, {}},
        {"\xC4rger", "\xC4nne", nullptr, nullptr, {}, {}},
        {"\xE4rger",
         "anna",
         "\xC4pfel AG",
         nullptr,
         {{2, "a@\xE4.example"}, {2, "\xE4rger@example.org"}},
         {}},
        {"Arger", "Ole", nullptr, nullptr, {}, {}},
        {"\xD6rtel", "\xD6mer", nullptr, nullptr, {}, {}},
        {"\xC9"
         "clair",
         "\xE9lise",
         nullptr,
         nullptr,
         {},
         {}},
        {"\xC9"
         "CLAIR",
         "\xC9LISE",
         nullptr,
         nullptr,
         {},
         {}},
        {"Strau\xDF", "Jo", nullptr, nullptr, {}, {}},
        {"STRAUSS", "Jo", nullptr, nullptr, {}, {}},
        {"Ha\xFF", "Yves", nullptr, nullptr, {}, {}},
        {"\xB5ller", "Mu", nullptr, nullptr, {}, {}},
        {"A\xD7"
         "B",
         "Times",
         nullptr,
         nullptr,
         {},
         {}},
        {"a\xF7"
         "b",
         "Divided",
         nullptr,
         nullptr,
         {},
         {}},
        {"\xDEorn", "\xFE\xF3ra", nullptr, nullptr, {}, {}},
        {"100%", "Per", "x_y", nullptr, {}, {}},
        {"back\\slash", "Bs", nullptr, nullptr, {}, {}},
        {"Name0001", "First", nullptr, nullptr, {}, {}},
        {"NAME0002", "First", nullptr, nullptr, {}, {}},
        {"name0003", "Last", nullptr, nullptr, {}, {}},
        {"aaa", "aba", nullptr, nullptr, {}, {}},
        {"aba", "abba", nullptr, nullptr, {}, {}},
        {nullptr, "Nameless", "Solo", nullptr, {{2, "solo@example.org"}}, {}},
        {"\xC4\xD6\xDC\xC9\xC8n", "Four", nullptr, nullptr, {}, {}},
        {"\xE4\xF6\xFC\xE9\xE8n", "four", nullptr, nullptr, {}, {}},
        {"\xE4\xF6\xFC\xE9\xE0n", "four", nullptr, nullptr, {}, {}},
    };
    return contacts;
}

// --- the reading

enum class truth { no, yes, unknown };

// ISO-8859-1 text of UTF-8 (two-byte sequences at most, as the test's texts).
inline std::string latin1_of(const std::string &utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0xC0 && i + 1 < utf8.size())
            out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        else
            out += static_cast<char>(c);
    }
    return out;
}

// Small letters where the character's small letter is in ISO-8859-1.
inline std::string folded(const std::string &latin1)
{
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    std::string out;
    for (char ch : latin1) {
        const auto c = static_cast<wint_t>(static_cast<unsigned char>(ch));
        const wint_t lower = towlower_l(c, utf8);
        out += static_cast<char>(lower < 0x100 ? lower : c);
    }
    return out;
}

// Pieces in order, none overlapping another; the first at the start and
// the last at the end where so anchored.  Tried at every place.
inline bool pieces_at(const std::string &text, std::size_t from, const std::vector<std::string> &pieces,
                      std::size_t k, bool anchored_end)
{
    if (k == pieces.size())
        return !anchored_end || from == text.size();
    for (std::size_t at = from; at + pieces[k].size() <= text.size(); ++at)
        if (text.compare(at, pieces[k].size(), pieces[k]) == 0 &&
            (k + 1 < pieces.size() || !anchored_end || at + pieces[k].size() == text.size()) &&
            pieces_at(text, at + pieces[k].size(), pieces, k + 1, anchored_end))
            return true;
    return false;
}

struct reading_row {
    const stored_contact *contact;
    const stored_number *number; // when the filter names numbers
    const char *city;            // when it names addresses
};

inline std::string attribute_name(const ldap_filter *f)
{
    std::string a(f->attribute.text, f->attribute.len);
    for (char &c : a)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return a;
}

inline bool phone_attribute(const std::string &a)
{
    return a == "telephonenumber" || a == "homephone" || a == "mobile" || a == "facsimiletelephonenumber";
}

// An asserted number as the stored ones are kept: normalised on the local
// pool when there is one.
inline std::string normal_number(const std::string &number)
{
    cfg_pool *pool = cfg_pools ? cfgpool_manager_find(cfg_pools, "local") : nullptr;
    if (!pool)
        return number;
    safestring *out = safestring_new(64, 64);
    normalize_number(pool, number.c_str(), out);
    std::string r(out->buffer, out->length);
    safestring_free(out);
    return r;
}

// The stored value of an attribute in a row; known false when the
// directory has no such attribute.
inline std::optional<std::string> value_of(const std::string &a, const reading_row &r, int type, bool *known)
{
    auto text = [](const char *t) { return t ? std::optional<std::string>(t) : std::nullopt; };
    const stored_contact &c = *r.contact;
    *known = true;
    if (a == "cn")
        return c.firstname && c.name ? std::optional<std::string>(std::string(c.firstname) + " " + c.name)
                                     : std::nullopt;
    if (a == "sn")
        return text(c.name);
    if (a == "givenname")
        return text(c.firstname);
    if (a == "o")
        return text(c.company);
    if (a == "title")
        return text(c.title);
    if (a == "mail")
        return text(r.number ? r.number->number : nullptr);
    if (phone_attribute(a))
        return text(r.number ? r.number->real() : nullptr);
    if (a == "l")
        return text(r.city);
    if (a == "objectclass")
        return std::string("person");
    // Presence and substrings of an unknown attribute are the name's.
    *known = type == LDAP_FILTER_PRESENT || type == LDAP_FILTER_SUBSTRINGS;
    return text(c.name);
}

inline truth evaluate(const ldap_filter *f, const reading_row &r)
{
    switch (f->type) {
    case LDAP_FILTER_AND:
    case LDAP_FILTER_OR: {
        const truth decisive = f->type == LDAP_FILTER_AND ? truth::no : truth::yes;
        truth out = f->type == LDAP_FILTER_AND ? truth::yes : truth::no;
        for (const ldap_filter *c = f->children; c; c = c->next) {
            const truth t = evaluate(c, r);
            if (t == decisive)
                return t;
            if (t == truth::unknown)
                out = truth::unknown;
        }
        return out;
    }
    case LDAP_FILTER_NOT: {
        const truth t = evaluate(f->children, r);
        return t == truth::unknown ? t : t == truth::yes ? truth::no : truth::yes;
    }
    case LDAP_FILTER_APPROX:
        return truth::yes;
    default:
        break;
    }
    bool known = true;
    const std::optional<std::string> stored = value_of(attribute_name(f), r, f->type, &known);
    if (!known)
        return truth::no;
    if (f->type == LDAP_FILTER_PRESENT)
        return stored ? truth::yes : truth::no;
    if (!stored)
        return truth::unknown;
    const std::string text = folded(*stored);
    const bool phone = phone_attribute(attribute_name(f));
    auto asserted = [phone](const ber_string &v, bool at_start = true) {
        const std::string latin1 = latin1_of(std::string(v.text, v.len));
        if (!phone)
            return folded(latin1);
        if (at_start || latin1.find('@') != std::string::npos)
            return folded(normal_number(latin1));
        std::string digits;
        std::copy_if(latin1.begin(), latin1.end(), std::back_inserter(digits), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#';
        });
        return digits;
    };
    // Nothing a number's user wrote to match by.
    auto no_number = [phone](const ber_string &v, const std::string &as_compared) {
        const std::string text(v.text, v.len);
        return phone &&
               (as_compared.empty() ||
                (text.find('@') == std::string::npos && std::none_of(text.begin(), text.end(), [](char c) {
                     return std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#';
                 })));
    };
    // A phone piece in international form ("+" or "00", a country code
    // and digits after it) is that number wherever it stands: as stored
    // from "+..." (own country: "0" and the rest) or from "00...".
    auto international = [phone](const ber_string &v) {
        std::vector<std::string> forms;
        const std::string latin1 = latin1_of(std::string(v.text, v.len));
        const std::size_t start = latin1.find_first_not_of(' ');
        if (!phone || latin1.find('@') != std::string::npos || start == std::string::npos)
            return forms;
        std::string rest;
        if (latin1[start] == '+')
            rest = latin1.substr(start + 1);
        else if (latin1.compare(start, 2, "00") == 0)
            rest = latin1.substr(start + 2);
        else
            return forms;
        // No country code begins with 0.  A prefix alone, however it is
        // written ("+49", "+49 (0)", "0049(0)": the group "(0)" is dropped),
        // is no number: every number holds it.
        const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
        const auto first = std::find_if(rest.begin(), rest.end(), digit);
        if (first == rest.end() || *first == '0')
            return forms;
        for (const std::string &form : {normal_number("+" + rest), normal_number("00" + rest)})
            if (form != "" && form != "0" && form != "00" && form != "0049" &&
                std::find(forms.begin(), forms.end(), form) == forms.end())
                forms.push_back(form);
        return forms;
    };
    bool yes = false;
    if (f->type == LDAP_FILTER_SUBSTRINGS) {
        // Every choice of the pieces' forms.
        std::vector<std::vector<std::string>> choices{{}};
        bool initial = false, final = false;
        for (const ldap_substring *s = f->substrings; s; s = s->next) {
            const bool at_start = s->kind == LDAP_SUBSTRING_INITIAL;
            std::vector<std::string> forms;
            if (!at_start || international(s->value).empty())
                forms.push_back(asserted(s->value, at_start));
            for (const std::string &form : international(s->value))
                if (std::find(forms.begin(), forms.end(), form) == forms.end())
                    forms.push_back(form);
            initial |= s->kind == LDAP_SUBSTRING_INITIAL;
            final |= s->kind == LDAP_SUBSTRING_FINAL;
            if (no_number(s->value, forms.front()))
                return truth::no;
            std::vector<std::vector<std::string>> grown;
            for (const auto &choice : choices)
                for (const std::string &form : forms) {
                    grown.push_back(choice);
                    grown.back().push_back(form);
                }
            choices = std::move(grown);
        }
        for (const auto &pieces : choices) {
            if (initial)
                yes = text.compare(0, pieces[0].size(), pieces[0]) == 0 &&
                      pieces_at(text, pieces[0].size(),
                                std::vector<std::string>(pieces.begin() + 1, pieces.end()), 0, final);
            else
                yes = pieces_at(text, 0, pieces, 0, final);
            if (yes)
                break;
        }
    } else {
        if (no_number(f->value, asserted(f->value)))
            return truth::no;
        const int order = text.compare(asserted(f->value));
        yes = f->type == LDAP_FILTER_EQUALITY           ? order == 0
              : f->type == LDAP_FILTER_GREATER_OR_EQUAL ? order >= 0
                                                        : order <= 0;
    }
    return yes ? truth::yes : truth::no;
}

inline void names(const ldap_filter *f, bool *numbers, bool *addresses)
{
    for (; f; f = f->next) {
        const std::string a = f->attribute.text ? attribute_name(f) : "";
        *numbers |= a == "mail" || phone_attribute(a);
        *addresses |= a == "l";
        names(f->children, numbers, addresses);
    }
}

// Indexes (0-based) of the fixture's contacts the filter matches.
inline std::vector<int> reading(const ldap_filter *f)
{
    bool numbers = false, addresses = false;
    names(f, &numbers, &addresses);
    std::vector<int> out;
    const auto &contacts = fixture();
    for (std::size_t i = 0; i < contacts.size(); ++i) {
        const stored_contact &c = contacts[i];
        std::vector<reading_row> rows = {{&c, nullptr, nullptr}};
        if (numbers) {
            std::vector<reading_row> with;
            for (const reading_row &r : rows)
                for (const stored_number &n : c.numbers)
                    with.push_back({r.contact, &n, r.city});
            rows = with; // a contact without numbers has no row then
        }
        if (addresses) {
            std::vector<reading_row> with;
            for (const reading_row &r : rows)
                for (const char *city : c.cities)
                    with.push_back({r.contact, r.number, city});
            rows = with;
        }
        if (std::any_of(rows.begin(), rows.end(),
                        [&](const reading_row &r) { return evaluate(f, r) == truth::yes; }))
            out.push_back(static_cast<int>(i));
    }
    return out;
}

// The attributes the reading knows; a filter over others is not read.
inline bool readable(const ldap_filter *f)
{
    static const char *const known[] = {
        "cn", "sn",          "givenname",       "o",         "title",  "mail",
        "l",  "objectclass", "telephonenumber", "homephone", "mobile", "facsimiletelephonenumber"};
    auto latin1 = [](const ber_string &v) {
        for (int i = 0; i < v.len; ++i) {
            const auto c = static_cast<unsigned char>(v.text[i]);
            if (c < 0x80)
                continue;
            if ((c != 0xC2 && c != 0xC3) || i + 1 >= v.len ||
                (static_cast<unsigned char>(v.text[++i]) & 0xC0) != 0x80)
                return false;
        }
        return true;
    };
    for (; f; f = f->next) {
        if (f->type == LDAP_FILTER_AND || f->type == LDAP_FILTER_OR || f->type == LDAP_FILTER_NOT) {
            if (!readable(f->children))
                return false;
            continue;
        }
        if (f->type == LDAP_FILTER_APPROX)
            continue;
        const std::string a = attribute_name(f);
        if (std::none_of(std::begin(known), std::end(known), [&](const char *k) { return a == k; }) ||
            !latin1(f->value))
            return false;
        if (f->type == LDAP_FILTER_SUBSTRINGS) {
            // Pieces as a request spells them: an initial one first, a final one last.
            if (!f->substrings)
                return false;
            for (const ldap_substring *s = f->substrings; s; s = s->next)
                if (!latin1(s->value) || (s->kind == LDAP_SUBSTRING_INITIAL && s != f->substrings) ||
                    (s->kind == LDAP_SUBSTRING_FINAL && s->next) || s->kind < 0 || s->kind > 2)
                    return false;
        }
    }
    return true;
}

// Stores the fixture in the open contact database; the contacts' ids in
// the fixture's order.  False on an error.
inline bool store_fixture(std::vector<long long> *ids)
{
    sqlite3 *db = contact_db();
    sqlite3_stmt *contact = nullptr, *number = nullptr, *address = nullptr;
    bool ok = db &&
              sqlite3_prepare_v2(db,
                                 "INSERT INTO contact (name, firstname, company, title, owner, permissions) "
                                 "VALUES (?, ?, ?, ?, 'admin', 1)",
                                 -1, &contact, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db,
                                 "INSERT INTO communication (id, number, realnumber, type_id, kind_id) "
                                 "VALUES (?, ?, ?, ?, 1)",
                                 -1, &number, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "INSERT INTO address (id, kind_id, city) VALUES (?, 0, ?)", -1, &address,
                                 nullptr) == SQLITE_OK;
    auto text = [](sqlite3_stmt *q, int i, const char *t) {
        if (t)
            sqlite3_bind_text(q, i, t, -1, SQLITE_STATIC);
        else
            sqlite3_bind_null(q, i);
    };
    auto run = [](sqlite3_stmt *q) {
        const bool done = sqlite3_step(q) == SQLITE_DONE;
        sqlite3_reset(q);
        return done;
    };
    for (const stored_contact &c : fixture()) {
        if (!ok)
            break;
        text(contact, 1, c.name);
        text(contact, 2, c.firstname);
        text(contact, 3, c.company);
        text(contact, 4, c.title);
        ok = run(contact);
        ids->push_back(sqlite3_last_insert_rowid(db));
        for (const stored_number &n : c.numbers) {
            sqlite3_bind_int64(number, 1, ids->back());
            text(number, 2, n.number);
            text(number, 3, n.real());
            sqlite3_bind_int(number, 4, n.type_id);
            ok = ok && run(number);
        }
        for (const char *city : c.cities) {
            sqlite3_bind_int64(address, 1, ids->back());
            text(address, 2, city);
            ok = ok && run(address);
        }
    }
    sqlite3_finalize(contact);
    sqlite3_finalize(number);
    sqlite3_finalize(address);
    return ok;
}

// The fixture's indexes of the contacts a search's statement finds, or
// none with *failed set when the statement cannot be made.
inline std::vector<int> searched(const ldap_filter *f, const std::vector<long long> &ids, bool *failed)
{
    std::string cond, tables;
    std::vector<std::string> params;
    int used = 0;
    ldap_filter_to_sql(f, &cond, &params, &used, "utf8");
    ldap_tables_to_sql(used | LDAP_TABLE_CONTACT, &tables, &cond);
    std::string text;
    sqlite3_stmt *page = contact_directory_page(tables, cond, params, -1, 1000, &text);
    *failed = page == nullptr;
    std::vector<int> out;
    while (page && sqlite3_step(page) == SQLITE_ROW)
        out.push_back(
            static_cast<int>(std::find(ids.begin(), ids.end(), sqlite3_column_int64(page, 0)) - ids.begin()));
    if (page)
        sqlite3_reset(page);
    return out;
}

} // namespace ldap_reading

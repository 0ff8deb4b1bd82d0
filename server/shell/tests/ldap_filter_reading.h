// A fixture of stored contacts and an independent reading of them, for
// the tests and the harness that check what the directory's filters find.
// A contact matches when one of its rows (with one of its numbers and
// addresses where the filter names them) makes the filter true, under
// LDAP's three-valued logic (a missing value leaves a comparison
// undefined, and NOT of it too); an AND or an OR without terms is true.
// Texts are stored as ISO-8859-1 and match without regard to case, the
// accented letters too; the reading folds them by the C library's Unicode
// tables.
//
// Numbers are read from the rules' own words, with none of the server's
// code: a number's canonical form (dial_plan::canonical) is written here
// step by step.  Every assertion on a phone attribute compares with the
// stored canonical number by one rule: the value's own form (at the
// number's start, in an equality, an order or an initial piece, the value
// in canonical form; after it, in an any or a final piece, the dial
// characters written) and, for a value in international form ("+" or
// "00", a country code, digits), the canonical forms of its "+" and its
// "00" spelling besides; those only add matches, and one that is no more
// than a prefix (the trunk "0", the international "00", or that and the own
// country code) adds none.  A value whose user wrote no dial character
// (nor an address's "@"), or whose own form is empty, matches no number.
#pragma once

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
        // One number in each spelling of the own country and one abroad.
        {"Nummer", "Int", nullptr, nullptr, {{0, "0049 30 7770002", "0049307770002"}}, {}},
        {"Klammer", "Null", nullptr, nullptr, {{0, "+49 (0)30 7770001", "0307770001"}}, {}},
        {"Wien", "Otto", nullptr, nullptr, {{0, "+43 1 5550107", "004315550107"}}, {}},
        {"Lokal", "Lena", nullptr, nullptr, {{0, "089 4440003", "0894440003"}}, {}},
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

// Whether the pieces, each in one of its forms, stand in the text in
// order, none overlapping another; the first at the text's start where
// initial, the last at its end where final.  Every place and every form is
// tried; a piece that failed from a place fails there again.
inline bool pieces_match(const std::string &text, const std::vector<std::vector<std::string>> &pieces,
                         bool initial, bool final)
{
    const std::size_t places = text.size() + 1;
    std::vector<char> failed(pieces.size() * places, 0);
    auto at_place = [&](const std::string &form, std::size_t at) {
        return at + form.size() <= text.size() && text.compare(at, form.size(), form) == 0;
    };
    auto from = [&](auto &&self, std::size_t k, std::size_t start) -> bool {
        if (k == pieces.size())
            return !final || start == text.size();
        if (failed[k * places + start])
            return false;
        const bool first = k == 0 && initial, last = k + 1 == pieces.size() && final;
        for (const std::string &form : pieces[k]) {
            if (first) {
                if (at_place(form, 0) && self(self, k + 1, form.size()))
                    return true;
            } else if (last) {
                if (form.size() <= text.size() && text.size() - form.size() >= start &&
                    at_place(form, text.size() - form.size()))
                    return true;
            } else {
                for (std::size_t at = start; at + form.size() <= text.size(); ++at)
                    if (at_place(form, at) && self(self, k + 1, at + form.size()))
                        return true;
            }
        }
        failed[k * places + start] = 1;
        return false;
    };
    return from(from, 0, 0);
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

// Dial characters: what a number is dialled with.
inline bool dial_character(char c)
{
    return (c >= '0' && c <= '9') || c == '*' || c == '#';
}

inline std::string dial_characters(const std::string &text)
{
    std::string out;
    std::copy_if(text.begin(), text.end(), std::back_inserter(out), dial_character);
    return out;
}

// The numbering the fixture's server runs with: the settings' defaults for
// the own country code, the trunk and the international prefix, and a PBX
// that gives no area code.
struct dial_plan {
    std::string country = "49";
    std::string trunk = "0";
    std::string international = "00";
    std::string area;               // put before a local number's first digit
    bool without_area_code = false; // the number plan that adds none

    // The canonical form of a number, as the stored numbers are kept: an
    // address (with "@") as written; else, after leading blanks, a "+" and
    // the two characters after it become the trunk prefix when the own
    // country code follows the "+", otherwise the international prefix and
    // those two characters; the rest keeps its dial characters, but for a
    // group of one character in parentheses (such as "(0)"), which is
    // dropped, and a "0" right after "(" in a number that began with "+"
    // (the trunk zero of "+49 (030)").  A local number (its first dial
    // character 1-9, and the number not begun with "!" or "#" or a "+")
    // gets the area code in front.
    std::string canonical(const std::string &number) const
    {
        if (number.empty())
            return "";
        bool first_kept = number[0] == '!' || number[0] == '#';
        if (number.find('@') != std::string::npos)
            return number;
        std::size_t at = number.find_first_not_of(' ');
        if (at == std::string::npos)
            return "";
        std::string out;
        bool plus = false;
        if (number[at] == '+') {
            const std::string after = number.substr(at + 1);
            const std::string two = after.substr(0, 2);
            // An empty code begins only an empty text.
            if (country.empty() ? after.empty() : after.compare(0, country.size(), country) == 0) {
                out += trunk;
            } else {
                out += international;
                out += dial_characters(two);
            }
            at += 1 + two.size();
            plus = first_kept = true;
        }
        bool dropped = false;
        for (; at < number.size(); ++at) {
            const char c = number[at];
            if (c == '(') {
                std::size_t close = number.find(')', at + 1);
                if (close == std::string::npos)
                    close = number.size();
                if (close - (at + 1) == 1)
                    dropped = true;
                else if (plus && at + 1 < number.size() && number[at + 1] == '0')
                    ++at;
            } else if (c == ')') {
                dropped = false;
            } else if (dial_character(c) && !dropped) {
                if (!first_kept && c != '0' && c != '*' && c != '#' && !without_area_code)
                    out += area;
                out += c;
                first_kept = true;
            }
        }
        return out;
    }
};

// The forms an asserted number (ISO-8859-1) matches by: its own, and for a
// number in international form the canonical forms of both its spellings
// besides, but for those that are no more than a prefix.
inline std::vector<std::string> number_forms(const std::string &value, bool at_start)
{
    const dial_plan plan;
    const bool address = value.find('@') != std::string::npos;
    std::vector<std::string> forms{at_start || address ? plan.canonical(value) : dial_characters(value)};
    const std::size_t start = value.find_first_not_of(' ');
    if (address || start == std::string::npos)
        return forms;
    std::string rest;
    if (value[start] == '+')
        rest = value.substr(start + 1);
    else if (value.compare(start, plan.international.size(), plan.international) == 0)
        rest = value.substr(start + plan.international.size());
    else
        return forms;
    // No country code begins with 0 (nor with "*" or "#").
    const std::string code = dial_characters(rest);
    if (code.empty() || code[0] < '1' || code[0] > '9')
        return forms;
    for (const std::string &form : {plan.canonical("+" + rest), plan.canonical(plan.international + rest)})
        if (!form.empty() && form != plan.trunk && form != plan.international &&
            form != plan.international + plan.country &&
            std::find(forms.begin(), forms.end(), form) == forms.end())
            forms.push_back(form);
    return forms;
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
        // Without terms, either is true.
        if (!f->children)
            return truth::yes;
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
    // The forms a value matches by, folded; none when a number's user
    // wrote nothing to match it by.
    auto forms = [phone](const ber_string &v, bool at_start) {
        const std::string latin1 = latin1_of(std::string(v.text, v.len));
        std::vector<std::string> out =
            phone ? number_forms(latin1, at_start) : std::vector<std::string>{latin1};
        if (phone && (out.front().empty() ||
                      (latin1.find('@') == std::string::npos && dial_characters(latin1).empty())))
            return std::vector<std::string>{};
        for (std::string &form : out)
            form = folded(form);
        return out;
    };
    bool yes = false;
    if (f->type == LDAP_FILTER_SUBSTRINGS) {
        std::vector<std::vector<std::string>> pieces;
        bool initial = false, final = false;
        for (const ldap_substring *s = f->substrings; s; s = s->next) {
            pieces.push_back(forms(s->value, s->kind == LDAP_SUBSTRING_INITIAL));
            if (pieces.back().empty())
                return truth::no;
            initial |= s->kind == LDAP_SUBSTRING_INITIAL;
            final |= s->kind == LDAP_SUBSTRING_FINAL;
        }
        yes = pieces_match(text, pieces, initial, final);
    } else {
        const std::vector<std::string> asserted = forms(f->value, true);
        if (asserted.empty())
            return truth::no;
        if (f->type == LDAP_FILTER_EQUALITY) {
            yes = std::find(asserted.begin(), asserted.end(), text) != asserted.end();
        } else {
            // An order compares the value's own form.
            const int order = text.compare(asserted.front());
            yes = f->type == LDAP_FILTER_GREATER_OR_EQUAL ? order >= 0 : order <= 0;
        }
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

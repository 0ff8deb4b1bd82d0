// Tests the translation of LDAP filters into SQL conditions with bound
// values, the table list with its join conditions, and what the searches
// find among stored contacts against the test's own reading of them.
#include "server/shell/ldap_contact.h"

#include "server/base/safestring.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_numbers.h"
#include "server/records/contact_db.h"
#include "server/shell/tests/ldap_filter_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <deque>
#include <filesystem>
#include <locale.h>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

namespace
{

ber_string s(const char *text)
{
    return ber_string{static_cast<int>(std::char_traits<char>::length(text)), text};
}

ldap_filter *node(int type, const char *attr = "", const char *value = "")
{
    auto *f = new ldap_filter;
    f->type = type;
    f->attribute = s(attr);
    f->value = s(value);
    return f;
}

ldap_filter *with(ldap_filter *parent, std::vector<ldap_filter *> children)
{
    ldap_filter **tail = &parent->children;
    for (ldap_filter *c : children) {
        *tail = c;
        tail = &c->next;
    }
    return parent;
}

ldap_filter *substrings(const char *attr, std::vector<std::pair<int, const char *>> pieces)
{
    ldap_filter *f = node(LDAP_FILTER_SUBSTRINGS, attr);
    ldap_substring **tail = &f->substrings;
    for (auto [kind, text] : pieces) {
        auto *p = new ldap_substring;
        p->kind = kind;
        p->value = s(text);
        *tail = p;
        tail = &p->next;
    }
    return f;
}

struct filter_case {
    const char *what;
    ldap_filter *filter;
    const char *condition;
    std::vector<std::string> params;
    int tables;
};

TEST(LdapFilterToSql, ConditionsBindValuesAndMapColumns)
{
    const filter_case cases[] = {
        {"cn prefix bounds the full-name index range",
         substrings("cn", {{0, "Hans"}}),
         "((contact.firstname || ' ' || contact.name) COLLATE NOCASE >= ? AND (contact.firstname || ' ' || "
         "contact.name) COLLATE NOCASE < ? AND directory_substrings(contact.firstname || ' ' || "
         "contact.name, ?))",
         {"hans", "hant", "Hans%"},
         LDAP_TABLE_CONTACT},
        {"cn without a leading piece has no range",
         substrings("cn", {{1, "ans"}}),
         "(directory_substrings(contact.firstname || ' ' || contact.name, ?))",
         {"%ans%"},
         LDAP_TABLE_CONTACT},
        {"pieces in order, wildcards escaped",
         substrings("sn", {{0, "a%"}, {1, "b_"}, {2, "c"}}),
         "((contact.name) COLLATE NOCASE >= ? AND (contact.name) COLLATE NOCASE < ? AND "
         "directory_substrings(contact.name, ?))",
         {"a%", "a&", "a\\%%%b_%%c"},
         LDAP_TABLE_CONTACT},
        {"a mail prefix is a range of the number column's index",
         substrings("mail", {{0, "Hans"}}),
         "((communication.number) COLLATE NOCASE >= ? AND (communication.number) COLLATE NOCASE < ? AND "
         "directory_substrings(communication.number, ?))",
         {"hans", "hant", "Hans%"},
         LDAP_TABLE_COMMUNICATION},
        {"no range where no index folds case",
         substrings("l", {{0, "Ber"}}),
         "(directory_substrings(address.city, ?))",
         {"Ber%"},
         LDAP_TABLE_ADDRESS},
        {"case of the attribute name",
         node(LDAP_FILTER_EQUALITY, "GIVENNAME", "O'Brien"),
         "((contact.firstname) COLLATE NOCASE = ?)",
         {"O'Brien"},
         LDAP_TABLE_CONTACT},
        {"UTF-8 value stored as Latin-1, met in either case of its accented letter",
         node(LDAP_FILTER_EQUALITY, "sn", "M\xC3\xBCller"),
         "((contact.name) COLLATE NOCASE IN (?, ?))",
         {"m\xFCller", "m\xDCller"},
         LDAP_TABLE_CONTACT},
        {"a prefix in either case of its accented letters, ranges to the fourth",
         substrings("sn", {{0, "\xC3\x84\xC3\xB6\xC3\xA9x\xC3\x9C"}}),
         "((((contact.name) COLLATE NOCASE >= ? AND (contact.name) COLLATE NOCASE < ?) OR ((contact.name) "
         "COLLATE "
         "NOCASE >= ? AND (contact.name) COLLATE NOCASE < ?) OR ((contact.name) COLLATE NOCASE >= ? AND "
         "(contact.name) COLLATE NOCASE < ?) OR ((contact.name) COLLATE NOCASE >= ? AND (contact.name) "
         "COLLATE "
         "NOCASE < ?) OR ((contact.name) COLLATE NOCASE >= ? AND (contact.name) COLLATE NOCASE < ?) OR "
         "((contact.name) COLLATE NOCASE >= ? AND (contact.name) COLLATE NOCASE < ?) OR ((contact.name) "
         "COLLATE "
         "NOCASE >= ? AND (contact.name) COLLATE NOCASE < ?) OR ((contact.name) COLLATE NOCASE >= ? AND "
         "(contact.name) COLLATE NOCASE < ?)) AND directory_substrings(contact.name, ?))",
         {"\xE4\xF6\xE9x", "\xE4\xF6\xE9y", "\xC4\xF6\xE9x", "\xC4\xF6\xE9y", "\xE4\xD6\xE9x",
          "\xE4\xD6\xE9y", "\xC4\xD6\xE9x", "\xC4\xD6\xE9y", "\xE4\xF6\xC9x", "\xE4\xF6\xC9y",
          "\xC4\xF6\xC9x", "\xC4\xF6\xC9y", "\xE4\xD6\xC9x", "\xE4\xD6\xC9y", "\xC4\xD6\xC9x",
          "\xC4\xD6\xC9y", "\xC4\xF6\xE9x\xDC%"},
         LDAP_TABLE_CONTACT},
        {"mail on communication",
         node(LDAP_FILTER_PRESENT, "mail"),
         "(NOT (communication.number IS NULL))",
         {},
         LDAP_TABLE_COMMUNICATION},
        {"address",
         node(LDAP_FILTER_GREATER_OR_EQUAL, "postalCode", "1"),
         "(directory_compare(address.zip, ?) >= 0)",
         {"1"},
         LDAP_TABLE_ADDRESS},
        {"objectclass is a constant",
         node(LDAP_FILTER_EQUALITY, "objectClass", "person"),
         "(('person') COLLATE NOCASE = ?)",
         {"person"},
         0},
        {"the id compares as a number",
         node(LDAP_FILTER_EQUALITY, "id", "05"),
         "(contact.id = ?)",
         {"05"},
         LDAP_TABLE_CONTACT},
        {"unknown attribute is false", node(LDAP_FILTER_EQUALITY, "nosuch", "x"), "(0)", {}, 0},
        {"unknown present is the name's",
         node(LDAP_FILTER_PRESENT, "displayName"),
         "(NOT (contact.name IS NULL))",
         {},
         LDAP_TABLE_CONTACT},
        {"a piece's choice byte stands for itself",
         substrings("sn", {{1, "a|b"}}),
         "(directory_substrings(contact.name, ?))",
         {"%a\\|b%"},
         LDAP_TABLE_CONTACT},
        {"unknown substring is on the name",
         substrings("displayName", {{1, "mid"}}),
         "(directory_substrings(contact.name, ?))",
         {"%mid%"},
         LDAP_TABLE_CONTACT},
        {"unknown greater or equal is false",
         node(LDAP_FILTER_GREATER_OR_EQUAL, "nosuch", "x"),
         "(0)",
         {},
         0},
        {"approximate is true", node(LDAP_FILTER_APPROX, "cn", "x"), "(1)", {}, 0},
        {"empty and", node(LDAP_FILTER_AND), "(1)", {}, 0},
        {"and, or, not",
         with(node(LDAP_FILTER_AND),
              {node(LDAP_FILTER_LESS_OR_EQUAL, "o", "z"),
               with(node(LDAP_FILTER_OR), {node(LDAP_FILTER_EQUALITY, "title", "Dr."),
                                           with(node(LDAP_FILTER_NOT), {node(LDAP_FILTER_PRESENT, "l")})})}),
         "((directory_compare(contact.company, ?) <= 0) AND (((contact.title) COLLATE NOCASE = ?) OR (NOT "
         "(NOT "
         "(address.city IS NULL)))))",
         {"z", "Dr."},
         LDAP_TABLE_CONTACT | LDAP_TABLE_ADDRESS},
    };
    for (const auto &c : cases) {
        std::string cond;
        std::vector<std::string> params;
        int tables = 0;
        ldap_filter_to_sql(c.filter, &cond, &params, &tables, "utf8");
        EXPECT_EQ(cond, c.condition) << c.what;
        EXPECT_EQ(params, c.params) << c.what;
        EXPECT_EQ(tables, c.tables) << c.what;
        ldap_filter_free(c.filter);
    }
}

TEST(LdapTablesToSql, ListsTablesAndJoinsThem)
{
    const struct {
        int tables;
        const char *list;
        const char *condition;
    } cases[] = {
        {LDAP_TABLE_CONTACT, "contact", "(1)"},
        {LDAP_TABLE_CONTACT | LDAP_TABLE_COMMUNICATION, "contact, communication",
         "(1) AND communication.id=contact.id"},
        {LDAP_TABLE_CONTACT | LDAP_TABLE_COMMUNICATION | LDAP_TABLE_ADDRESS,
         "contact, communication, address",
         "(1) AND communication.id=contact.id AND address.id=communication.id"},
        {LDAP_TABLE_CONTACT | LDAP_TABLE_ADDRESS, "contact, address", "(1) AND address.id=contact.id"},
    };
    for (const auto &c : cases) {
        std::string list, cond = "(1)";
        ldap_tables_to_sql(c.tables, &list, &cond);
        EXPECT_EQ(list, c.list);
        EXPECT_EQ(cond, c.condition);
    }
}

// ------------------------------------------------- filters over contacts

// Filters from their string form (RFC 4515, values in UTF-8).

struct parsed_filter {
    std::deque<std::string> texts; // what the filter's strings point into
    ldap_filter *root = nullptr;
    ~parsed_filter() { ldap_filter_free(root); }
};

ber_string keep(parsed_filter *pf, std::string text)
{
    pf->texts.push_back(std::move(text));
    return ber_string{static_cast<int>(pf->texts.back().size()), pf->texts.back().data()};
}

std::string unescaped(const std::string &v)
{
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] == '\\' && i + 2 < v.size() + 1) {
            out += static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += v[i];
        }
    return out;
}

ldap_filter *parse(parsed_filter *pf, const char *&p)
{
    EXPECT_EQ(*p, '(');
    ++p;
    auto *f = new ldap_filter;
    if (*p == '&' || *p == '|' || *p == '!') {
        f->type = *p == '&' ? LDAP_FILTER_AND : *p == '|' ? LDAP_FILTER_OR : LDAP_FILTER_NOT;
        ++p;
        ldap_filter **tail = &f->children;
        while (*p == '(') {
            *tail = parse(pf, p);
            tail = &(*tail)->next;
        }
    } else {
        const char *start = p;
        while (*p && !std::strchr("=<>~", *p))
            ++p;
        f->attribute = keep(pf, std::string(start, p));
        f->type = *p == '>'   ? LDAP_FILTER_GREATER_OR_EQUAL
                  : *p == '<' ? LDAP_FILTER_LESS_OR_EQUAL
                  : *p == '~' ? LDAP_FILTER_APPROX
                              : LDAP_FILTER_EQUALITY;
        p += *p == '=' ? 1 : 2;
        start = p;
        while (*p && *p != ')')
            ++p;
        const std::string raw(start, p);
        if (f->type == LDAP_FILTER_EQUALITY && raw == "*") {
            f->type = LDAP_FILTER_PRESENT;
        } else if (f->type == LDAP_FILTER_EQUALITY && raw.find('*') != std::string::npos) {
            f->type = LDAP_FILTER_SUBSTRINGS;
            std::vector<std::string> parts;
            for (std::size_t from = 0;;) {
                const std::size_t star = raw.find('*', from);
                parts.push_back(
                    raw.substr(from, star == std::string::npos ? std::string::npos : star - from));
                if (star == std::string::npos)
                    break;
                from = star + 1;
            }
            ldap_substring **tail = &f->substrings;
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (parts[i].empty())
                    continue;
                auto *s = new ldap_substring;
                s->kind = i == 0                  ? LDAP_SUBSTRING_INITIAL
                          : i + 1 == parts.size() ? LDAP_SUBSTRING_FINAL
                                                  : LDAP_SUBSTRING_ANY;
                s->value = keep(pf, unescaped(parts[i]));
                *tail = s;
                tail = &s->next;
            }
        } else {
            f->value = keep(pf, unescaped(raw));
        }
    }
    EXPECT_EQ(*p, ')');
    ++p;
    return f;
}

class LdapFilterSearch : public ::testing::Test
{
  protected:
    std::filesystem::path dir;
    std::vector<long long> ids; // of the fixture's contacts, in order

    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() / ("ldap_contact_test." + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ASSERT_EQ(contact_db_open((dir / "contact.db").c_str()), 1);
        ASSERT_TRUE(ldap_reading::store_fixture(&ids));
        // Asserted numbers are normalised on the local pool, as the server's.
        cfg_pools = cfgpool_manager_new();
        cfgpool_manager_add(cfg_pools, "local", "admin", 0, 0);
    }
    void TearDown() override
    {
        cfgpool_manager_free(cfg_pools);
        cfg_pools = nullptr;
        contact_db_close();
        std::filesystem::remove_all(dir);
    }

    std::vector<int> both(const std::string &filter, std::vector<int> *read)
    {
        parsed_filter pf;
        const char *p = filter.c_str();
        pf.root = parse(&pf, p);
        *read = ldap_reading::reading(pf.root);
        bool failed = false;
        std::vector<int> found = ldap_reading::searched(pf.root, ids, &failed);
        EXPECT_FALSE(failed) << filter << ": " << sqlite3_errmsg(contact_db());
        return found;
    }
};

// Each term, alone and under NOT at every depth, inside AND and OR.
TEST_F(LdapFilterSearch, AnswersWhatTheStoredContactsSay)
{
    const char *const terms[] = {
        // Prefixes, with and without more pieces; the issue's own case first.
        "(sn=Name*)",
        "(sn=name*)",
        "(sn=NAME000*)",
        "(sn=M*ller)",
        "(sn=M*l*r)",
        "(sn=m\xC3\xbc*)",
        "(sn=M\xC3\x9C*)",
        "(sn=\xC3\x84*)",
        "(sn=\xC3\xa4rg*)",
        "(sn=\xC3\x89"
        "C*)",
        "(sn=ab*ba)",
        "(sn=a*a*a)",
        "(cn=HANS M\xC3\x9CLLER*)",
        "(cn=hans m*)",
        "(givenName=\xC3\xa9*)",
        // Any and final pieces.
        "(sn=*ller)",
        "(sn=*\xC3\x9CLL*)",
        "(sn=*\xC3\xbcll*)",
        "(cn=*M\xC3\xa9ller*)",
        "(cn=*\xC3\x84*)",
        "(cn=*\xC3\xa4*)",
        "(sn=*\xC3\xa9*)",
        "(sn=*\xC3\x89*)",
        "(sn=*\xC3\x97*)",
        "(sn=*\xC3\xb7*)",
        "(sn=*\xC3\x9F*)",
        "(sn=*SS*)",
        "(sn=*\xC3\xbf*)",
        "(sn=*\xC2\xb5*)",
        "(sn=*\xC3\xbe*)",
        "(sn=*\xC3\x9E*)",
        "(sn=*%*)",
        "(sn=*\\5c*)",
        "(o=*_*)",
        "(sn=*aa*aa*)",
        "(cn=*ans M*)",
        "(givenName=*\xC3\x96*)",
        "(o=*& s\xC3\x96*)",
        "(title=*DR*)",
        "(mail=*@*)",
        "(mail=*@\xC3\x84*)",
        "(l=*erl*)",
        // Numbers: compared normalised; one without a digit normalises to
        // nothing and matches no number.
        "(telephoneNumber=*Name*)",
        "(telephoneNumber=*-*)",
        "(telephoneNumber=Name*)",
        "(telephoneNumber=*030*)",
        "(telephoneNumber=*030*Name*)",
        "(homePhone=030 1*)",
        "(mobile=*1*)",
        "(facsimileTelephoneNumber=*99)",
        "(telephoneNumber=030 2)",
        "(telephoneNumber=0301)",
        "(telephoneNumber=Name)",
        "(telephoneNumber=)",
        "(telephoneNumber>=Name)",
        "(telephoneNumber<=Name)",
        "(telephoneNumber>=0302)",
        "(telephoneNumber=*)",
        // A piece matches by the digits its user wrote: a "+" alone gives
        // none; after the number's start it is no prefix.
        "(telephoneNumber=*+x*)",
        "(telephoneNumber=*+*)",
        "(telephoneNumber=+x*)",
        "(telephoneNumber=+x)",
        "(telephoneNumber=*+49*)",
        "(telephoneNumber=*+44 20*)",
        "(telephoneNumber=*+0)",
        "(telephoneNumber=+44*)",
        "(telephoneNumber=+44 20 49*)",
        "(telephoneNumber=+4420*00)",
        "(telephoneNumber=*4900)",
        // A piece in international form is the number it writes, in any
        // place: as the PBX delivers a caller's number (+49..., 0049...).
        "(telephoneNumber=*+49 171 5550123)",
        "(telephoneNumber=*0049 171 5550123)",
        "(telephoneNumber=*+49171*)",
        "(telephoneNumber=*+4930999*)",
        "(telephoneNumber=*+49 30 99912)",
        "(telephoneNumber=0049 171*)",
        "(telephoneNumber=+49 171*)",
        "(telephoneNumber=*0049*)",
        "(telephoneNumber=*00*)",
        "(telephoneNumber=*+49)",
        "(telephoneNumber=*+49*555*+49 171*)",
        "(telephoneNumber=*+49 171*0123)",
        // A prefix alone, however written, is no number ("(0)" is dropped).
        "(telephoneNumber=*+49 \\280\\29*)",
        "(telephoneNumber=*+49\\280\\29)",
        "(telephoneNumber=*+49\\280\\29*)",
        "(telephoneNumber=*0049\\280\\29*)",
        "(telephoneNumber=+49 \\280\\29*)",
        "(telephoneNumber=*+\\284*)",
        "(telephoneNumber=*+49 \\280\\2930 99912)",
        "(telephoneNumber=*0049 \\280\\2930 5550000)",
        // Several pieces in international form, each in all its spellings.
        "(telephoneNumber=+49 3*+49 55*+49 00*)",
        "(telephoneNumber=*+49 3*+49 55*+49 00*0)",
        "(telephoneNumber=0049 3*0049 55*0049 00*0049 0)",
        // An address in a phone attribute, its accented letters in either case.
        "(telephoneNumber=\xC3\x84RGER@*)",
        "(telephoneNumber=\xC3\xA4rger@*)",
        "(telephoneNumber=\xC3\x84rGER@example.ORG)",
        "(mail=\xC3\x84RGER@*)",
        // Equality, ordering, presence.
        "(sn=M\xC3\xbcller)",
        "(sn=M\xC3\x9CLLER)",
        "(sn=muller)",
        "(sn=\xC3\xa4rger)",
        "(sn=\xC3\x9Eorn)",
        "(cn=hans m\xC3\xbcller)",
        "(cn=Hans M\xC3\xbcller)",
        "(givenName=\xC3\x89LISE)",
        "(o=)",
        "(l=berlin)",
        "(mail=HANS@mueller.example)",
        "(sn=\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA9\xC3\x88N)",
        "(sn=\xC3\x84\xC3\x96\xC3\x9C\xC3\xA9*)",
        "(sn=\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x89\xC3\xA8*)",
        "(sn>=M)",
        "(sn<=m\xC3\xbcller)",
        "(sn>=\xC3\x96)",
        "(sn<=\xC3\xa4)",
        "(givenName>=\xC3\xa9lise)",
        "(sn>=a\xC3\x97)",
        "(sn=*)",
        "(givenName=*)",
        "(o=*)",
        "(title=*)",
        "(mail=*)",
        "(l=*)",
        // What the map does not know, and the constants.
        "(nosuch=x)",
        "(nosuch=*)",
        "(displayName=*LL*)",
        "(objectClass=PERSON)",
        "(objectClass=*)",
        "(cn~=x)",
    };
    // NOT at each depth, and beside other terms whose own values may be missing.
    const char *const forms[] = {
        "%s",
        "(!%s)",
        "(!(!%s))",
        "(&(sn=*)(!%s))",
        "(|(!%s)(title=dr*))",
        "(!(&(!%s)(givenName=*)))",
        "(&(|(o=*)(!%s))(!(title=x)))",
        "(!(|%s(!(!(o=*)))))",
    };
    int answered = 0;
    for (const char *term : terms) {
        for (const char *form : forms) {
            char filter[512];
            std::snprintf(filter, sizeof filter, form, term);
            std::vector<int> read;
            const std::vector<int> found = both(filter, &read);
            EXPECT_EQ(found, read) << filter;
            ++answered;
        }
    }
    EXPECT_EQ(answered, static_cast<int>(std::size(terms) * std::size(forms)));
}

// Number filters made of the parts people write numbers with (prefixes,
// the group "(0)", blanks, digits), in every kind and count of pieces,
// alone and under NOT: the search finds what the reading gives, whatever
// the numbers' text index narrows and however many spellings the pieces have.
TEST_F(LdapFilterSearch, GeneratedNumberFiltersAnswerAsTheReading)
{
    // A piece: a prefix, a group, digits or an address's letters, each
    // possibly left out.
    const char *const prefixes[] = {"", "", "+", "+49", "+44", "00", "0049", "+\\284", "0"};
    const char *const groups[] = {"", "", " ", "\\280\\29", " \\280\\29", "-", "\\28"};
    const char *const digits[] = {
        "",      "",     "0",           "3", "30", "030", "55",  "555",          "000", "0000",
        "99912", "4900", "171 5550123", "1", "2",  "9",   "123", "@example.org", "a",   "\xC3\x84rger@"};
    std::mt19937 random(20261218);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    for (int n = 0; n < 800; ++n) {
        const bool equality = pick(8) == 0;
        const std::size_t pieces = equality ? 1 : 1 + pick(4);
        const bool initial = equality || pick(2) != 0, final = equality || pick(2) != 0;
        std::string value = initial ? "" : "*";
        for (std::size_t p = 0; p < pieces; ++p)
            value += std::string(p ? "*" : "") + prefixes[pick(std::size(prefixes))] +
                     groups[pick(std::size(groups))] + digits[pick(std::size(digits))];
        value += final ? "" : "*";
        // An empty piece is no piece.
        if (value.find("**") != std::string::npos || value == "*" || value.empty())
            continue;
        std::string filter = "(telephoneNumber=" + value + ")";
        if (pick(4) == 0)
            filter = "(!" + filter + ")";
        std::vector<int> read;
        EXPECT_EQ(both(filter, &read), read) << filter;
    }
}

// A number's canonical form, as the reading writes it and as the server
// makes it, on the settings' defaults and a PBX without an area code; the
// reading's local numbers also with one.
TEST_F(LdapFilterSearch, NumbersHaveOneCanonicalForm)
{
    const struct {
        const char *number, *canonical, *with_area; // with_area: the area code "089"
    } cases[] = {
        {"", "", ""},
        {"   ", "", ""},
        {"a@B c", "a@B c", "a@B c"},
        {"+49 (0123) 4567-0", "012345670", "012345670"},
        {"+44 20 7946", "0044207946", "0044207946"},
        {"+4", "004", "004"},
        {"+", "00", "00"},
        {"0123 4567", "01234567", "01234567"},
        {"4567", "4567", "0894567"},
        {"(0)12 345", "12345", "08912345"},
        {"!123", "123", "123"},
        {"#12*3", "#12*3", "#12*3"},
        {"**21#", "**21#", "**21#"},
        {"+49 (0)30 7770001", "0307770001", "0307770001"},
        {"0049(0)30", "004930", "004930"},
        {"0049 (0)", "0049", "0049"},
        {"+490", "00", "00"},
        {"+49 0", "00", "00"},
        {"+49 45", "045", "045"},
        {"+43 1 5550107", "004315550107", "004315550107"},
    };
    cfg_pool *local = cfgpool_manager_find(cfg_pools, "local");
    ldap_reading::dial_plan area;
    area.area = "089";
    for (const auto &c : cases) {
        safestring *out = safestring_new(64, 64);
        normalize_number(local, c.number, out);
        EXPECT_EQ(std::string(out->buffer, out->length), c.canonical) << c.number;
        safestring_free(out);
        EXPECT_EQ(ldap_reading::dial_plan().canonical(c.number), c.canonical) << c.number;
        EXPECT_EQ(area.canonical(c.number), c.with_area) << c.number;
    }
}

// Every assertion on a number, initial, any and final pieces and equality
// alike: its own form (at the start normalised, after it the characters
// written) finds what it names, and a number written in international form
// finds its other stored spelling besides.  The fixture's numbers: 0301,
// 0302, 022199, 0044204900, 01715550123, 00493099912, 0305550000 (contacts
// 0 and 1), 0049307770002 (30, entered "0049 30 7770002"), 0307770001 (31,
// entered "+49 (0)30 7770001"), 004315550107 (32), 0894440003 (33).
TEST_F(LdapFilterSearch, NumbersMatchByOneRuleInEverySpelling)
{
    const struct {
        const char *filter;
        std::vector<int> contacts;
    } cases[] = {
        // Initial pieces: the normalised value followed by "%".
        {"(telephoneNumber=+490*)", {1, 30, 32}},
        {"(telephoneNumber=+49 0*)", {1, 30, 32}},
        {"(telephoneNumber=00*)", {1, 30, 32}},
        {"(telephoneNumber=+49*)", {0, 1, 30, 31, 32, 33}},
        {"(telephoneNumber=+49 \\280\\29*)", {0, 1, 30, 31, 32, 33}},
        {"(telephoneNumber=0049\\280\\29*)", {1, 30}},
        {"(telephoneNumber=+49 30 777*)", {30, 31}},
        {"(telephoneNumber=+49 \\280\\2930 777*)", {30, 31}},
        {"(telephoneNumber=0049\\280\\2930 777*)", {30, 31}},
        {"(telephoneNumber=0049 30 777*)", {30, 31}},
        {"(telephoneNumber=+43 1*)", {32}},
        {"(telephoneNumber=0043 1 555*)", {32}},
        // Any pieces: the characters written, and an international
        // number's stored spellings.
        {"(telephoneNumber=*+49 30 777*)", {30, 31}},
        {"(telephoneNumber=*0049 30 777*)", {30, 31}},
        {"(telephoneNumber=*+490*)", {1}},
        {"(telephoneNumber=*00*)", {1, 30, 31, 32, 33}},
        {"(telephoneNumber=*+49 \\280\\2930 777*)", {30, 31}},
        {"(telephoneNumber=*+43 1 555*)", {32}},
        {"(telephoneNumber=*444*)", {33}},
        // Final pieces.
        {"(telephoneNumber=*+49 30 7770002)", {30}},
        {"(telephoneNumber=*0049 30 7770001)", {31}},
        {"(telephoneNumber=*+49 \\280\\2930 7770001)", {31}},
        {"(telephoneNumber=*0049\\280\\2930 7770002)", {30}},
        {"(telephoneNumber=*+43 1 5550107)", {32}},
        {"(telephoneNumber=*0043 1 5550107)", {32}},
        {"(telephoneNumber=*7770001)", {31}},
        // Equalities: the normalised value, and an international number's
        // stored spellings.
        {"(telephoneNumber=+49 30 7770002)", {30}},
        {"(telephoneNumber=0049 30 7770001)", {31}},
        {"(telephoneNumber=+49 \\280\\2930 7770001)", {31}},
        {"(telephoneNumber=0049\\280\\2930 7770002)", {30}},
        {"(telephoneNumber=0049\\280\\2930 7770001)", {31}},
        {"(telephoneNumber=+43 1 5550107)", {32}},
        {"(telephoneNumber=0043 1 5550107)", {32}},
        {"(telephoneNumber=089 4440003)", {33}},
        {"(telephoneNumber=+49 89 4440003)", {33}},
        // A prefix alone names no number but its own.
        {"(telephoneNumber=+49)", {}},
        {"(telephoneNumber=00)", {}},
        {"(telephoneNumber=0049\\280\\29)", {}},
        // NOT of a match leaves the contacts whose numbers all differ.
        {"(!(telephoneNumber=+49 30 7770002))", {0, 1, 3, 7, 26, 31, 32, 33}},
    };
    for (const auto &c : cases) {
        std::vector<int> read;
        EXPECT_EQ(both(c.filter, &read), c.contacts) << c.filter;
        EXPECT_EQ(read, c.contacts) << c.filter;
    }
}

// What the reading above gives for the cases that went wrong, spelled out.
TEST_F(LdapFilterSearch, AccentedLettersAndNotOverAPrefix)
{
    const struct {
        const char *filter;
        std::vector<int> contacts;
    } cases[] = {
        {"(sn=Name*)", {21, 22, 23}},
        {"(!(sn=Name*))", {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                           15, 16, 17, 18, 19, 20, 24, 25, 27, 28, 29, 30, 31, 32, 33}},
        {"(!(!(sn=Name*)))", {21, 22, 23}},
        {"(cn=*M\xC3\xa9ller*)", {5}},
        {"(cn=*\xC3\x84*)", {6, 7, 27, 28, 29}},
        {"(sn=M\xC3\xbcller)", {0, 1}},
        {"(sn=*\xC3\x97*)", {16}},
        {"(sn=\xC3\xa4*)", {6, 7, 27, 28, 29}},
        {"(sn=*\xC3\x9F*)", {12}},
        // Beyond three accented letters the index ranges over the first three.
        {"(sn=\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA9\xC3\x88N)", {27, 28}},
        {"(sn=\xC3\x84\xC3\xB6\xC3\xBC\xC3\xA9\xC3\x80*)", {29}},
        // A number without a digit matches none; its NOT every contact
        // with a stored number (not the one whose number is missing).
        {"(telephoneNumber=*Name*)", {}},
        {"(!(telephoneNumber=*Name*))", {0, 1, 3, 7, 26, 30, 31, 32, 33}},
        {"(telephoneNumber>=Name)", {}},
        {"(telephoneNumber=*030*)", {0, 1, 31}},
        // "+" normalises to "00" and "+49" to "0": after a number's start
        // those would match numbers holding "00" or any "0".
        {"(telephoneNumber=*+x*)", {}},
        {"(telephoneNumber=+x*)", {}},
        {"(telephoneNumber=*+49*)", {1, 30}},
        {"(telephoneNumber=*+0)", {1}},
        {"(telephoneNumber=+44 20 49*)", {1}},
        // The number in international form, stored as "0171 5550123" or
        // as "0049 30 99912", however the piece spells the prefix and
        // wherever it stands; a prefix or country code alone is no number.
        {"(telephoneNumber=*+49 171 5550123)", {1}},
        {"(telephoneNumber=*0049 171 5550123)", {1}},
        {"(telephoneNumber=*+49171*)", {1}},
        {"(telephoneNumber=*+4930999*)", {1}},
        {"(telephoneNumber=0049 171*)", {1}},
        {"(telephoneNumber=*+49)", {}},
        {"(telephoneNumber=*+49 171 5550124)", {}},
        // A prefix alone, however written, is no number: "+49 (0)" is the
        // digits written after the start ("490"), and at the start "0".
        {"(telephoneNumber=*+49 \\280\\29*)", {1}},
        {"(telephoneNumber=*+49\\280\\29)", {}},
        {"(telephoneNumber=*0049\\280\\29*)", {}},
        {"(telephoneNumber=*+49 \\280\\2930 99912)", {1}},
        // Every piece in all its spellings: 030 5550000 holds "03", "055"
        // and "000" in turn.
        {"(telephoneNumber=+49 3*+49 55*+49 00*)", {1}},
        {"(telephoneNumber=*+49 3*+49 55*+49 00*0)", {1}},
        // An address's accented letters match in either case.
        {"(telephoneNumber=\xC3\x84RGER@*)", {7}},
        {"(telephoneNumber=\xC3\xA4rger@*)", {7}},
        {"(mail=\xC3\x84RGER@*)", {7}},
    };
    for (const auto &c : cases) {
        std::vector<int> read;
        EXPECT_EQ(both(c.filter, &read), c.contacts) << c.filter;
        EXPECT_EQ(read, c.contacts) << c.filter;
    }
}

} // namespace

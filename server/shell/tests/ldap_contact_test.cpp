// Tests the translation of LDAP filters into SQL conditions with bound
// values, and the table list with its join conditions.
#include "server/shell/ldap_contact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
         "(contact.firstname || ' ' || contact.name) COLLATE NOCASE >= ? AND (contact.firstname || ' ' || "
         "contact.name) COLLATE NOCASE < ? AND contact.firstname || ' ' || contact.name LIKE (? || '') "
         "ESCAPE '\\'",
         {"hans", "hant", "Hans%"},
         LDAP_TABLE_CONTACT},
        {"cn without a leading piece has no range",
         substrings("cn", {{1, "ans"}}),
         "contact.firstname || ' ' || contact.name LIKE (? || '') ESCAPE '\\'",
         {"%ans%"},
         LDAP_TABLE_CONTACT},
        {"pieces in order, wildcards escaped",
         substrings("sn", {{0, "a%"}, {1, "b_"}, {2, "c"}}),
         "(contact.name) COLLATE NOCASE >= ? AND (contact.name) COLLATE NOCASE < ? AND contact.name LIKE (? "
         "|| '') "
         "ESCAPE '\\'",
         {"a%", "a&", "a\\%%%b\\_%%c"},
         LDAP_TABLE_CONTACT},
        {"a mail prefix is a range of the number column's index",
         substrings("mail", {{0, "Hans"}}),
         "(communication.number) COLLATE NOCASE >= ? AND (communication.number) COLLATE NOCASE < ? AND "
         "communication.number LIKE (? || '') ESCAPE '\\'",
         {"hans", "hant", "Hans%"},
         LDAP_TABLE_COMMUNICATION},
        {"no range where no index folds case",
         substrings("l", {{0, "Ber"}}),
         "address.city LIKE (? || '') ESCAPE '\\'",
         {"Ber%"},
         LDAP_TABLE_ADDRESS},
        {"case of the attribute name",
         node(LDAP_FILTER_EQUALITY, "GIVENNAME", "O'Brien"),
         "contact.firstname = ?",
         {"O'Brien"},
         LDAP_TABLE_CONTACT},
        {"UTF-8 value stored as Latin-1",
         node(LDAP_FILTER_EQUALITY, "sn", "M\xC3\xBCller"),
         "contact.name = ?",
         {"M\xFCller"},
         LDAP_TABLE_CONTACT},
        {"mail on communication",
         node(LDAP_FILTER_PRESENT, "mail"),
         "NOT (communication.number IS NULL)",
         {},
         LDAP_TABLE_COMMUNICATION},
        {"address",
         node(LDAP_FILTER_GREATER_OR_EQUAL, "postalCode", "1"),
         "address.zip >= ?",
         {"1"},
         LDAP_TABLE_ADDRESS},
        {"objectclass is a constant",
         node(LDAP_FILTER_EQUALITY, "objectClass", "person"),
         "'person' = ?",
         {"person"},
         0},
        {"unknown attribute is false", node(LDAP_FILTER_EQUALITY, "nosuch", "x"), "(0)", {}, 0},
        {"unknown present is the name's",
         node(LDAP_FILTER_PRESENT, "displayName"),
         "NOT (contact.name IS NULL)",
         {},
         LDAP_TABLE_CONTACT},
        {"unknown substring is on the name",
         substrings("displayName", {{1, "mid"}}),
         "contact.name LIKE (? || '') ESCAPE '\\'",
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
         "(contact.company <= ? AND (contact.title = ? OR (NOT NOT (address.city IS NULL))))",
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

} // namespace

// The contact directory back end of the LDAP server ("devezer_contact",
// suffix "dc=contact"): person entries from the contact database.
//
// Binds are checked against the server's users; an anonymous bind is only
// accepted while users.xml holds a user "#ldap" without password, and then
// sees only contacts marked readable for others.  A bound user sees the
// contacts the database's read rule gives it (administrators all).  The
// search filter becomes an SQL condition over columns of a fixed attribute
// map, each term in parentheses of its own; assertion values only ever
// enter as bound parameters.  Texts match without regard to case, the
// accented ISO-8859-1 letters too (contact_directory_fold), in equality,
// ordering and substrings alike; a missing value leaves a term undefined,
// and its NOT as well (LDAP's three-valued logic).  An attribute
// the map does not know is the contact's name for presence and substring
// filters and compares false otherwise.  The matches are counted first;
// the client's size limit and the server's ("ldap:sizelimit" in
// jxsock.ini, default 500, 0 for none) bound the entries, and a result cut
// by the server's limit ends with sizeLimitExceeded.  Entries are read in
// pages of 250 contacts with statements kept prepared while the database
// stays open.
#pragma once

#include "server/shell/ldap_message.h"

#include <string>
#include <vector>

// Registers the back end with the LDAP agent.
void ldap_contact_backend_init();

enum {
    LDAP_TABLE_CONTACT = 1,
    LDAP_TABLE_COMMUNICATION = 2,
    LDAP_TABLE_ADDRESS = 4,
};

// Appends the condition of a filter; the values go to params in order (as
// ISO-8859-1 when charset is given).  tables collects the tables it uses.
void ldap_filter_to_sql(const ldap_filter *filter, std::string *condition, std::vector<std::string> *params,
                        int *tables, const char *charset);
// Appends the used tables and the conditions that join them.
void ldap_tables_to_sql(int tables, std::string *table_list, std::string *condition);

// Tests the built-in defaults table of the web, FTP and log settings.
#include "server/web/http_defaults.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

TEST(HttpDefaults, EighteenSectionsInTableOrder)
{
    std::string sections;
    std::set<std::string> names;
    std::string prefix;
    // The table is flat: a row without a value opens a section, and the rows after it belong to
    // that section until the next such row.
    for (const http_default_row &row : http_default_rows) {
        ASSERT_NE(row.name, nullptr);
        if (!row.value) {
            ASSERT_EQ(row.name[std::strlen(row.name) - 1], ':');
            prefix = row.name;
            sections += row.name;
        } else {
            // insert() reports a name already present. With the section in front, two sections may
            // share a name, but one may not hold it twice.
            EXPECT_TRUE(names.insert(prefix + row.name).second) << prefix << row.name;
        }
    }
    EXPECT_EQ(sections,
              "accesslog:cgi:console:ddns:errorlog:ftp:ftperrlog:ftplog:lrwp:mime:rdns:ssi:security:"
              "server:serverlog:ssl-http:wsx:win32:");
    // The 18 section rows count as rows but not as settings.
    EXPECT_EQ(names.size(), http_default_row_count - 18);
    EXPECT_STREQ(http_default_rows[1].name, "custom");
    EXPECT_STREQ(http_default_rows[http_default_row_count - 1].name, "service-text");
    EXPECT_STREQ(http_default_rows[http_default_row_count - 1].value, "Jxweb Web Server");
}

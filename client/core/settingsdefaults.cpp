/*
 * Holds the table of setting defaults, reads settings with the default found there, and builds the
 * settings manager. A read goes through defaultText(), which finds the row and returns its text;
 * settingNum() and settingList() convert that text before they pass it to the manager as the
 * fallback. createSettingsManager() registers two storages and maps the groups to them by name.
 * The tables are constant, so defaults can be looked up at any time, with or without a manager.
 */
#include "client/core/settingsdefaults.h"

#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsettingsstoragelocal.h"
#include "client/core/qvxtsettingsstorageserver.h"

#include <QFileInfo>

#include <iterator>

namespace
{

using F = SettingForm;

// Each row gives group, key, form, default and note. Defaults are text whatever the form, and the
// reading function converts them: "5081" becomes a number only in settingNum(). The form and the
// note are not consulted by the functions below, so a key can be read in another form than its row
// names. A pair of group and key should appear once, because the search stops at the first match;
// apart from that the order of rows is free.
constexpr SettingDefault kDefaults[] = {
    // server: the connection to the server
    {"server", "host", F::Text, "localhost", "the first-start test reads it with an empty default"},
    {"server", "port", F::Int, "5081", ""},
    {"server", "http_port", F::Int, "5080", ""},
    {"server", "user", F::Text, "admin", ""},
    {"server", "password", F::Text, "", "kept in the file only while ask_password is off"},
    {"server", "ask_password", F::Int, "0", ""},
    {"server", "ask_password_w", F::Int, "0", ""},
    {"server", "location_based", F::Int, "0", ""},
    {"server", "profile", F::Text, "", ""},
    // window: geometry and layout
    {"window", "win_x", F::Int, "50", ""},
    {"window", "win_y", F::Int, "50", ""},
    {"window", "win_w", F::Int, "450", ""},
    {"window", "win_h", F::Int, "300", ""},
    {"window", "win_max", F::Int, "0", ""},
    {"window", "browser_x", F::Int, "40", ""},
    {"window", "browser_y", F::Int, "40", ""},
    {"window", "browser_w", F::Int, "700", ""},
    {"window", "browser_h", F::Int, "500", ""},
    {"window", "browser_max", F::Int, "0", ""},
    {"window", "docks", F::Text, "", ""},
    {"window", "view_monitor", F::Int, "1", ""},
    {"window", "view_bookmarks", F::Int, "1", ""},
    {"window", "view_monitor_float", F::Int, "1", ""},
    {"window", "view_bookmarks_float", F::Int, "1", ""},
    {"window", "view_monitor_fix", F::Int, "0", ""},
    {"window", "view_bookmarks_fix", F::Int, "0", ""},
    {"window", "calllist_header", F::Text, "", ""},
    {"window", "eventlist_header", F::Text, "", ""},
    {"window", "lookup_header", F::Text, "", ""},
    // system
    {"system", "clipwatch_disabled", F::Int, "0", ""},
    {"system", "date_format_cl", F::Text, "hh:mm dd.MM.yy", ""},
    {"system", "locked_numbers", F::List, "", "an absent key reads as the empty list"},
    {"system", "std_browser", F::Int, "0", "1 = \"m\", otherwise \"k\""},
    // statussettings: the extension monitor
    {"statussettings", "pixsize", F::Int, "20",
     "50 in the connection views; 0 in the preference page (shows 20)"},
    {"statussettings", "colcount", F::Int, "1", "0 in the preference page (shows 5)"},
    {"statussettings", "namenumberpix", F::Int, "0", ""},
    {"statussettings", "extcolor", F::Colour, "#ffffff", "empty elsewhere (the page shows #e6e1fa)"},
    {"statussettings", "busyextcolor", F::Colour, "", "the page shows #ff0000"},
    {"statussettings", "alertedextcolor", F::Colour, "", "the page shows #f4f632"},
    {"statussettings", "holdextcolor", F::Colour, "", "the page shows #ffbdbd"},
    {"statussettings", "conferenceextcolor", F::Colour, "", "the page shows #5d70ff"},
    {"statussettings", "backcolor", F::Colour, "#ffffff", "empty in the preference page"},
    {"statussettings", "textcolor", F::Colour, "#000000", "empty in the preference page"},
    {"statussettings", "font", F::Text, "helvetica,-1,12,0,50,0,0,0,0,0", "empty in the preference page"},
    {"statussettings", "textweight", F::Int, nullptr, "written by the preference page"},
    // bookmarksettings
    {"bookmarksettings", "backgroundcolor", F::Colour, "", "empty means #ffffff"},
    // preferences (server)
    {"preferences", "client", F::Text, "",
     "\"11\" in call control, \"21\" in the connection view, \"-\" in the connection tab, "
     "\"--\" in the extension monitor; the extension choice reads it as int with 0"},
    {"preferences", "interestingExts", F::List, "", ""},
    {"preferences", "statusExts", F::List, "", "also read as text"},
    {"preferences", "notifywindow", F::Int, "1", ""},
    {"preferences", "notifywindow_out", F::Int, "1", ""},
    {"preferences", "infopix", F::Int, "0", ""},
    {"preferences", "infoentries", F::Int, "0", ""},
    {"preferences", "linenname", F::Int, "0", ""},
    {"preferences", "max_num_extn", F::Int, "0", ""},
    {"preferences", "conf_disconnect", F::Int, "0", ""},
    {"preferences", "idle", F::Int, "0", "seconds (the page shows minutes); 0 never"},
    // callsettings
    {"callsettings", "callconfirmationtime", F::Text, "", "\"0\" where the caller-list request reads it"},
    {"callsettings", "showcalls", F::Int, "0", ""},
    {"callsettings", "inext", F::Int, "0", ""},
    {"callsettings", "reached", F::Int, "0", ""},
    {"callsettings", "calltime", F::Int, "0", ""},
    {"callsettings", "incoming", F::Int, "0", ""},
    {"callsettings", "outgoing", F::Int, "0", ""},
    {"callsettings", "headset", F::Int, "0", ""},
    // bookmarks, chat (server)
    {"bookmarks", "list", F::List, "", ""},
    {"chat", "ignorelist", F::List, "", ""},
    // autodial
    {"autodial", "try_count", F::Int, "5", ""},
    {"autodial", "rings", F::Int, "5", ""},
    {"autodial", "dial_interval_aborted", F::Int, "30", ""},
    {"autodial", "dial_interval_unreachable", F::Int, "10", ""},
    // klicktel
    {"klicktel", "enable", F::Int, "0", ""},
    {"klicktel", "host", F::Text, "localhost", ""},
    {"klicktel", "port", F::Int, "5000", "the preference pane reads it as text"},
    {"klicktel", "ddi_search", F::Int, "1", ""},
    // ldap
    {"ldap", "enable", F::Int, "0", ""},
    {"ldap", "path", F::Text, "ldapsearch", ""},
    {"ldap", "args", F::Text, "", "\"-x\" in the preference pane"},
    {"ldap", "host", F::Text, "", ""},
    {"ldap", "port", F::Text, "", "\"389\" in the preference pane"},
    {"ldap", "bind_dn", F::Text, "", ""},
    {"ldap", "pwd", F::Text, "", "bind password: stored only when the user enters it"},
    {"ldap", "base_dn", F::Text, "", ""},
    {"ldap", "filter", F::Text, "", "\"(objectclass=person)\" in the preference pane"},
    {"ldap", "fields_number", F::Text,
     "telephoneNumber,homePhone,mobile,facsimileTelephoneNumber,fax,physicalDeliveryOfficeName", ""},
    {"ldap", "fields_name", F::Text, "cn,givenName,sn,o", ""},
    {"ldap", "fields_complex", F::Text, "sn,givenName,o,telephoneNumber,l,zip,street", ""},
    // odbc
    {"odbc", "enable", F::Int, "0", ""},
    {"odbc", "dsn", F::Text, "", ""},
    {"odbc", "table", F::Text, "", ""},
    {"odbc", "assignment", F::Bytes, "", ""},
    {"odbc", "to_upper", F::Int, "0", ""},
    {"odbc", "canonize", F::Int, "0", ""},
    // update
    {"update", "ignore_version", F::Text, "", ""},
    {"update", "delete_file", F::Text, "", ""},
};

} // namespace

// Together with settingDefaultsEnd() this gives a half-open range for a plain pointer loop. The
// table is static, so the pointers stay valid while the program runs and nobody frees them.
const SettingDefault *settingDefaultsBegin()
{
    return std::begin(kDefaults);
}

// Points one past the last row and must not be dereferenced.
const SettingDefault *settingDefaultsEnd()
{
    return std::end(kDefaults);
}

// Searches the table from the top and compares both names exactly, case included: "Server" does
// not find "server". The result points into the static table; it is null when no row matches, so
// callers test it first.
const SettingDefault *findSettingDefault(const QString &group, const QString &key)
{
    for (const SettingDefault &row : kDefaults)
        if (group == QLatin1String(row.group) && key == QLatin1String(row.key))
            return &row;
    return nullptr;
}

// Passes on the names in kSettingGroups as they stand. The storage names there have to equal the
// names under which createSettingsManager() registers the storages. A group can be mapped without
// having defaults: "outlook" and "mac_addr" have no row in kDefaults, so a read from them falls
// back to "", 0 or an empty list.
void mapSettingGroups(QvxtSettingsManager &manager)
{
    for (const SettingGroup &row : kSettingGroups)
        manager.mapGroup(QString::fromLatin1(row.group), QString::fromLatin1(row.storage));
}

// Returns a manager made with new and keeps no pointer to it, so the caller takes it over. Each
// call builds a further manager with storages of its own.
QvxtSettingsManager *createSettingsManager()
{
    auto *manager = new QvxtSettingsManager(true);
    // The name is relative, so the working directory at the time of the call decides. The test is
    // made once; a marker file that appears or goes later changes nothing here.
    if (QFileInfo::exists(QStringLiteral("dovar.ini")))
        manager->setSavingEnabled(false);
    manager->registerStorage(QStringLiteral("local"),
                             new QvxtSettingsStorageLocal(QStringLiteral("jxclient"),
                                                          QStringLiteral("Software\\Brenmar\\jxclient")));
    // Held in a variable of its own type because the location-based group is set on the storage
    // itself, before it is handed to the manager.
    auto *server = new QvxtSettingsStorageServer();
    server->setLocationBasedGroup(QStringLiteral("preferences"), true);
    manager->registerStorage(QStringLiteral("server"), server);
    // Comes last, when both storage names used by the mapping are registered.
    mapSettingGroups(*manager);
    return manager;
}

namespace
{

// A missing row and a row with a null default both give a null string, as for "textweight" in
// "statussettings"; a default of "" gives an empty one that is not null. isEmpty() is true for
// both. The test of def has to stay, since that null marks a key without a default.
QString defaultText(const char *group, const char *key)
{
    const SettingDefault *row = findSettingDefault(QString::fromLatin1(group), QString::fromLatin1(key));
    return row && row->def ? QString::fromUtf8(row->def) : QString();
}

} // namespace

// Without a manager the default itself is the answer, so "server" and "user" give "admin". With
// one, the default is only passed along as the fallback.
QString settingText(const QvxtSettingsManager *manager, const char *group, const char *key)
{
    const QString def = defaultText(group, key);
    if (!manager)
        return def;
    return manager->readEntry(QString::fromLatin1(group), QString::fromLatin1(key), def);
}

// The default goes through toInt(), which gives 0 for text that is no number: "5081" becomes 5081,
// while "" and "localhost" become 0. An unknown key therefore falls back to 0 without any message.
int settingNum(const QvxtSettingsManager *manager, const char *group, const char *key)
{
    const int def = defaultText(group, key).toInt();
    if (!manager)
        return def;
    return manager->readNumEntry(QString::fromLatin1(group), QString::fromLatin1(key), def);
}

// A default list is written as one text with "|" between its entries: "a|b" would give two
// entries.
QStringList settingList(const QvxtSettingsManager *manager, const char *group, const char *key)
{
    const QString text = defaultText(group, key);
    // The empty text is tested first because split() would turn it into a list with one empty
    // entry instead of an empty list.
    const QStringList def = text.isEmpty() ? QStringList() : text.split(u'|');
    if (!manager)
        return def;
    return manager->readListEntry(QString::fromLatin1(group), QString::fromLatin1(key), def);
}

// The catalogue of the client's settings: the sixteen groups with the
// storage each is mapped to at start-up, and every key with its form and
// the default its readers pass.  Readers take their default from here
// (settingText / settingNum / settingList); where one reader deliberately
// passes another default, the row's note names it and that reader passes
// its own.
#pragma once

#include <QString>
#include <QStringList>

class QvxtSettingsManager;

enum class SettingForm { Int, Text, List, Bytes, Colour };

struct SettingGroup {
    const char *group;
    const char *storage; // "local" or "server"
};

struct SettingDefault {
    const char *group;
    const char *key;
    SettingForm form;
    const char *def; // nullptr: the key is only written, never read
    const char *note;
};

// In the order the start-up maps them.
inline constexpr SettingGroup kSettingGroups[] = {
    {"server", "local"},
    {"window", "local"},
    {"system", "local"},
    {"statussettings", "local"},
    {"bookmarksettings", "local"},
    {"preferences", "server"},
    {"callsettings", "local"},
    {"bookmarks", "server"},
    {"chat", "server"},
    {"autodial", "local"},
    {"ldap", "local"},
    {"outlook", "local"},
    {"mac_addr", "local"},
    {"odbc", "local"},
    {"update", "local"},
    {"klicktel", "local"},
};

const SettingDefault *findSettingDefault(const QString &group, const QString &key);
// All rows, for tests and tools.
const SettingDefault *settingDefaultsBegin();
const SettingDefault *settingDefaultsEnd();

// Maps every group of the catalogue to its storage.
void mapSettingGroups(QvxtSettingsManager &manager);

// The start-up's settings: a manager with autoSave on (saving off while
// the marker file "dovar.ini" is in the working directory), the local file
// "jxclient" registered as "local", the server storage (its group
// preferences location-based) as "server", and every group mapped.
QvxtSettingsManager *createSettingsManager();

// Reads with the catalogue's default (an unknown key reads with "" or 0).
QString settingText(const QvxtSettingsManager *manager, const char *group, const char *key);
int settingNum(const QvxtSettingsManager *manager, const char *group, const char *key);
QStringList settingList(const QvxtSettingsManager *manager, const char *group, const char *key);

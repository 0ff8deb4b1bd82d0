// The client's settings: one map from "group:key" to a value text.  Every
// read passes its own default.  Storages (the local file, the server) and
// the change announcements hook in here.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>

class QvxtSettingsManager : public QObject
{
    Q_OBJECT
  public:
    explicit QvxtSettingsManager(bool autoSave = true);

    static QString composeKey(const QString &group, const QString &key) { return group + u':' + key; }

    QString readEntry(const QString &group, const QString &key, const QString &def = QString(),
                      bool *found = nullptr) const;
    // Absent: the default; present but not a decimal number (also empty): 0.
    int readNumEntry(const QString &group, const QString &key, int def = 0, bool *found = nullptr) const;
    // Stores the value when it differs and the old or the new one is not empty.
    void writeEntry(const QString &group, const QString &key, const QString &value);
    void writeNumEntry(const QString &group, const QString &key, int value);
    void setDefault(const QString &group, const QString &key, const char *value);

    QMap<QString, QString> &values() { return m_values; }

  private:
    bool m_autoSave;
    QMap<QString, QString> m_values;
};

// The local settings file: ~/.qt/<name> ("jxclient"), UTF-8, one line per
// value "group:key=value", the lines in key order, only keys of the groups
// mapped to this storage.  In values a backslash is written as "\\", a
// line feed as "\n" and a carriage return as "\r"; nothing else is escaped.
//
// The directory is created mode 0700 and the file written through a
// temporary file renamed into place, mode 0600: a failed write leaves the
// old file whole.  The login password (server:password) is kept only while
// server:ask_password is off, i.e. when the user asked for it to be kept.
#pragma once

#include "client/core/qvxtsettingsmanager.h"

class QvxtSettingsStorageLocal : public QvxtSettingsStorage
{
    Q_OBJECT
  public:
    explicit QvxtSettingsStorageLocal(const QString &name, const QString &path = QString());

    bool save() override;
    bool load() override;

    QString directory() const;
    QString fileName() const;

    static QString escape(const QString &value);
    static QString unescape(const QString &text);

  private:
    QString m_path;
};

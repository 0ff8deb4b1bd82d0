// Opens web addresses and mail addresses in the user's programs through the
// script "./browser.sh".  The script gets the address and the browser kind
// ("m" or "k") as two separate arguments; no shell reads them.
#pragma once

#include <QString>
#include <QStringList>

class QvxtBrowser
{
  public:
    explicit QvxtBrowser(int type = 0) { setBrowserType(type); }

    // 1 gives the kind "m", anything else "k".
    void setBrowserType(int type) { m_kind = type == 1 ? QStringLiteral("m") : QStringLiteral("k"); }
    QString kind() const { return m_kind; }

    bool openUrl(const QString &url) const;
    bool sendMail(const QString &address) const;

    // The script; tests point it elsewhere.
    static QString script;

  private:
    bool run(const QStringList &arguments) const;

    QString m_kind;
};

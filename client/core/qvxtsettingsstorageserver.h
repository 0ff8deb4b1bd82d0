// The settings groups kept per user on the server (preferences, bookmarks,
// chat), loaded with devezerLoadSettings when a session is ready and saved
// with devezerSaveSettings.  With server:location_based on, the keys of the
// location-based groups are stored per workstation as "group:key@address"
// (the local address of the login connection), and a per-workstation entry
// wins over the plain one on load.
//
// A save before the first load has no session to send: its values are kept
// and sent after the next successful load, so nothing the user set is lost.
#pragma once

#include "client/core/qvxtsettingsmanager.h"

#include <QList>
#include <QMap>
#include <QPair>

#include <xmlrpc.h>

class QvxtSoapClient;

class QvxtSettingsStorageServer : public QvxtSettingsStorage
{
    Q_OBJECT
  public:
    using Entries = QList<QPair<QString, QString>>;

    explicit QvxtSettingsStorageServer(const QString &name = QString());
    ~QvxtSettingsStorageServer() override;

    void setLocationBasedGroup(const QString &group, bool on);
    bool save() override;
    bool load() override;

    static void writeSettingEntries(XMLRPC_VALUE array, const Entries &entries);
    static Entries readSettingEntries(XMLRPC_VALUE array);

    bool hasPendingSave() const { return !m_pending.isEmpty(); }

  public slots:
    void soapResult(QvxtSoapClient *client);
    void soapFault(QvxtSoapClient *client);
    void reload();

  protected:
    // Where the server is reached and who this client is; the client takes
    // them from its login session.
    virtual QUrl soapUrl() const;
    virtual QString currentSessionId() const;
    virtual QString localAddress() const;

  private:
    bool locationBased() const;
    void applyLoaded(XMLRPC_VALUE data);

    QString m_sid;
    bool m_loaded = false;
    QMap<QString, bool> m_locationGroups;
    // Values saved before any load: full key -> value.
    QMap<QString, QString> m_pending;
};

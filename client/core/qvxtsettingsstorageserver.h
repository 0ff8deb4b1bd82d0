// The settings groups kept per user on the server (preferences, bookmarks,
// chat), loaded with devezerLoadSettings when a session is ready and saved
// with devezerSaveSettings.  With server:location_based on, the keys of the
// location-based groups are stored per workstation as "group:key@address"
// (the local address of the login connection), and a per-workstation entry
// wins over the plain one on load.
//
// A save before the first load has no session to send: its values are kept
// and sent after the next successful load, so nothing the user set is lost.
// Each save sends the storage's whole state, one at a time: a save asked
// for while another is under way is sent when that one has ended, with the
// values as they are then.  Two calls on two connections could reach the
// server in either order, and an older state arriving last would undo the
// newer one.
//
// The server keeps settings in ISO-8859-1.  A new value holding characters
// beyond it is sent only when the installed question says so, asked once
// for all such values of a save; a value the user did not want stored is
// left out (the server keeps what it had) and not asked about again.
#pragma once

#include "client/core/qvxtsettingsmanager.h"

#include <QList>
#include <QMap>
#include <QPair>

#include <functional>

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

    // Installed by the client's start-up (the user's question lives above
    // this library): called with the new values that ISO-8859-1 cannot hold,
    // one per line; true to store them anyway.  Without it they are stored.
    static void setLostCharactersQuestion(std::function<bool(const QString &texts)> ask);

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
    // A save call reported: a save asked for meanwhile goes out now.
    void saveEnded();
    // Drops the values the user chose not to store; asks about new ones.
    void askAboutLostCharacters(Entries &entries);

    QString m_sid;
    bool m_loaded = false;
    // A save call is under way; another was asked for meanwhile.
    bool m_saving = false;
    bool m_saveAgain = false;
    QMap<QString, bool> m_locationGroups;
    // Values saved before any load: full key -> value.
    QMap<QString, QString> m_pending;
    // Sent key -> the value asked about and whether it was to be stored.
    QMap<QString, QPair<QString, bool>> m_asked;
    bool m_asking = false;
};

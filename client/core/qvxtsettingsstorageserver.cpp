/*
 * Exchanges the values of its groups with the server through asynchronous SOAP calls. load()
 * forgets the old values and asks for new ones; the answer comes through soapResult() to
 * applyLoaded(), which fills the map and announces. Until the first answer save() only collects
 * into m_pending; after that it sends the full set, one call at a time, with m_saving and
 * m_saveAgain keeping the order. Location based groups travel under keys with localAddress()
 * attached, so each place can have its own values.
 */
#include "client/core/qvxtsettingsstorageserver.h"

#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsoapclient.h"

#include <QDebug>

#include <utility>

QvxtSettingsStorageServer::QvxtSettingsStorageServer(const QString &name) : QvxtSettingsStorage(name)
{
    // Loading sends a session id, so loadAll() passes over this storage and load() or reload() is
    // called separately.
    setAutoLoad(false);
}

QvxtSettingsStorageServer::~QvxtSettingsStorageServer() = default;

void QvxtSettingsStorageServer::setLocationBasedGroup(const QString &group, bool on)
{
    m_locationGroups.insert(group, on);
}

QUrl QvxtSettingsStorageServer::soapUrl() const
{
    return GlobalObjects::soapUrl();
}

QString QvxtSettingsStorageServer::currentSessionId() const
{
    return GlobalObjects::sessionId();
}

QString QvxtSettingsStorageServer::localAddress() const
{
    return GlobalObjects::getIP();
}

bool QvxtSettingsStorageServer::locationBased() const
{
    return manager() &&
           manager()->readNumEntry(QStringLiteral("server"), QStringLiteral("location_based"), 0) != 0;
}

void QvxtSettingsStorageServer::writeSettingEntries(XMLRPC_VALUE array, const Entries &entries)
{
    if (!array)
        return;
    if (XMLRPC_GetValueType(array) != xmlrpc_vector)
        XMLRPC_SetIsVector(array, xmlrpc_vector_array);
    for (const auto &entry : entries) {
        XMLRPC_VALUE item = xmlrpcAddMember(array, nullptr);
        xmlrpcSetQString(xmlrpcAddMember(item, "key"), entry.first);
        xmlrpcSetQString(xmlrpcAddMember(item, "value"), entry.second);
    }
}

QvxtSettingsStorageServer::Entries QvxtSettingsStorageServer::readSettingEntries(XMLRPC_VALUE array)
{
    Entries entries;
    if (!array || XMLRPC_GetValueType(array) != xmlrpc_vector)
        return entries;
    for (XMLRPC_VALUE item = XMLRPC_VectorRewind(array); item; item = XMLRPC_VectorNext(array)) {
        QString key, value;
        xmlrpcGetQString(xmlrpcMember(item, "key"), key);
        xmlrpcGetQString(xmlrpcMember(item, "value"), value);
        entries.append({key, value});
    }
    return entries;
}

namespace
{
// Shared by all storages of this class; while it is not set, entries go out unasked.
std::function<bool(const QString &)> g_lostCharactersQuestion;
} // namespace

void QvxtSettingsStorageServer::setLostCharactersQuestion(std::function<bool(const QString &texts)> ask)
{
    g_lostCharactersQuestion = std::move(ask);
}

// Holds back entries whose text Latin-1 cannot carry, unless the callback agrees. New ones are put
// to it in a single question, and the answer is kept in m_asked with key and text, so the same
// text is not asked about again but an edited one is. Refused texts are only taken out of what is
// sent; the settings map keeps them.
void QvxtSettingsStorageServer::askAboutLostCharacters(Entries &entries)
{
    if (!g_lostCharactersQuestion)
        return;
    const auto unasked = [this](const QPair<QString, QString> &entry) {
        // toLatin1() replaces what it cannot hold, so the round trip shows a loss: "Kraków" comes
        // back equal, "Łódź" does not.
        if (QString::fromLatin1(entry.second.toLatin1()) == entry.second)
            return false;
        const auto asked = m_asked.constFind(entry.first);
        return asked == m_asked.constEnd() || asked->first != entry.second;
    };
    QStringList asking;
    for (const auto &entry : std::as_const(entries))
        if (unasked(entry))
            asking << entry.second;
    if (!asking.isEmpty() && m_asking) {
        // A save while the question is open: the open one decides.
        entries.removeIf(unasked);
    } else if (!asking.isEmpty()) {
        m_asking = true;
        const bool store = g_lostCharactersQuestion(asking.join(u'\n'));
        m_asking = false;
        for (const auto &entry : std::as_const(entries))
            if (unasked(entry))
                m_asked.insert(entry.first, {entry.second, store});
    }
    entries.removeIf([this](const QPair<QString, QString> &entry) {
        const auto asked = m_asked.constFind(entry.first);
        return asked != m_asked.constEnd() && asked->first == entry.second && !asked->second;
    });
}

bool QvxtSettingsStorageServer::save()
{
    QvxtSettingsManager *m = manager();
    if (!m)
        return false;
    if (!m_loaded) {
        // No session yet: keep what would be sent for after the first load.
        const QMap<QString, QString> &values = m->values();
        // A repeated save before the load overwrites by key, so the latest value wins.
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            if (m->groupBelongsTo(it.key(), this))
                m_pending.insert(it.key(), it.value());
        qCDebug(lcClient).noquote() << QStringLiteral(
            "QvxtSettingsStorageServer: save kept until the first load");
        return true;
    }
    if (m_saving) {
        // Three saves during one call lead to a single further call, which reads the values as
        // they are by then.
        m_saveAgain = true;
        return true;
    }
    m_saving = true;
    auto *client = new QvxtSoapClient(soapUrl(), QStringLiteral("devezerSaveSettings"), this);
    // The id remembered by load(), not the current one, so values go back under the session they
    // were loaded for.
    xmlrpcSetQString(client->param("sid"), m_sid);
    xmlrpcSetQString(client->param("token"), GlobalObjects::clientToken());
    xmlrpcSetQString(client->param("app"), QStringLiteral("jxclient"));
    const QString address = localAddress();
    const bool located = locationBased();
    qCDebug(lcClient).noquote()
        << QStringLiteral("QvxtSettingsStorageServer::save (location_bases = %1)").arg(located ? 1 : 0);
    Entries entries;
    const QMap<QString, QString> &values = m->values();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (!m->groupBelongsTo(it.key(), this))
            continue;
        QString group, name;
        QvxtSettingsManager::splitKey(it.key(), group, name);
        // With address A a location based "view:width" is sent as "view:width@A"; with the switch
        // off, or for another group, the key stays plain.
        const bool perPlace = located && m_locationGroups.value(group, false);
        entries.append({perPlace ? it.key() + u'@' + address : it.key(), it.value()});
    }
    askAboutLostCharacters(entries);
    writeSettingEntries(client->param("settings"), entries);
    qCDebug(lcClient).noquote() << QStringLiteral("QvxtSettingsStorageServer: save");
    client->call();
    return true;
}

bool QvxtSettingsStorageServer::load()
{
    QvxtSettingsManager *m = manager();
    if (!m)
        return false;
    auto *client = new QvxtSoapClient(soapUrl(), QStringLiteral("devezerLoadSettings"), this);
    m_sid = currentSessionId();
    xmlrpcSetQString(client->param("sid"), m_sid);
    xmlrpcSetQString(client->param("app"), QStringLiteral("jxclient"));
    // Keys the answer does not contain must not survive from an earlier load; until it arrives,
    // reads of the cleared keys yield their callers' defaults.
    m->clearStorageValues(this);
    qCDebug(lcClient).noquote() << QStringLiteral("QvxtSettingsStorageServer: load");
    client->call();
    return true;
}

void QvxtSettingsStorageServer::reload()
{
    load();
}

void QvxtSettingsStorageServer::soapFault(QvxtSoapClient *client)
{
    qCDebug(lcClient).noquote() << QStringLiteral("QvxtSettingsStorageServer: %1 failed: %2")
                                       .arg(client->methodName(), client->errorText());
    // A failed save must end too, or m_saving would stay set and later saves would only wait. A
    // failed first load leaves m_loaded off, so saves go on collecting.
    if (client->methodName() == QStringLiteral("devezerSaveSettings"))
        saveEnded();
}

void QvxtSettingsStorageServer::soapResult(QvxtSoapClient *client)
{
    if (client->methodName() == QStringLiteral("devezerSaveSettings"))
        saveEnded();
    if (client->methodName() != QStringLiteral("devezerLoadSettings"))
        return;
    applyLoaded(client->resultData());
}

void QvxtSettingsStorageServer::saveEnded()
{
    // Reset before save(), which would otherwise only note another wait and send nothing.
    m_saving = false;
    // Sent from the ended call's report, before that call is deleted: a
    // client waiting for its last saves never sees none in flight between.
    if (std::exchange(m_saveAgain, false))
        save();
}

void QvxtSettingsStorageServer::applyLoaded(XMLRPC_VALUE data)
{
    QvxtSettingsManager *m = manager();
    if (!m)
        return;
    const Entries entries = readSettingEntries(data);
    const bool located = locationBased();
    qCDebug(lcClient).noquote()
        << QStringLiteral("QvxtSettingsStorageServer::load (location_bases = %1)").arg(located ? 1 : 0);
    QStringList taken;
    if (!entries.isEmpty()) {
        const QString address = localAddress();
        m->beginUpdate();
        for (const auto &[key, value] : entries) {
            if (!m->groupBelongsTo(key, this)) {
                qCDebug(lcClient).noquote() << QStringLiteral("!! %1 = %2").arg(key, value);
                continue;
            }
            qCDebug(lcClient).noquote() << QStringLiteral("kk %1").arg(key);
            QString group, name;
            QvxtSettingsManager::splitKey(key, group, name);
            QString target = key;
            // With address A, "view:width@A" = 300 is stored as "view:width" and noted in taken,
            // so a plain "view:width" = 200 is skipped if it comes later and overwritten if it
            // came earlier. Entries for other addresses are dropped.
            if (name.contains(u'@') && located) {
                const QStringList parts = name.split(u'@', Qt::SkipEmptyParts);
                if (parts.size() < 2 || parts[1] != address || parts[0].isEmpty())
                    continue;
                target = QvxtSettingsManager::composeKey(group, parts[0]);
                taken.append(target);
            } else if (taken.contains(key)) {
                continue;
            }
            m->values().insert(target, value);
            m->markGroupChanged(group);
            qCDebug(lcClient).noquote() << QStringLiteral(">> %1 = %2").arg(target, value);
        }
        // Not saved, as the values just came from the server, and not announced, as the pending
        // ones must be merged first; the groups stay listed.
        m->endUpdate(true, true);
    }
    // Set before save() below, which would otherwise put the values back into m_pending; an empty
    // answer counts as loaded too.
    m_loaded = true;
    const bool resend = !m_pending.isEmpty();
    // What was set before the first load is newer than what the server had.
    for (auto it = m_pending.constBegin(); it != m_pending.constEnd(); ++it)
        m->values().insert(it.key(), it.value());
    m_pending.clear();
    // load() cleared these groups, so those the server sent nothing for are announced as well and
    // receivers can fall back to defaults.
    m->markGroupsChanged(m->groupsOf(this));
    m->emitChanged();
    if (resend)
        save();
}

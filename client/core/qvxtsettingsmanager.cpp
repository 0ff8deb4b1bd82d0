/*
 * Holds the values in one sorted map and funnels the typed writers into writeEntry(), which wraps
 * each write in a batch. Changed group names gather in m_changed; when the batch depth returns to
 * zero, endUpdate() first lets saveAll() pick the storages by that list and then lets
 * emitChanged() announce and empty it. On loading, the storages fill values() directly and mark
 * the groups themselves.
 */
#include "client/core/qvxtsettingsmanager.h"

#include "client/core/clientlog.h"
#include "client/core/qvxtbase64.h"

#include <QDebug>

QvxtSettingsStorage::QvxtSettingsStorage(const QString &name) : m_name(name) {}

QvxtSettingsStorage::~QvxtSettingsStorage() = default;

QvxtSettingsManager::QvxtSettingsManager(bool autoSave) : m_autoSave(autoSave) {}

QvxtSettingsManager::~QvxtSettingsManager()
{
    if (m_autoSave)
        saveAll();
    qDeleteAll(m_storages);
}

void QvxtSettingsManager::splitKey(const QString &fullKey, QString &group, QString &key)
{
    // "view:size:x" gives the group "view" and the key "size"; further parts are dropped, and an
    // output without a part keeps what the caller had put in it.
    const QStringList parts = fullKey.split(u':', Qt::SkipEmptyParts);
    if (parts.size() > 0)
        group = parts[0];
    if (parts.size() > 1)
        key = parts[1];
}

QString QvxtSettingsManager::groupOf(const QString &fullKey)
{
    QString group, key;
    splitKey(fullKey, group, key);
    return group;
}

QString QvxtSettingsManager::readEntry(const QString &group, const QString &key, const QString &def,
                                       bool *found) const
{
    auto it = m_values.constFind(composeKey(group, key));
    if (found)
        *found = it != m_values.constEnd();
    return it != m_values.constEnd() ? *it : def;
}

int QvxtSettingsManager::readNumEntry(const QString &group, const QString &key, int def, bool *found) const
{
    bool present = false;
    QString text = readEntry(group, key, QString(), &present);
    if (found)
        *found = present;
    if (!present)
        return def;
    bool ok = false;
    int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

QStringList QvxtSettingsManager::readListEntry(const QString &group, const QString &key,
                                               const QStringList &def, bool *found) const
{
    bool present = false;
    QString text = readEntry(group, key, QString(), &present);
    if (found)
        *found = present;
    // "a||b" gives three entries, the middle one empty; a present but empty text gives a list of
    // one empty entry.
    return present ? text.split(u'|') : def;
}

QByteArray QvxtSettingsManager::readBinaryEntry(const QString &group, const QString &key, bool *found) const
{
    bool present = false;
    QString text = readEntry(group, key, QString(), &present);
    if (found)
        *found = present;
    return present ? QvxtBase64::decode(text) : QByteArray();
}

void QvxtSettingsManager::writeEntry(const QString &group, const QString &key, const QString &value)
{
    const QString full = composeKey(group, key);
    // With no outer batch open, the write is a batch of its own and is saved and announced at
    // once; inside one it only raises and lowers the depth.
    beginUpdate();
    auto it = m_values.find(full);
    if (it == m_values.end())
        it = m_values.insert(full, QString(""));
    if (*it != value && (!it->isEmpty() || !value.isEmpty())) {
        *it = value;
        markGroupChanged(group);
    }
    endUpdate(false, false);
}

void QvxtSettingsManager::writeNumEntry(const QString &group, const QString &key, int value)
{
    writeEntry(group, key, QString::number(value));
}

void QvxtSettingsManager::writeListEntry(const QString &group, const QString &key, const QStringList &value)
{
    writeEntry(group, key, value.join(u'|'));
}

void QvxtSettingsManager::writeBinaryEntry(const QString &group, const QString &key, const QByteArray &value)
{
    writeEntry(group, key, QvxtBase64::encode(value));
}

void QvxtSettingsManager::setDefault(const QString &group, const QString &key, const char *value)
{
    writeEntry(group, key, QString::fromUtf8(value));
}

void QvxtSettingsManager::beginUpdate()
{
    ++m_depth;
}

void QvxtSettingsManager::endUpdate(bool noSave, bool noNotify)
{
    // A begin, two writes and an end take the depth through 1, 2, 1, 2, 1, 0, so only the last
    // step saves and announces. An end without a begin leaves the depth at zero and counts as an
    // outermost one.
    if (m_depth > 0)
        --m_depth;
    if (m_depth != 0)
        return;
    // Saving must come before announcing, because saveAll() reads the list that emitChanged()
    // empties.
    if (m_autoSave && !noSave)
        saveAll();
    if (!noNotify)
        emitChanged();
}

void QvxtSettingsManager::markGroupChanged(const QString &group)
{
    if (!m_changed.contains(group))
        m_changed.append(group);
}

void QvxtSettingsManager::markGroupsChanged(const QStringList &groups)
{
    for (const QString &group : groups)
        markGroupChanged(group);
}

void QvxtSettingsManager::emitChanged()
{
    // A receiver that writes a setting gets here again through endUpdate(); returning leaves its
    // group to the loop already running.
    if (m_announcing || m_changed.isEmpty())
        return;
    m_announcing = true;
    qCDebug(lcClient).noquote()
        << QStringLiteral("settingsChanged: %1").arg(m_changed.join(QStringLiteral(", ")));
    emit settingsChanged(QStringList(m_changed));
    // Receivers may write settings: groups they change are appended and
    // announced in this same pass, one by one.
    for (qsizetype i = 0; i < m_changed.size(); ++i) {
        // A copy, because a receiver may append to the list and so move its elements while the
        // signal still holds the reference.
        const QString group = m_changed[i];
        emit settingsChanged(group);
    }
    m_changed.clear();
    m_announcing = false;
}

void QvxtSettingsManager::notifyAllGroups()
{
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it) {
        const QString group = groupOf(it.key());
        if (!group.isEmpty())
            markGroupChanged(group);
    }
    emitChanged();
}

void QvxtSettingsManager::registerStorage(const QString &name, QvxtSettingsStorage *storage)
{
    storage->setManager(this);
    // Registering the same object again must not delete it, hence the comparison.
    if (QvxtSettingsStorage *old = m_storages.value(name); old && old != storage)
        delete old;
    m_storages.insert(name, storage);
}

void QvxtSettingsManager::mapGroup(const QString &group, const QString &storageName)
{
    m_groupMap.insert(group, storageName);
}

bool QvxtSettingsManager::groupBelongsTo(const QString &fullKey, const QvxtSettingsStorage *storage) const
{
    auto it = m_groupMap.constFind(groupOf(fullKey));
    return it != m_groupMap.constEnd() && storage && m_storages.value(*it) == storage;
}

QStringList QvxtSettingsManager::groupsOf(const QvxtSettingsStorage *storage) const
{
    QStringList groups;
    for (auto it = m_groupMap.constBegin(); it != m_groupMap.constEnd(); ++it)
        if (storage && m_storages.value(it.value()) == storage)
            groups.append(it.key());
    return groups;
}

void QvxtSettingsManager::clearStorageValues(const QvxtSettingsStorage *storage)
{
    // erase() returns the next position, so the loop steps on only when nothing was removed. The
    // groups are not marked as changed; that is left to the caller.
    for (auto it = m_values.begin(); it != m_values.end();) {
        if (groupBelongsTo(it.key(), storage))
            it = m_values.erase(it);
        else
            ++it;
    }
}

void QvxtSettingsManager::loadAll()
{
    m_values.clear();
    beginUpdate();
    for (QvxtSettingsStorage *storage : std::as_const(m_storages))
        if (storage->autoLoad())
            storage->load();
    // Nothing is saved, since the values were just read from the storages; the groups they marked
    // are announced together.
    endUpdate(true, false);
}

void QvxtSettingsManager::saveAll()
{
    if (m_savingDisabled)
        return;
    for (auto it = m_storages.constBegin(); it != m_storages.constEnd(); ++it) {
        bool owns = false;
        // A storage is saved whole as soon as one of its groups is listed; the others are left
        // alone. The list itself is only read here.
        for (const QString &group : std::as_const(m_changed))
            if (m_groupMap.value(group, QString()) == it.key() && m_groupMap.contains(group))
                owns = true;
        if (owns)
            it.value()->save();
    }
}

#include "client/core/qvxtsettingsmanager.h"

QvxtSettingsManager::QvxtSettingsManager(bool autoSave) : m_autoSave(autoSave) {}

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

void QvxtSettingsManager::writeEntry(const QString &group, const QString &key, const QString &value)
{
    QString full = composeKey(group, key);
    auto it = m_values.find(full);
    QString old = it != m_values.end() ? *it : QString();
    if (it != m_values.end() && old == value)
        return;
    if (old.isEmpty() && value.isEmpty() && it != m_values.end())
        return;
    m_values.insert(full, value);
}

void QvxtSettingsManager::writeNumEntry(const QString &group, const QString &key, int value)
{
    writeEntry(group, key, QString::number(value));
}

void QvxtSettingsManager::setDefault(const QString &group, const QString &key, const char *value)
{
    writeEntry(group, key, QString::fromUtf8(value));
}

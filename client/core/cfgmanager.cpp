#include "client/core/cfgmanager.h"

CfgManager::CfgManager() : QObject(nullptr) {}

std::optional<QString> CfgManager::namedValue(const QString &name) const
{
    auto it = m_named.constFind(name);
    if (it == m_named.constEnd())
        return std::nullopt;
    return *it;
}

void CfgManager::setNamedValue(const QString &name, const QString &value)
{
    m_named.insert(name, value);
}

bool CfgManager::ctiAllowed(int) const
{
    // Restrictions come from the port tables of a finished transfer; without
    // one nothing is restricted.
    return !m_remoteDialRestricted;
}

#include "client/core/cfgmanager.h"

#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/jxsock_cfg.h"

#include <QDebug>

namespace
{

// A decimal number in [low, high]; anything else (empty text, letters,
// a value out of range) counts as absent.
std::optional<int> decimal(const std::optional<QString> &text, int low, int high)
{
    if (!text || text->isEmpty() || text->size() > 9)
        return std::nullopt;
    for (QChar c : *text)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    const int n = text->toInt();
    if (n < low || n > high)
        return std::nullopt;
    return n;
}

// Set and non-zero; a text that is not a number counts as 0.
bool flag(const std::optional<QString> &text)
{
    return text && text->toInt() != 0;
}

} // namespace

CfgManager::CfgManager() : QObject(nullptr), m_reader(std::make_unique<jxsock_cfg>(QStringLiteral("local")))
{
    connect(m_reader.get(), &jxsock_cfg::finished, this, &CfgManager::finished);
    connect(m_reader.get(), &jxsock_cfg::progress, this, &CfgManager::progress);
}

CfgManager::~CfgManager() = default;

std::optional<QString> CfgManager::element(int group, int subgroup, int index) const
{
    return m_reader->value(group, subgroup, index);
}

std::optional<QString> CfgManager::namedValue(const QString &name) const
{
    return m_reader->namedValue(name);
}

void CfgManager::updateCfg()
{
    qCDebug(lcClient) << "cfg_manger: updateCfg";
    jxsock_cfg &r = *m_reader;
    r.clear();
    r.connect_to_jxsock(GlobalObjects::serverHost(), GlobalObjects::serverPort(), QStringLiteral("cfg"),
                        GlobalObjects::serverUser(), GlobalObjects::serverPassword());
    r.queueFeature(QStringLiteral("fnp"));
    r.queueFeature(QStringLiteral("rem_dial"));
    for (int i = 0; i < kLines; ++i) {
        r.queueGet(5, 3, i, 0);
        r.queueGet(5, 2, i, 0);
    }
    r.queueGet(12, 5, 0, 0);
    r.queueGet(0, 1, 0, 0);
    r.queueGet(0, 0, 0, 1);
    for (int i = 0; i < kPorts; ++i)
        r.queueGet(10, 0, i, 1);
    for (int i = 0; i < kSubscribers; ++i) {
        r.queueGet(15, 0, i, 0);
        r.queueGet(15, 1, i, 0);
    }
    for (int i = 0; i < kPorts; ++i)
        r.queueGet(10, 11, i, 1);
    r.queueEnd();
    qCDebug(lcClient) << "cfg_manager: starting transfer";
    m_loaded = false;
    emit requestStarted();
}

void CfgManager::finished()
{
    qCDebug(lcClient) << "cfg_manager: finished transfer";
    const bool flexible = flag(namedValue(QStringLiteral("fnp")));
    m_remoteDialRestricted = flag(namedValue(QStringLiteral("rem_dial")));
    lineAccessPrefix = element(12, 5, 0).value_or(QString());

    m_extensionIndex.clear();
    for (int i = 0; i < kSubscribers; ++i) {
        // An unused subscriber's empty number counts as absent, not as 0.
        if (std::optional<int> number = decimal(element(15, 1, i), 0, 999999999))
            m_extensionIndex.insert(*number, i);
        else if (!flexible && i > 10)
            m_extensionIndex.insert(i, i);
    }
    m_portOfSubscriber.clear();
    for (int i = 0; i < kPorts; ++i)
        if (std::optional<int> s = decimal(element(10, 0, i), 0, kSubscribers - 1))
            m_portOfSubscriber.insert(*s, i);
    m_lineNames.clear();
    for (int i = 0; i < kLines; ++i) {
        std::optional<QString> name = element(5, 2, i);
        std::optional<QString> number = element(5, 3, i);
        if (!name || !number)
            continue;
        // Shown like contact names: the PBX's line names may hold tags too.
        const QString shown = withoutTags(*name);
        m_lineNames.insert(*number, shown.isEmpty() ? *number : shown);
    }
    m_loaded = true;
    emit requestFinished();
}

std::optional<int> CfgManager::subscriberOf(int extension) const
{
    auto it = m_extensionIndex.constFind(extension);
    if (it == m_extensionIndex.constEnd())
        return std::nullopt;
    return *it;
}

bool CfgManager::ctiAllowed(int extension) const
{
    if (!m_remoteDialRestricted)
        return true;
    // An extension that is no subscriber gets no permission of its own.
    std::optional<int> s = subscriberOf(extension);
    if (!s)
        return false;
    auto port = m_portOfSubscriber.constFind(*s);
    if (port == m_portOfSubscriber.constEnd())
        return false;
    // A port flag the configuration does not hold (a PBX without it, or one
    // not read) restricts nothing; only a flag that is there and 0 does.
    const std::optional<QString> portFlag = element(10, 11, *port);
    return !portFlag || flag(portFlag);
}

QString CfgManager::lineLabel(const QString &number) const
{
    auto exact = m_lineNames.constFind(number);
    if (exact != m_lineNames.constEnd())
        return *exact;
    for (auto it = m_lineNames.constBegin(); it != m_lineNames.constEnd(); ++it)
        if (!it.key().isEmpty() && number.startsWith(it.key()))
            return it.value() + u'-' + number.mid(it.key().size());
    return number;
}

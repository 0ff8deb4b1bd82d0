#include "client/contacts/whoismanager.h"

#include <QTimer>

namespace
{

QList<WhoIsFactory *> &factoryList()
{
    static QList<WhoIsFactory *> list;
    return list;
}

} // namespace

QString WhoIsSearchCondList::toString() const
{
    QStringList pairs;
    for (auto it = constBegin(); it != constEnd(); ++it)
        pairs << it.key() + u'=' + it.value();
    return pairs.join(u'|');
}

WhoIsRequest::WhoIsRequest(int id, const WhoIsSearchCondList &conditions, const QStringList &sources,
                           const QString &token, int mode)
    : m_id(id), m_conditions(conditions), m_sources(sources), m_token(token), m_mode(mode)
{
}

void WhoIsRequest::start()
{
    for (WhoIsFactory *factory : factoryList()) {
        if (!m_sources.isEmpty() && !m_sources.contains(factory->name()))
            continue;
        m_results += factory->find(m_conditions);
        if (m_mode == 0 && !m_results.isEmpty())
            break;
    }
    emit resultsAvailable(this);
    deleteLater();
}

WhoIsManager::WhoIsManager() = default;

WhoIsManager::~WhoIsManager()
{
    for (const QPointer<WhoIsRequest> &r : m_running)
        delete r.data();
}

void WhoIsManager::registerFactory(WhoIsFactory *factory)
{
    factoryList().append(factory);
}

void WhoIsManager::clearFactories()
{
    qDeleteAll(factoryList());
    factoryList().clear();
}

const QList<WhoIsFactory *> &WhoIsManager::factories()
{
    return factoryList();
}

int WhoIsManager::lookup(QObject *receiver, const WhoIsSearchCondList &conditions, const QStringList &sources,
                         const QString &token, int mode)
{
    auto *request = new WhoIsRequest(m_nextId++, conditions, sources, token, mode);
    request->setParent(this);
    QObject::connect(request, SIGNAL(resultsAvailable(WhoIsRequest *)), receiver,
                     SLOT(whoIsResult(WhoIsRequest *)));
    m_running.removeAll(nullptr);
    m_running.append(request);
    QTimer::singleShot(0, request, &WhoIsRequest::start);
    return request->id();
}

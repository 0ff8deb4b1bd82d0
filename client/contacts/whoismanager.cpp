/*
 * Runs caller lookups over the registered sources. lookup() queues execute(), which starts the
 * first matching source or, in mode 1, all of them; startSource makes the back end and queues
 * doLookup, which arms the answer timer and calls search(). The result signal and the timer both
 * end in answer(), which keeps that one answer's contacts and then reports, counts, or lets
 * nextSource carry the walk on. m_done releases the request for deletion by cleanUp().
 */
#include "client/contacts/whoismanager.h"

#include <QTimer>

namespace
{

QList<WhoIsFactory *> &factoryList()
{
    // Built on the first call, so registration does not depend on the order of static
    // initialisation.
    static QList<WhoIsFactory *> list;
    return list;
}

// The first request gets id 0, so 0 cannot stand for "no request".
int g_nextRequestId = 0;
int g_answerBoundMs = 30000;

} // namespace

QString WhoIsSearchCondList::toString() const
{
    QString text;
    for (auto it = constBegin(); it != constEnd(); ++it) {
        if (!text.isEmpty())
            text += u'|';
        text += it.key() + u'=' + it.value();
    }
    return text;
}

WhoIsRequest::WhoIsRequest(const WhoIsSearchCondList &conditions, const QStringList &sources,
                           const QString &token, int mode)
    : m_mode(mode), m_conditions(conditions), m_sources(sources), m_token(token), m_id(g_nextRequestId++)
{
}

WhoIsRequest::~WhoIsRequest() = default;

// Back ends already being asked keep their old bound, as doLookup reads the value when it starts
// the timer.
void WhoIsRequest::setAnswerBound(int ms)
{
    g_answerBoundMs = ms;
}

int WhoIsRequest::answerBound()
{
    return g_answerBoundMs;
}

void WhoIsRequest::execute()
{
    if (m_mode == 1) {
        for (WhoIsFactory *f : WhoIsManager::factories())
            startSource(f);
    } else {
        nextSource();
    }
    // No source to ask: the receiver still hears that the lookup is over.
    if (m_backends.empty()) {
        m_done = true;
        m_results.clear();
        emit resultsAvailable(this);
    }
}

void WhoIsRequest::nextSource()
{
    const QList<WhoIsFactory *> &list = WhoIsManager::factories();
    while (m_walker < list.size()) {
        WhoIsFactory *f = list[m_walker++];
        if (m_sources.isEmpty() || m_sources.contains(f->key)) {
            startSource(f);
            return;
        }
    }
    m_done = true;
}

void WhoIsRequest::startSource(WhoIsFactory *factory)
{
    Backend b;
    b.whoIs.reset(factory->create());
    if (!b.whoIs)
        return;
    WhoIs *whoIs = b.whoIs.get();
    connect(whoIs, &WhoIs::result, this, &WhoIsRequest::gotResult);
    b.bound = new QTimer(this);
    b.bound->setSingleShot(true);
    // The timer remembers the WhoIs address and looks the Backend up again, because entries move
    // when m_backends grows.
    connect(b.bound, &QTimer::timeout, this, [this, whoIs] {
        if (Backend *silent = backendOf(whoIs); silent && !silent->answered) {
            ContactObjectArray none;
            answer(*silent, none);
        }
    });
    m_backends.push_back(std::move(b));
    QTimer::singleShot(0, this, &WhoIsRequest::doLookup);
}

WhoIsRequest::Backend *WhoIsRequest::backendOf(QObject *whoIs)
{
    for (Backend &b : m_backends)
        if (b.whoIs.get() == whoIs)
            return &b;
    return nullptr;
}

void WhoIsRequest::doLookup()
{
    // One back end per start; each is asked exactly once, in start order.
    for (Backend &b : m_backends) {
        if (b.searched)
            continue;
        // Marked and timed before search(), which may answer before it returns. That answer can
        // start the next source and grow m_backends, so neither b nor the loop may be used
        // afterwards.
        b.searched = true;
        b.bound->start(g_answerBoundMs);
        b.whoIs->search(m_conditions);
        return;
    }
}

void WhoIsRequest::gotResult(ContactObjectArray &contacts)
{
    Backend *b = backendOf(sender());
    if (!b || b->answered)
        return; // a second or too late answer
    answer(*b, contacts);
}

// m_results holds this answer only, m_total the sum: in mode 1, answers of 0, 2 and 3 contacts
// give totals of 0, 2 and 5, and isFirstHit() is true just for the second report. backend may
// dangle once nextSource() has grown m_backends, so it is settled first.
void WhoIsRequest::answer(Backend &backend, ContactObjectArray &contacts)
{
    backend.answered = true;
    backend.bound->stop();
    m_results = contacts;
    if (!m_anyHit && !contacts.isEmpty()) {
        m_firstHit = true;
        m_anyHit = true;
    } else {
        m_firstHit = false;
    }
    m_total += int(contacts.size());

    if (m_mode == 1) {
        countAnswer();
        return;
    }
    if (!contacts.isEmpty()) {
        if (m_mode == 0) {
            m_done = true;
            emit resultsAvailable(this);
            return;
        }
        emit resultsAvailable(this);
        nextSource();
        return;
    }
    // A miss stays silent while another source is left; the one that ends the walk sends the final
    // empty report.
    nextSource();
    if (m_done)
        emit resultsAvailable(this);
}

void WhoIsRequest::countAnswer()
{
    ++m_answered;
    // The size is final here, since execute() starts all sources before the first queued doLookup
    // can run. With three sources the third answer sets m_done.
    if (m_answered == int(m_backends.size()))
        m_done = true;
    emit resultsAvailable(this);
}

WhoIsManager::WhoIsManager() : m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &WhoIsManager::cleanUp);
    m_timer->start(kCleanUpMs);
}

WhoIsManager::~WhoIsManager()
{
    qDeleteAll(m_requests);
    m_requests.clear();
    clearFactories();
}

void WhoIsManager::registerFactory(WhoIsFactory *factory)
{
    factoryList().append(factory);
}

const QList<WhoIsFactory *> &WhoIsManager::factories()
{
    return factoryList();
}

void WhoIsManager::clearFactories()
{
    qDeleteAll(factoryList());
    factoryList().clear();
}

WhoIsFactory *WhoIsManager::factory(const QString &key)
{
    for (WhoIsFactory *f : factoryList())
        if (f->key == key)
            return f;
    return nullptr;
}

bool WhoIsManager::hasFieldSearchSource()
{
    for (WhoIsFactory *f : factoryList())
        if ((f->capabilities() & WhoIsFactory::FieldSearch) && f->isEnabled())
            return true;
    return false;
}

int WhoIsManager::lookup(QObject *receiver, const WhoIsSearchCondList &conditions, const QStringList &sources,
                         const QString &token, int mode)
{
    auto *request = new WhoIsRequest(conditions, sources, token, mode);
    // Connected by name, since the receiver is known only as a QObject; with a null receiver the
    // lookup still runs.
    if (receiver)
        connect(request, SIGNAL(resultsAvailable(WhoIsRequest *)), receiver,
                SLOT(whoIsResult(WhoIsRequest *)));
    m_requests.append(request);
    QTimer::singleShot(0, request, &WhoIsRequest::execute);
    return request->id();
}

void WhoIsManager::cleanUp()
{
    for (auto it = m_requests.begin(); it != m_requests.end();) {
        if ((*it)->isDone()) {
            delete *it;
            it = m_requests.erase(it);
        } else {
            ++it;
        }
    }
}

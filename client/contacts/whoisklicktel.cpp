/*
 * Looks up callers at a klickTel server over one TCP connection shared by the lookup objects.
 * WhoIsKlickTel::search() sorts out what cannot be asked and hands the rest to the session, which
 * holds one query in flight and at most one waiting. Replies are read line by line and move a
 * state machine from the greeting through select and fetch back to idle, where the next query
 * starts. A single timer guards connecting and answering. When the connection fails or is reset,
 * the pending queries end with an empty result. The factory creates and deletes the session.
 */
#include "client/contacts/whoisklicktel.h"

#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/jxsock_session.h"
#include "client/core/my_connect.h"
#include "client/core/qvxterrorlog.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/scaledpixmap.h"
#include "client/core/settingsdefaults.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDebug>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace
{

const QString kGroup = QStringLiteral("klicktel");
int g_answerBound = 15000;
// Ids count up from 0, so a negative id in m_current can stand for "no query in flight".
int g_queryId = 0;
// Created by the first factory and null again once a factory is destroyed, so users check it
// first.
KlickTelSession *g_session = nullptr;

int readNum(const char *key)
{
    return settingNum(GlobalObjects::settingsManager, "klicktel", key);
}

QString readText(const char *key)
{
    return settingText(GlobalObjects::settingsManager, "klicktel", key);
}

QString normalised(const QString &number)
{
    return GlobalObjects::dialableNumber(GlobalObjects::canonicalNumber(number));
}

} // namespace

// The number is normalised once here, so the later tests for length and mobile prefix see one
// form. A null number stays null and keeps counting as not given.
KlickTelQuery::KlickTelQuery(WhoIs *backend_, const WhoIsSearchCondList &conditions_)
    : backend(backend_), conditions(conditions_), id(g_queryId++)
{
    const QString number = conditions.value(QStringLiteral("number"));
    if (!number.isNull())
        conditions.insert(QStringLiteral("number"), normalised(number));
}

// Given means not null: search() blanks out a number by storing a null string under its key, and
// that must not count as a condition.
bool KlickTelQuery::has(const QString &key) const
{
    return !conditions.value(key).isNull();
}

// Skips null values for the same reason as has(). A result of 1 together with a number means that
// the number is the sole condition, on which the exact and the shortened search depend.
int KlickTelQuery::count() const
{
    int n = 0;
    for (auto it = conditions.constBegin(); it != conditions.constEnd(); ++it)
        n += it.value().isNull() ? 0 : 1;
    return n;
}

// In milliseconds. A timer already running keeps its old bound; the new one applies from its next
// start.
void KlickTelSession::setAnswerBound(int ms)
{
    g_answerBound = ms;
}

int KlickTelSession::answerBound()
{
    return g_answerBound;
}

KlickTelSession::KlickTelSession() : m_connector(new my_connect(this))
{
    if (GlobalObjects::settingsManager)
        connect(GlobalObjects::settingsManager,
                qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged), this,
                &KlickTelSession::settingsChanged);
    connect(m_connector, &my_connect::connected, this, &KlickTelSession::connectorConnected);
    connect(m_connector, &my_connect::error, this, &KlickTelSession::socketError);
    connect(&m_socket, &QTcpSocket::readyRead, this, &KlickTelSession::socketDataAvailable);
    connect(&m_socket, &QTcpSocket::disconnected, this, &KlickTelSession::socketClosed);
    connect(&m_socket, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError code) { socketError(int(code)); });
    m_answerTimer.setSingleShot(true);
    connect(&m_answerTimer, &QTimer::timeout, this, &KlickTelSession::answerOverdue);
}

KlickTelSession::~KlickTelSession()
{
    m_closing = true;
    // Cut before abort(), which would otherwise signal the close to a session that is being
    // destroyed.
    m_socket.disconnect(this);
    m_socket.abort();
}

// The protocol is made of lines, so a line break inside a value would start a line of its own:
// "Miller\n." would end the request after the name.
QString KlickTelSession::cleanValue(const QString &value)
{
    QString out = value;
    out.remove(u'\r');
    out.remove(u'\n');
    out.remove(QChar(0));
    return out;
}

// The backend may have been deleted while its query was under way; the guarded pointer is then
// null and the contacts are dropped.
void KlickTelSession::deliver(const QPointer<WhoIs> &backend, ContactObjectArray &contacts)
{
    if (auto *klickTel = qobject_cast<WhoIsKlickTel *>(backend.data()))
        klickTel->deliver(contacts);
    else if (backend)
        emit backend->result(contacts);
}

void KlickTelSession::query(WhoIs *backend, const WhoIsSearchCondList &conditions)
{
    // At most one query waits: the one it replaces ends empty.
    const QList<KlickTelQuery> dropped = std::exchange(m_waiting, {});
    m_waiting.append(KlickTelQuery(backend, conditions));
    qCDebug(lcClient).noquote() << QStringLiteral("KlickTel: query %1 %2")
                                       .arg(m_waiting.last().id)
                                       .arg(m_waiting.last().conditions.toString());
    for (const KlickTelQuery &q : dropped) {
        ContactObjectArray none;
        deliver(q.backend, none);
    }
    // A timer already running belongs to the query in flight or to the connection attempt, and a
    // new query must not extend it.
    if (!m_answerTimer.isActive())
        m_answerTimer.start(g_answerBound);
    // While a connection exists or is being made, startNext() either sends at once or leaves the
    // query queued; the end of the greeting or done() then picks it up. Otherwise a connection has
    // to be opened first.
    if (m_ready || m_connecting || m_state == Greeting)
        startNext();
    else
        connectToServer();
}

void KlickTelSession::abort(WhoIs *backend)
{
    qCDebug(lcClient) << "KlickTel: abort";
    // Runs backwards so that removing an entry does not shift the ones still to be looked at.
    // Removed queries get no result, as their receiver is the one giving up.
    for (qsizetype i = m_waiting.size() - 1; i >= 0; --i)
        if (m_waiting[i].backend == backend) {
            qCDebug(lcClient).noquote() << QStringLiteral("KlickTel: abort %1").arg(m_waiting[i].id);
            m_waiting.removeAt(i);
        }
    // The query in flight runs to its end, so its answer is not taken for
    // the next one's; nobody receives it.
    if (m_current.backend == backend)
        m_current.backend = nullptr;
}

void KlickTelSession::connectToServer()
{
    // The source may have been switched off since the query was queued; its receiver still gets an
    // empty result.
    if (readNum("enable") == 0) {
        dropAll();
        return;
    }
    const QString host = readText("host");
    const int port = readNum("port");
    qCDebug(lcClient).noquote() << QStringLiteral("KlickTel: Connecting to %1:%2...").arg(host).arg(port);
    resetSocket();
    m_state = Unconnected;
    // Set after resetSocket(), which clears it. It keeps further queries from opening a second
    // connection meanwhile.
    m_connecting = true;
    m_connector->connectTo(host, port);
}

void KlickTelSession::connectorConnected(int fd)
{
    m_socket.setSocketDescriptor(fd);
    qCDebug(lcClient) << "KlickTel: Socket Connected";
    // The server speaks first, so nothing may be sent until its greeting has ended and m_ready is
    // set.
    m_state = Greeting;
    m_ready = false;
    m_connecting = false;
    m_lineBuffer.clear();
}

void KlickTelSession::disconnectFromServer()
{
    dropAll();
    resetSocket();
    m_state = Unconnected;
}

// Leaves the queue and the timer alone: query() adds its entry before connectToServer() comes
// through here, and that entry must survive.
void KlickTelSession::resetSocket()
{
    // Our own close is no event: the slots ignore what abort() emits.
    m_closing = true;
    m_socket.abort();
    m_closing = false;
    m_ready = false;
    m_connecting = false;
    m_lineBuffer.clear();
}

void KlickTelSession::dropAll()
{
    m_answerTimer.stop();
    // Both the queue and the query in flight are taken out of the members before anyone is told,
    // so a receiver that asks again does not find its old query. The one in flight is answered
    // first, and records fetched so far are thrown away.
    QList<KlickTelQuery> dropped = std::exchange(m_waiting, {});
    if (m_current.id >= 0) {
        dropped.prepend(m_current);
        m_current = KlickTelQuery();
    }
    m_results.clear();
    for (const KlickTelQuery &q : dropped) {
        ContactObjectArray none;
        deliver(q.backend, none);
    }
}

void KlickTelSession::answerOverdue()
{
    qCDebug(lcClient) << "KlickTel: no answer in time";
    // The connection is given up along with the query: reply lines carry no query id, so a late
    // answer would be taken for the next query's.
    disconnectFromServer();
}

void KlickTelSession::startNext()
{
    // Only a new query starts its own count: a query arriving while
    // another is in flight must not restart that one's DDI sequence.
    if (m_waiting.isEmpty() || !m_ready || m_state != Idle) {
        // Nothing is waiting or in flight, for example because the query was aborted during the
        // connection attempt, so the timer must not run out and close a good connection.
        if (m_waiting.isEmpty() && m_current.id < 0)
            m_answerTimer.stop();
        return;
    }
    m_shortenCount = 0;
    m_current = m_waiting.takeFirst();
    m_ddiActive = false;
    m_firstSelect = true;
    const QString number = m_current.conditions.value(QStringLiteral("number"));
    // The search for a shortened number is meant for extensions behind a main number. It applies
    // if the setting is on, the number is the sole condition and it is not a mobile number; a city
    // given as well makes count() 2 and rules it out.
    if (readNum("ddi_search") != 0 && !number.isNull() && m_current.count() == 1 && !isMobileNumber(number))
        m_ddiActive = true;
    sendSelect();
}

// Compares prefixes, so "01712345678" matches the code "017". Empty parts of the list are skipped
// because every number starts with an empty string.
bool KlickTelSession::isMobileNumber(const QString &number) const
{
    const QString codes = GlobalObjects::session
                              ? GlobalObjects::session->profileValue(QStringLiteral("contact:mobile_codes"))
                              : QStringLiteral("016,017");
    for (const QString &code : codes.split(u',', Qt::SkipEmptyParts))
        if (number.startsWith(code))
            return true;
    return false;
}

// Tells whether enough digits remain after the current cut: with 10 digits and 3 cut off, 7 are
// left, which is not more than 7, so the strict test fails.
bool KlickTelSession::canShorten(const QString &number, bool strict) const
{
    const qsizetype rest = number.size() - m_shortenCount;
    return strict ? rest > 7 : rest > 6;
}

// 9999 is no real count but the mark sendSelect() sets when no further cut is allowed.
bool KlickTelSession::isShortened() const
{
    return m_shortenCount != 0 && m_shortenCount != 9999;
}

void KlickTelSession::sendSelect()
{
    const KlickTelQuery &q = m_current;
    const QString digits = dialableDigits(q.conditions.value(QStringLiteral("number")));
    QString number = digits;
    if (m_ddiActive) {
        // The first round cuts nothing; later ones drop m_shortenCount digits from the end and add
        // "$". "0301234567" with a count of 2 is sent as "03012345$".
        number = digits.left(digits.size() - m_shortenCount);
        if (m_shortenCount != 0)
            number += u'$';
        if (!canShorten(digits, true))
            m_shortenCount = 9999;
    }
    QStringList lines{QStringLiteral("SELECT Addresses")};
    if (!digits.isEmpty()) {
        lines.append(QStringLiteral("FIELD_Phone_No=") + number);
        // Asks for the exact number in the first select alone; the shortened retries go without
        // it.
        if (q.count() == 1 && m_firstSelect)
            lines.append(QStringLiteral("PARAM_PHONE_NO=EXACT"));
    }
    static constexpr const char *fields[][2] = {{"firstname", "FIELD_First_Name="},
                                                {"name", "FIELD_Last_Name="},
                                                {"zip", "FIELD_ZIP_Code="},
                                                {"city", "FIELD_City="},
                                                {"street", "FIELD_Street="}};
    for (const auto &f : fields)
        if (q.has(QLatin1String(f[0])))
            lines.append(QLatin1String(f[1]) + cleanValue(q.conditions.value(QLatin1String(f[0]))));
    lines.append(QStringLiteral("."));
    // The reply state is cleared before writing, so a retry does not inherit the hit count or
    // records of the round before.
    m_firstSelect = false;
    m_results.clear();
    m_hitCount = 0;
    m_state = Selecting;
    write(lines.join(u'\n') + u'\n');
}

void KlickTelSession::write(const QString &line)
{
    qCDebug(lcClient).noquote() << QStringLiteral("KlickTel: Write %1").arg(line);
    // Started anew with each request, so the bound holds for one reply and not for a whole series
    // of shortened selects.
    m_answerTimer.start(g_answerBound);
    m_socket.write(line.toLatin1());
}

void KlickTelSession::socketDataAvailable()
{
    const QByteArray bytes = m_socket.readAll();
    // A read may end in the middle of a line; the rest waits in m_lineBuffer for the next call.
    // Carriage returns and null bytes are left out, so the tests on whole lines need not allow for
    // them.
    for (char byte : bytes) {
        if (byte == '\n') {
            const QString line = QString::fromLatin1(std::exchange(m_lineBuffer, {}));
            handleLine(line);
            // The bytes left over come from the connection just given up and must not reach the
            // state of a new one.
            if (m_state == Unconnected)
                return; // the session was reset while handling the line
        } else if (byte != '\r' && byte != '\0') {
            // Without a limit, a server that sends no line end would make the buffer grow on and
            // on.
            if (m_lineBuffer.size() >= kMaxLine) {
                qCDebug(lcClient) << "KlickTel: reply line too long";
                disconnectFromServer();
                return;
            }
            m_lineBuffer.append(byte);
        }
    }
}

// Takes one reply line according to the state. A line with a single point ends the greeting, the
// hit count and the record list; a line that arrives while idle is ignored.
void KlickTelSession::handleLine(const QString &line)
{
    qCDebug(lcClient).noquote() << QStringLiteral("KlickTel: Read %1").arg(line);
    const bool end = line == QLatin1String(".");
    switch (m_state) {
    case Greeting:
        if (end) {
            qCDebug(lcClient).noquote() << QStringLiteral("KlickTel: Ready. Session %1").arg(m_sessionNumber);
            m_state = Idle;
            m_ready = true;
            // Sends a query that was queued while the connection was being made.
            startNext();
        } else {
            m_sessionNumber = line.toInt();
        }
        break;
    case Selecting:
        if (end) {
            const QString number = m_current.conditions.value(QStringLiteral("number"));
            // No hit: cut one more digit and ask again on the same query. The count may reach 4,
            // since it is tested before it is raised, so a 12-digit number is tried with 12, 11,
            // 10, 9 and 8 digits.
            if (m_hitCount == 0 && m_ddiActive && m_shortenCount <= 3 && m_shortenCount + 1 < number.size()) {
                ++m_shortenCount;
                sendSelect();
            } else if (m_hitCount != 0) {
                getResult();
            } else {
                done();
            }
        } else if (checkError(line, !m_ddiActive)) {
            m_hitCount = 0;
            // An error ends the query without a shorter retry. The state waits for one more line,
            // so that the end of the error reply is not read as part of the next answer.
            m_state = Failed;
        } else {
            // Text that is not a number gives 0 and so counts as no hit.
            m_hitCount = line.toInt();
        }
        break;
    case Fetching:
        if (end)
            done();
        else if (!line.isEmpty())
            getRecord(line);
        break;
    case Failed:
        done();
        break;
    case Unconnected:
    case Idle:
        break;
    }
}

void KlickTelSession::getResult()
{
    // END is the index of the last record wanted, counted from 0: 5 hits ask for 0 to 4, while 100
    // hits are cut to 0 to 30, which is 31 records.
    const int last = std::min(m_hitCount - 1, 30);
    m_recordsLeft = std::max(last + 1, 0);
    m_state = Fetching;
    write(QStringLiteral("RESULTS\n"
                         "FIELDS=First_Name,Last_Name,Phone_Area_Code,Phone_No,Phone_No_Add,Street,Street_No,"
                         "ZIP_Code,City,Denied_Ident\n"
                         "START=0\n"
                         "END=%1\n"
                         ".\n")
              .arg(last));
}

void KlickTelSession::getRecord(const QString &line)
{
    // An error in the record list costs that line alone; reading goes on until the closing point.
    if (checkError(line, true))
        return;
    // A server that sends more than was asked for: the rest is not kept.
    if (m_recordsLeft <= 0)
        return;
    // Counted down before the check below, so a record that is left out still uses up its place.
    --m_recordsLeft;
    // The positions follow the FIELDS list in getResult(), from 0 for First_Name to 9 for
    // Denied_Ident; the two must be changed together. A short line yields empty strings for the
    // missing fields.
    const QStringList fields = line.split(u'|');
    auto field = [&fields](int i) { return i < fields.size() ? fields[i] : QString(); };
    const QString searched = m_current.conditions.value(QStringLiteral("number"));
    // The last field set to 1 hides the entry when searching by number; a search by name or
    // address still shows it.
    if (!searched.isNull() && fields.size() == 10 && field(9) == QLatin1String("1"))
        return;
    ContactObject contact(false, QStringLiteral("klicktel"));
    contact.setPicture(GlobalObjects::pixmap(isShortened() ? QStringLiteral("klicktel_ip.png")
                                                           : QStringLiteral("klicktel.png")));
    contact.firstname = field(0);
    contact.name = field(1);
    const QString business = QStringLiteral("business");
    contact.addComm(field(2) + field(3), true, QStringLiteral("fon"), business, QString(), 0, 0);
    if (m_shortenCount != 0) {
        // The record carries the number of the shortened hit, so the number really searched for is
        // added beside it. If "0301234567" was found after cutting two digits, the name also gets
        // " - 67".
        contact.addComm(searched, true, QStringLiteral("fon"), business,
                        QCoreApplication::translate("KlickTelSession", "query_number"), 0, 0);
        contact.name += QLatin1String(" - ") + searched.right(m_shortenCount);
    }
    Address address;
    address.street = field(5) + u' ' + field(6);
    address.zip = field(7);
    address.city = field(8);
    contact.addresses.append(address);
    m_results.append(contact);
}

void KlickTelSession::done()
{
    m_answerTimer.stop();
    KlickTelQuery finished = std::exchange(m_current, KlickTelQuery());
    ContactObjectArray found = std::exchange(m_results, {});
    // The session is idle and its members are empty before the result goes out, so a receiver may
    // call query() from there and have it sent at once. The timer and the queue are looked at
    // again afterwards for that reason.
    m_state = Idle;
    deliver(finished.backend, found);
    if (!m_waiting.isEmpty())
        m_answerTimer.start(g_answerBound);
    startNext();
}

// Returns true for an error line whether or not it is logged, so callers can rely on it to skip
// the line. With report false, as during the shortened search, only licence errors reach the error
// log.
bool KlickTelSession::checkError(const QString &line, bool report)
{
    if (!line.startsWith(QLatin1String("E:")))
        return false;
    const QString text = line.mid(2);
    qCDebug(lcClient).noquote() << QStringLiteral("KlickTel: Error Message: %1").arg(text);
    if ((report || line.contains(QLatin1String("License")) || line.contains(QLatin1String("Lizenz"))) &&
        GlobalObjects::errorLog)
        GlobalObjects::errorLog->add(QStringLiteral("KlickTel: ") + text,
                                     QvxtErrorLog::ErrorClass::ServiceError);
    return true;
}

void KlickTelSession::settingsChanged(const QStringList &groups)
{
    if (!groups.contains(kGroup))
        return;
    // Host or port may have changed, so pending queries end empty and the connection is opened
    // anew without waiting for the next search.
    disconnectFromServer();
    if (readNum("enable") == 1)
        connectToServer();
}

void KlickTelSession::socketClosed()
{
    if (m_closing)
        return;
    qCDebug(lcClient) << "KlickTel: Socket Closed";
    // Nothing more can be answered on this connection.
    resetSocket();
    // The state is settled before dropAll() tells the receivers, so a query made from a result
    // opens a new connection. Nothing reconnects by itself here; the next query does.
    m_state = Unconnected;
    dropAll();
}

void KlickTelSession::socketError(int code)
{
    if (m_closing)
        return;
    qCDebug(lcClient).noquote() << QStringLiteral("KlickTel: Socket Error %1").arg(code);
    // A server closing an established connection is ordinary and goes without an entry in the
    // error log. During the connection attempt the same code is a failure. The test has to come
    // before resetSocket(), which clears m_connecting.
    if (code == int(QAbstractSocket::RemoteHostClosedError) && !m_connecting) {
        socketClosed();
        return;
    }
    resetSocket();
    m_state = Unconnected;
    dropAll();
    if (GlobalObjects::errorLog) {
        QString text = QCoreApplication::translate("KlickTelSession", "connect_error");
        // Works with and without a placeholder in the translation: the untranslated text with code
        // 5 becomes "connect_error 5".
        text = text.contains(QLatin1String("%1")) ? text.arg(code) : text + u' ' + QString::number(code);
        GlobalObjects::errorLog->add(text, QvxtErrorLog::ErrorClass::ClientFailure);
    }
}

WhoIsKlickTel::~WhoIsKlickTel()
{
    // The session may already be gone with its factory. If not, it must forget this object's
    // queries.
    if (g_session)
        g_session->abort(this);
}

// Answers at once with an empty result when there is nothing to ask; otherwise the answer comes
// through the session. The caller's conditions are passed on as they are, apart from a number that
// is too short.
void WhoIsKlickTel::search(const WhoIsSearchCondList &conditions)
{
    WhoIsSearchCondList copy = conditions;
    ContactObjectArray none;
    if (readNum("enable") == 0 || conditions.isEmpty() || !g_session) {
        emit result(none);
        return;
    }
    const QString number = copy.value(QStringLiteral("number"));
    // Other conditions stay in force: a short number with a name is searched by name, a short
    // number alone falls through to the empty result below. This test runs first, so "*21" is
    // treated as too short rather than as a code.
    if (!number.isNull() && normalised(number).size() < 7)
        copy.insert(QStringLiteral("number"), QString()); // short internal numbers are not looked up
    else if (!number.isNull() && (number.contains(u'*') || number.contains(u'#'))) {
        emit result(none);
        return;
    }
    // Nothing to send: a select without fields would list strangers.
    bool any = false;
    // Uses the cleaned value because that is what gets sent: a name made of a line break alone
    // counts as nothing.
    for (auto it = copy.constBegin(); it != copy.constEnd(); ++it)
        any = any || !KlickTelSession::cleanValue(it.value()).isEmpty();
    if (!any) {
        emit result(none);
        return;
    }
    g_session->query(this, copy);
}

WhoIsKlickTelFactory::WhoIsKlickTelFactory() : WhoIsFactory(QStringLiteral("klicktel"))
{
    if (!g_session) {
        g_session = new KlickTelSession;
        // Goes through the slot to use its connect path, so the connection is usually up before
        // the first search.
        if (readNum("enable") != 0)
            g_session->settingsChanged({kGroup});
    }
}

WhoIsKlickTelFactory::~WhoIsKlickTelFactory()
{
    // The pointer is cleared before the session is deleted, so lookup objects that live longer
    // find null and answer empty.
    delete std::exchange(g_session, nullptr);
}

KlickTelSession *WhoIsKlickTelFactory::session()
{
    return g_session;
}

QPixmap WhoIsKlickTelFactory::icon()
{
    return GlobalObjects::pixmap(QStringLiteral("klicktel.png"));
}

QList<WhoIsSearchField> WhoIsKlickTelFactory::searchFields()
{
    // The keys must be ones that sendSelect() turns into request lines; a new key here needs a row
    // there too.
    static constexpr const char *rows[][2] = {{"name", "name"},       {"firstname", "firstname"},
                                              {"number", "number"},   {"city", "address_city"},
                                              {"zip", "address_zip"}, {"street", "address_street"}};
    QList<WhoIsSearchField> out;
    for (const auto &row : rows)
        out.append(
            {QLatin1String(row[0]), QCoreApplication::translate("WhoIsKlickTelFactory", row[1]), QString()});
    return out;
}

// Just writes the entry. The session follows when settingsChanged names this group.
void WhoIsKlickTelFactory::setEnabled(bool enabled)
{
    if (GlobalObjects::settingsManager)
        GlobalObjects::settingsManager->writeNumEntry(kGroup, QStringLiteral("enable"), enabled ? 1 : 0);
}

bool WhoIsKlickTelFactory::isEnabled()
{
    return readNum("enable") != 0;
}

QWidget *WhoIsKlickTelFactory::createPrefPane(QWidget *parent)
{
    return new WhoIsKlickTelPref(parent);
}

// Reads the stored values once when the pane is built; later changes elsewhere do not show in it.
WhoIsKlickTelPref::WhoIsKlickTelPref(QWidget *parent) : QWidget(parent)
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    m_hostEdit = new QLineEdit(readText("host"), this);
    m_portEdit = new QLineEdit(readText("port"), this);
    m_ddiBox = new QCheckBox(this);
    m_ddiBox->setChecked(readNum("ddi_search") != 0);
    ScaledPixmap picture;
    picture.setPixmap(GlobalObjects::pixmap(QStringLiteral("klicktel_ip.png")));
    m_ddiBox->setIcon(QIcon(picture.scaled(24)));
    grid->addWidget(new QLabel(tr("klicktel_host"), this), 0, 0);
    grid->addWidget(m_hostEdit, 0, 1);
    grid->addWidget(new QLabel(tr("klicktel_port"), this), 1, 0);
    grid->addWidget(m_portEdit, 1, 1);
    grid->addWidget(new QLabel(tr("klicktel_ddi"), this), 2, 0);
    grid->addWidget(m_ddiBox, 2, 1);
}

// Writes the entries without saving, which leaves the page free to store all panes in one go. The
// switch itself is not among them; that is setEnabled().
void WhoIsKlickTelPref::apply()
{
    QvxtSettingsManager *s = GlobalObjects::settingsManager;
    if (!s)
        return;
    s->writeEntry(kGroup, QStringLiteral("host"), m_hostEdit->text());
    s->writeEntry(kGroup, QStringLiteral("port"), m_portEdit->text());
    s->writeNumEntry(kGroup, QStringLiteral("ddi_search"), m_ddiBox->isChecked() ? 1 : 0);
}

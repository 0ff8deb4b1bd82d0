/*
 * Keeps the list of current connections and carries out call control on top of it. A list from the
 * listener replaces the stored one; pending actions, the running dial mode and redial offers are
 * then checked against it before update goes out. Commands travel the other way, from Compose
 * through sendRaw to the listener, and their effect is visible only in a later list. Steps that
 * depend on such an effect therefore wait as pending actions or behind timers. Staple dialling and
 * automatic redial share the dial contact, index and extension, so just one of them runs at a
 * time.
 */
#include "client/telephony/connectionmanager.h"

#include "client/contacts/contactsobjects.h"
#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/jxsock_listener.h"
#include "client/core/qvxtbrowser.h"
#include "client/core/qvxterrorlog.h"
#include "client/core/qvxtobjectcache.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"
#include "client/telephony/compose.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QTimer>
#include <QUrl>

QWidget *ConnectionManager::mainWindow = nullptr;

namespace
{

// The server's refusal reasons are English words of its own; the known ones
// are shown in the client's language, any other as the server wrote it.
QString refusalText(const QString &reason)
{
    // The match is exact, so a reason with other capitals or an added word falls through to the
    // server's own text. Several reasons may share one key, as the two about the link do.
    static const struct {
        const char *reason;
        const char *key;
    } known[] = {{"extension not allowed", "refusal_extension"}, {"PBX link not up", "refusal_link"},
                 {"No framer active", "refusal_link"},           {"Number empty", "refusal_number"},
                 {"Prefix invalid", "refusal_prefix"},           {"No user given", "refusal_user"},
                 {"not allowed", "refusal_not_allowed"}};
    for (const auto &k : known) {
        if (reason != QLatin1String(k.reason))
            continue;
        const QString text = QCoreApplication::translate("ConnectionManager", k.key);
        // Without a translation Qt returns the key itself; the server's English sentence tells the
        // user more than "refusal_link" would.
        return text.isEmpty() || text == QLatin1String(k.key) ? reason : text;
    }
    return reason;
}

// Returns a reference so that setMonotonicClock can replace the function in place. The default
// counts milliseconds from its own first call, so its values mean something only when compared
// with each other.
std::function<qint64()> &clockFunction()
{
    static std::function<qint64()> clock = [] {
        static QElapsedTimer timer = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return timer.elapsed();
    };
    return clock;
}

QString stripHash(const QString &text)
{
    return text.startsWith(u'#') ? text.mid(1) : text;
}

// The flags say which fields are compared, not with what: a caller that passes UserEqual,
// CallIdEqual or OutgoingEqual has to set the matching value before it uses the filter.
ConnectionFilter filter(unsigned flags, std::initializer_list<int> states = {})
{
    ConnectionFilter f(flags);
    for (int s : states)
        f.addState(s);
    return f;
}

using F = ConnectionFilter;

int g_retryMs = ConnectionManager::kRetryMs;

} // namespace

// The deadline is absolute: an action of 10 seconds created at 5000 ms expires at 15000. It runs
// from construction, not from the moment the action reaches the head of the queue.
PendingAction::PendingAction(int seconds, int type)
    : type(type), deadline(ConnectionManager::monotonicMs() + qint64(seconds) * 1000)
{
}

qint64 ConnectionManager::monotonicMs()
{
    return clockFunction()();
}

// Zero or a negative value restores the default. The interval is read when a retry is started, so
// a retry already waiting keeps its old time.
void ConnectionManager::setRetryInterval(int ms)
{
    g_retryMs = ms > 0 ? ms : kRetryMs;
}

int ConnectionManager::retryInterval()
{
    return g_retryMs;
}

// An empty function is ignored, because calling it later would throw. Deadlines and dial times
// already stored came from the previous clock, so the clock has to be set before any of them
// exist.
void ConnectionManager::setMonotonicClock(std::function<qint64()> clock)
{
    if (clock)
        clockFunction() = std::move(clock);
}

ConnectionManager::ConnectionManager()
    : m_listener(new jxsock_listener), m_compose(new Compose), m_retryTimer(new QTimer(this)),
      m_commandTimer(new QTimer(this)), m_stapleTimer(new QTimer(this)), m_stapleDelayTimer(new QTimer(this)),
      m_autoDelayTimer(new QTimer(this)), m_autoConnectTimer(new QTimer(this)),
      m_dialLockTimer(new QTimer(this)), m_dialedCleanupTimer(new QTimer(this)),
      m_durationTimer(new QTimer(this))
{
    // The cleanup and duration timers are left out on purpose: these two have to repeat until they
    // are stopped.
    for (QTimer *t : {m_retryTimer, m_commandTimer, m_stapleTimer, m_stapleDelayTimer, m_autoDelayTimer,
                      m_autoConnectTimer, m_dialLockTimer})
        t->setSingleShot(true);
    // The optional keeps a cancelled dialog apart from an empty password that was confirmed;
    // connectListener gives up the attempt only for the former.
    m_prompt = [](const QString &user) -> std::optional<QString> {
        bool ok = false;
        QString text = QInputDialog::getText(
            mainWindow, QStringLiteral("ZO-Zivav Eridod"),
            QCoreApplication::translate("ConnectionManager", "enter_password").arg(user), QLineEdit::Password,
            QString(), &ok);
        if (!ok)
            return std::nullopt;
        return text;
    };

    connect(m_listener, &jxsock_connection::forceUpdateCheck, this, &ConnectionManager::forceUpdateCheck);
    connect(m_listener, &jxsock_listener::send_new_connect_list, this, &ConnectionManager::new_list_received);
    connect(m_listener, &jxsock_connection::jxsock_login_ok, this, &ConnectionManager::newLogin);
    connect(m_listener, &jxsock_listener::cti_enable_status, this, &ConnectionManager::cti_enable_status);
    // Direct connections run in the order they were made, so newLogin is announced before the
    // fresh connection list is asked for.
    connect(m_listener, &jxsock_connection::jxsock_login_ok, this, &ConnectionManager::force_update);
    // A change in the cache looks the peer of the last activity up again, so the contact shown can
    // follow contact data that arrives after the call.
    if (GlobalObjects::objectCache)
        connect(GlobalObjects::objectCache, &QvxtObjectCache::update, this,
                &ConnectionManager::setActivityObject);
    connect(m_listener, &jxsock_connection::jxsock_closed, this, &ConnectionManager::socketFailure);
    connect(m_listener, &jxsock_connection::jxsock_error, this, &ConnectionManager::socketFailure);
    connect(m_listener, &jxsock_connection::jxsock_login_state, this, &ConnectionManager::socketOk);
    connect(m_listener, &jxsock_listener::dispatch, this, &ConnectionManager::dispatch);
    connect(m_listener, &jxsock_listener::commandRefused, this, [this](const QString &reason) {
        qCDebug(lcClient).noquote() << QStringLiteral("connection manager: command refused: %1").arg(reason);
        // The refused dial holds nothing up: the next one may go at once.
        unlock_dial();
        const QString shown = refusalText(reason);
        if (GlobalObjects::errorLog)
            GlobalObjects::errorLog->add(
                QCoreApplication::translate("ConnectionManager", "command_refused").arg(shown),
                QvxtErrorLog::ErrorClass::ServiceError);
        emit commandRefused(shown);
    });
    connect(m_retryTimer, &QTimer::timeout, this, &ConnectionManager::connectListener);
    connect(m_stapleTimer, &QTimer::timeout, this, &ConnectionManager::stapleTimeout);
    connect(m_stapleDelayTimer, &QTimer::timeout, this, &ConnectionManager::stapleDelay);
    connect(m_autoDelayTimer, &QTimer::timeout, this, &ConnectionManager::autoDelay);
    connect(m_autoConnectTimer, &QTimer::timeout, this, &ConnectionManager::autoConnectTimerTimeout);
    connect(m_dialLockTimer, &QTimer::timeout, this, &ConnectionManager::stop_lock_timer);
    connect(m_dialedCleanupTimer, &QTimer::timeout, this, &ConnectionManager::removeDialedByClientNumbers);
    connect(m_durationTimer, &QTimer::timeout, this, &ConnectionManager::addSecondToConnectionDuration);
    m_dialedCleanupTimer->start(30000);
}

// These two are created without a parent, so they need an explicit delete; the timers are children
// of this object and go with it.
ConnectionManager::~ConnectionManager()
{
    delete m_listener;
    delete m_compose;
}

bool ConnectionManager::isLoggedIn() const
{
    return m_listener->isLoggedIn();
}

bool ConnectionManager::isRetryPending() const
{
    return m_retryTimer->isActive();
}

QStringList ConnectionManager::serverApps() const
{
    return m_listener->apps();
}

// ------------------------------------------------------------ CTI session

void ConnectionManager::connectListener()
{
    // Sent before each attempt, retries included, and also when the attempt then ends at the
    // password prompt; receivers have to bear it several times in a row.
    emit logout();
    const QString host = GlobalObjects::serverHost();
    const QString user = GlobalObjects::serverUser();
    const int port = GlobalObjects::serverPort();
    QvxtSettingsManager *settings = GlobalObjects::settingsManager;
    QString password;
    if (settings && settingNum(settings, "server", "ask_password") != 0) {
        // Without a main window and with "ask_password_w" set, no dialog is opened. The attempt is
        // put off by one retry interval and the same question is decided again then.
        if (!mainWindow && settingNum(settings, "server", "ask_password_w")) {
            m_retryTimer->start(retryInterval());
            return;
        }
        std::optional<QString> entered = m_prompt(user);
        if (!entered) {
            // No login with an empty password: the next retry asks again.
            m_retryTimer->start(retryInterval());
            emit ctiStatusChanged();
            return;
        }
        password = *entered;
        GlobalObjects::enteredPassword = password;
    } else {
        password = GlobalObjects::serverPassword();
    }
    qCDebug(lcClient).noquote()
        << QStringLiteral("connection manager connecting to %1:%2").arg(host).arg(port);
    m_listener->connect_to_jxsock(host, port, QStringLiteral("cti"), user, password);
    emit ctiStatusChanged();
}

void ConnectionManager::socketOk(const QString &text, int success)
{
    m_retryTimer->stop();
    // A stored password the server refused is not tried again: that only
    // counts failed logins against this address.  A change of the server
    // settings connects anew; a password asked for is asked again.  Any
    // other failed login ("server busy", a close before the answer, another
    // server) is tried again.  The timer runs before the state is shown, so
    // the status line can say whether a retry follows.
    const bool asking = settingNum(GlobalObjects::settingsManager, "server", "ask_password") != 0;
    if (success == 0 && m_listener->loginRefused() && !asking)
        qCDebug(lcClient).noquote()
            << QStringLiteral("connection manager: login refused (%1), no retry").arg(text);
    else if (success == 0)
        m_retryTimer->start(retryInterval());
    emit loginState(text, success);
    // The server has answered, even if only to refuse, so the next socket failure counts as a new
    // one and is reported through loginState again.
    m_connectFailed = false;
    qCDebug(lcClient).noquote() << QStringLiteral("connection manager %1 on %2").arg(success).arg(text);
}

// A close and an error both end here. They restart the same single-shot timer, so just one retry
// is pending however many arrive. Only the first failure in a row emits loginState with -1;
// ctiStatusChanged and error go out for each.
void ConnectionManager::socketFailure()
{
    const bool wasFailed = m_connectFailed;
    m_connectFailed = true;
    qCDebug(lcClient).noquote() << "connection manager starts retry timer";
    m_retryTimer->start(retryInterval());
    if (!wasFailed)
        emit loginState(QString(), -1);
    emit ctiStatusChanged();
    emit error();
}

// While held, a change of the server settings is only remembered. The release then makes up for
// any number of them with one login, and does nothing if there was none.
void ConnectionManager::setHeld(bool held)
{
    m_held = held;
    if (held || !m_connectWhenReleased)
        return;
    m_connectWhenReleased = false;
    settings_changed({QStringLiteral("server")});
}

void ConnectionManager::settings_changed(const QStringList &groups)
{
    QvxtSettingsManager *settings = GlobalObjects::settingsManager;
    if (groups.contains(QStringLiteral("server")) && m_held) {
        qCDebug(lcClient) << "connection manager: held, no login yet";
        m_connectWhenReleased = true;
    } else if (groups.contains(QStringLiteral("server"))) {
        // The delay serves one reconnect and is reset, so the next change of the server settings
        // connects at once. Starting the timer also replaces a retry that was already waiting.
        if (m_reconnectDelay != 0) {
            m_retryTimer->start(m_reconnectDelay);
            m_reconnectDelay = 0;
        } else {
            // A retry still waiting would otherwise log in a second time shortly after this
            // attempt.
            m_retryTimer->stop();
            connectListener();
        }
    }
    if (!settings)
        return;
    if (groups.contains(QStringLiteral("preferences"))) {
        m_ownExtension = settings->readEntry(QStringLiteral("preferences"), QStringLiteral("client"),
                                             QStringLiteral("11"));
        // The queries compare with the own extension, so a new list is requested to have dial
        // state, activity and offers worked out for the changed one.
        force_update();
    }
    // These values also reach a redial that is already running: autoDelay compares with the try
    // count at each step, and the ring limit is read when the next ringing call arms its timer.
    if (groups.contains(QStringLiteral("autodial"))) {
        m_autoRings = settingNum(settings, "autodial", "rings");
        m_autoTryCount = settingNum(settings, "autodial", "try_count");
    }
    if (groups.contains(QStringLiteral("system")))
        m_lockedNumbers = settingList(settings, "system", "locked_numbers");
}

void ConnectionManager::force_update()
{
    if (m_listener->isLoggedIn())
        m_listener->force_update();
}

void ConnectionManager::cti_enable_status(bool v)
{
    m_ctiEnabled = v;
    emit ctiStatusChanged();
}

// The order matters: stale failure marks go first, pending actions and the dial lock follow, then
// the dial mode, and update comes last. Commands sent on the way do not change the stored list, so
// the later steps still see the state as the server reported it.
void ConnectionManager::new_list_received(const ConnectionList &con)
{
    m_connections = con;
    // Failures no longer listed can never be acted on again.
    QSet<unsigned long> present;
    for (const Connection &c : m_connections)
        present.insert(c.guid());
    m_offered.intersect(present);
    m_clearedFailures.intersect(present);
    m_countedFailures.intersect(present);

    runPendingActions();
    // Any of these states at the own extension shows that the dial had its effect, so the lock is
    // lifted before its ten seconds are over.
    if (!connectionsTo({Connection::Active, Connection::Ringing, Connection::Disconnected}, true,
                       m_ownExtension, QString(), false)
             .isEmpty())
        m_dialLocked = false;
    const ConnectionList current =
        connectionsTo({Connection::Active, Connection::Ringing}, true, m_ownExtension, QString(), false);
    if (!current.isEmpty()) {
        // Kept when no call is left, so that a later cache update can still look up the last peer.
        m_activityConnection = current.first();
        setActivityObject();
    }
    emit activity(
        ownHas({Connection::Active, Connection::Ringing, Connection::Held, Connection::Conference}));
    if (m_dialMode == DialMode::StapleDialling) {
        const QString number = m_dialContact.getComm(m_dialIndex).realnumber;
        // The ring limit starts with the first list that shows the number ringing; later lists
        // must not start it again, or it would never run out. A limit of 5 rings gives 5 * 4000 =
        // 20000 ms.
        if (!connectionsTo({Connection::Ringing}, true, m_dialExtension, number, false).isEmpty() &&
            !m_stapleTimer->isActive())
            m_stapleTimer->start(m_dialContact.getComm(m_dialIndex).rings * 4000);
        if (!connectionsTo({Connection::Active}, true, m_dialExtension, number, false).isEmpty())
            stapleStop();
        // A failed number is acted on once, however many lists still show
        // it, and not while the pause after a hang-up runs: each further
        // hang-up would clear whatever is at the telephone by then (a new
        // call ringing) and start the pause again.
        bool newFailure = false;
        for (const Connection &c :
             connectionsTo({Connection::Disconnected}, true, m_dialExtension, number, false))
            if (!m_countedFailures.contains(c.guid())) {
                m_countedFailures.insert(c.guid());
                newFailure = true;
            }
        // A failure that turns up during the pause has already been marked as counted above, so it
        // is dropped and not acted on later.
        if (newFailure && !m_stapleDelayTimer->isActive())
            stapleTimeout();
    } else if (m_dialMode == DialMode::AutomaticRedial) {
        const QString number = m_dialContact.getComm(m_dialIndex).realnumber;
        // Off hook without a command in the last ten seconds means that the telephone was picked
        // up by hand, and the redial gives way. While the command timer runs, the state is taken
        // as the effect of the client's own command.
        if (!m_commandTimer->isActive() &&
            !connectionsTo({Connection::OffHook}, true, m_dialExtension, QString(), true).isEmpty()) {
            autoStop(false);
        } else {
            bool newFailure = false;
            // No number is given here, so any new failure at the dialling extension counts as the
            // end of the attempt.
            for (const Connection &c :
                 connectionsTo({Connection::Disconnected}, true, m_dialExtension, QString(), false)) {
                if (!m_countedFailures.contains(c.guid())) {
                    m_countedFailures.insert(c.guid());
                    newFailure = true;
                }
            }
            if (newFailure) {
                // The flag is cleared first, so that the next attempt can arm its ring limit
                // again. The failed call is then hung up before autoDelay begins the countdown to
                // the next attempt.
                m_autoConnectFired = false;
                hangUpAfterFailedClientDial();
                autoDelay();
            }
            // autoDelay may just have ended the redial because the tries are used up, so the mode
            // is tested again; the same holds for the test after the ringing branch.
            if (m_dialMode == DialMode::AutomaticRedial &&
                !connectionsTo({Connection::Ringing}, true, m_dialExtension, number, false).isEmpty()) {
                // What ringing means depends on the offer behind the redial. After a failed call,
                // ringing is already success and ends it. After a call cleared while ringing, the
                // telephone may ring for the limit, 4 rings giving 12000 ms, before it is hung up.
                // A redial without an offer goes on until the call is active.
                if (m_redialKind == OfferKind::FailedCall)
                    setDialMode(DialMode::None);
                else if (m_redialKind == OfferKind::ClearedWhileRinging && !m_autoConnectTimer->isActive() &&
                         !m_autoConnectFired)
                    m_autoConnectTimer->start(m_autoRings * 3000);
            }
            if (m_dialMode == DialMode::AutomaticRedial &&
                !connectionsTo({Connection::Active}, true, m_dialExtension, number, false).isEmpty())
                setDialMode(DialMode::None);
        }
    } else {
        checkRedialOffer();
    }
    // An already running timer is left alone, so a second call neither restarts the count nor
    // disturbs its rhythm.
    if (ownHas({Connection::Active, Connection::Held, Connection::Conference}) &&
        !m_durationTimer->isActive())
        m_durationTimer->start(1000);
    emit update();
}

void ConnectionManager::setActivityObject()
{
    const QString peer = m_activityConnection.peerText(false);
    m_activityContact = ContactsObjects::contactForNumber(peer, m_activityConnection.internal());
    m_activityIndex = m_activityContact.commIndex(peer);
    emit newActivityCo(m_activityContact, m_activityIndex);
}

// ------------------------------------------------------------ call control

void ConnectionManager::sendRaw(const QStringList &pair)
{
    // Compose returns an empty list when a connection's state allows no command; nothing is sent
    // then and the command timer stays untouched.
    if (pair.size() < 2)
        return;
    // Opens the ten seconds in which new_list_received puts an off-hook state down to the client.
    // Each further command starts them anew.
    m_commandTimer->start(10000);
    m_listener->sendCommand(QStringLiteral("raw_out"), pair.at(0), pair.at(1));
}

bool ConnectionManager::fitsDial(const QStringList &command)
{
    if (command.value(1).size() <= Compose::kMaxOperand)
        return true;
    // Cut by the server, it would ring someone the user never named.
    const qsizetype digits = command.value(1).size() - 1;
    qCDebug(lcClient).noquote()
        << QStringLiteral("connection manager: number too long, not dialled: %1 digits").arg(digits);
    if (GlobalObjects::errorLog)
        GlobalObjects::errorLog->add(
            QCoreApplication::translate("ConnectionManager", "number_too_long").arg(Compose::kMaxOperand - 1),
            QvxtErrorLog::ErrorClass::ClientFailure);
    return false;
}

// Index -2 asks for staple dialling through all numbers of the contact and is not held back by the
// dial lock. For any other index a locked dial is dropped without a signal.
void ConnectionManager::dial(const QString &ext, const ContactObject &co, int ci)
{
    if (ci == -2) {
        startStapleDial(ext, co);
        return;
    }
    if (!m_dialLocked)
        dialCommunication(ext, co, ci);
}

// Dialling, the locked numbers, the repeat list and the record of client dials all use this form,
// so their entries can be compared with each other. Internal contacts keep the stored number;
// external ones go through the external dial rules.
QString ConnectionManager::dialString(const ContactObject &co, const Communication &comm) const
{
    if (co.isInternal())
        return comm.realnumber;
    return GlobalObjects::externalDialString(comm.number);
}

void ConnectionManager::dialCommunication(const QString &ext, const ContactObject &co, int ci)
{
    // Ends a running redial and also clears the last offer, so that a redial started after this
    // dial does not inherit the kind of an earlier call.
    autoStop(true);
    m_dialContact = co;
    m_dialIndex = ci;
    // Set before anything is dialled, because makeOffer later offers whatever contact and index
    // stand here.
    m_activityContact = co;
    m_activityIndex = ci;
    emit newActivityCo(m_activityContact, m_activityIndex);
    const Communication &comm = co.getComm(ci);
    if (ci >= 0) {
        if (comm.isEmail()) {
            if (GlobalObjects::browser)
                GlobalObjects::browser->sendMail(comm.number);
            return;
        }
        if (comm.isWeb()) {
            QString url = comm.number;
            if (!url.contains(QStringLiteral("://")))
                url.prepend(QStringLiteral("http://"));
            // A missing scheme was completed with http above. Any other scheme, such as file, is
            // logged and not opened, since the text comes from a contact entry.
            const QString scheme = QUrl(url).scheme().toLower();
            if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
                if (GlobalObjects::errorLog)
                    GlobalObjects::errorLog->add(QStringLiteral("ConnectionManager: web address refused"),
                                                 QvxtErrorLog::ErrorClass::ServiceError);
                return;
            }
            GlobalObjects::openDocument(url);
            return;
        }
    }
    // Asks for connections to this number that are in any state but Disconnected: while one
    // exists, dialling the same number again does nothing. A failed call still listed does not
    // stand in the way.
    if (!connectionsTo({Connection::Disconnected}, false, ext, comm.realnumber, false).isEmpty())
        return;
    const QString number = dialString(co, comm);
    // The locked numbers are compared without the first character of the dial string, so "#12" is
    // looked up as "12".
    if (m_lockedNumbers.contains(number.mid(1))) {
        emit number_locked(number.mid(1));
        return;
    }
    const QStringList command = m_compose->dial(ext, number);
    if (!fitsDial(command))
        return;
    // The time marks the number as dialled here; hangUpAfterFailedClientDial clears a failed call
    // only if its peer is found in this record.
    m_dialedByClient[number] = monotonicMs();
    sendRaw(command);
    lockDial();
    addToRepeatList(co, ci);
    emit tryToDial();
}

void ConnectionManager::answer()
{
    ConnectionFilter f = filter(F::UserEqual | F::StateIn, {Connection::Ringing});
    f.setUser(m_ownExtension);
    if (m_connections.contains(f))
        sendRaw(m_compose->answer(m_ownExtension));
}

void ConnectionManager::offHook()
{
    sendRaw(m_compose->offHook(m_ownExtension));
}

// Id 0 stands for the current call. The hang-up command carries only the extension, never a call
// id, so each state needs its own way. Any dial mode is ended first: otherwise it would go on to
// the next number, and ending it later would wipe the offer made below.
void ConnectionManager::hangUp(int callId)
{
    setDialMode(DialMode::None);
    if (callId == 0) {
        hangUpCurrent();
        return;
    }
    ConnectionFilter f =
        filter(F::UserEqual | F::CallIdEqual | F::StateIn, {Connection::Held, Connection::Conference});
    f.setUser(m_ownExtension);
    f.setCallId(callId);
    // A held or conference call has to become the current one before the hang-up, which could not
    // single it out.
    if (m_connections.contains(f)) {
        switchToCall(callId);
        sendRaw(m_compose->hangUp(m_ownExtension));
        return;
    }
    f = filter(F::UserEqual | F::CallIdEqual | F::StateIn | F::OutgoingEqual,
               {Connection::SetUp, Connection::Ringing});
    f.setUser(m_ownExtension);
    f.setCallId(callId);
    f.setOutgoing(false);
    // An incoming call not yet answered is rejected with a command of its own and leads to no
    // redial offer.
    if (m_connections.contains(f)) {
        sendRaw(m_compose->reject(m_ownExtension));
        return;
    }
    f = filter(F::UserEqual | F::CallIdEqual | F::StateIn | F::OutgoingEqual, {Connection::Ringing});
    f.setUser(m_ownExtension);
    f.setCallId(callId);
    f.setOutgoing(true);
    // Only an outgoing call that was still ringing gives an offer. Calls in other states, or with
    // an unknown id, fall through to the plain hang-up.
    if (m_connections.contains(f))
        makeOffer(OfferKind::ClearedWhileRinging, true);
    sendRaw(m_compose->hangUp(m_ownExtension));
}

// Sends at most one hang-up, for the first connection that qualifies, since a second command could
// hit the next call. Besides the own calls, an incoming call ringing elsewhere with the own
// extension as its peer qualifies too.
void ConnectionManager::hangUpCurrent()
{
    // Off hook alone is hung up only if the extension has no live call; with a held call, for
    // example, the off-hook entry is passed over.
    const bool idle = connectionsOf(m_ownExtension, QString(), false).isEmpty();
    for (const Connection &c : m_connections) {
        const bool own = c.user() == m_ownExtension;
        const bool qualifies =
            (own && (c.state() == Connection::Active || c.state() == Connection::Ringing ||
                     c.state() == Connection::Conference)) ||
            (own && c.state() == Connection::OffHook && idle) ||
            (c.peerText(false) == m_ownExtension && c.state() == Connection::Ringing && !c.outgoing());
        if (!qualifies)
            continue;
        sendRaw(m_compose->hangUp(m_ownExtension));
        // During staple dialling or redial the hang-up belongs to the dialling itself, so no new
        // offer is made.
        if (m_dialMode == DialMode::None && own && c.outgoing() && c.state() == Connection::Ringing)
            makeOffer(OfferKind::ClearedWhileRinging, true);
        return;
    }
}

// Tries three ways in turn: answer a call ringing at the own extension, switch to a held one, or
// go off hook and pick the call up from the other telephone. The last needs the off-hook state in
// a list first and waits up to ten seconds for it, so true means begun, not connected.
bool ConnectionManager::pickUp(int callId)
{
    ConnectionFilter f =
        filter(F::UserEqual | F::CallIdEqual | F::StateIn | F::OutgoingEqual, {Connection::Ringing});
    f.setUser(m_ownExtension);
    f.setCallId(callId);
    f.setOutgoing(false);
    if (m_connections.contains(f)) {
        answer();
        return true;
    }
    if (canSwitchTo(callId, false))
        return switchToCall(callId);
    offHook();
    PendingAction action(10);
    action.setPickUp(callId);
    addPendingAction(action);
    return true;
}

// An own outgoing call that is still being set up or ringing blocks any switch. Without force
// there must also be another call to switch from: a single held call gives false, the same call
// with force gives true.
bool ConnectionManager::canSwitchTo(int callId, bool force) const
{
    ConnectionFilter dialling =
        filter(F::UserEqual | F::OutgoingEqual | F::StateIn, {Connection::SetUp, Connection::Ringing});
    dialling.setUser(m_ownExtension);
    dialling.setOutgoing(true);
    if (m_connections.contains(dialling))
        return false;
    auto hasCall = [callId](const ConnectionList &list) {
        for (const Connection &c : list)
            if (c.callId() == callId)
                return true;
        return false;
    };
    ConnectionFilter heldOrActive = filter(F::UserEqual | F::StateIn, {Connection::Held, Connection::Active});
    heldOrActive.setUser(m_ownExtension);
    if ((force || m_connections.count(heldOrActive) > 1) && hasCall(ownHeldCalls()))
        return true;
    ConnectionFilter conf = filter(F::UserEqual | F::StateIn, {Connection::Conference});
    conf.setUser(m_ownExtension);
    // Conference members are counted apart from held and active calls, so one held call and one
    // conference member do not add up to two.
    if ((force || m_connections.count(conf) > 1) && hasCall(conferenceConnections(QString())))
        return true;
    return false;
}

// Uses force, so a lone held call can be taken back. False means that nothing was sent.
bool ConnectionManager::switchToCall(int callId)
{
    if (!canSwitchTo(callId, true))
        return false;
    // A conference has to be ended before one of its members can be selected. The stored list does
    // not change in between, so the loop below still finds the call.
    for (const Connection &c : conferenceConnections(QString())) {
        if (c.callId() == callId) {
            endConference();
            break;
        }
    }
    for (const Connection &c : ownCalls()) {
        if (c.callId() == callId) {
            sendRaw(m_compose->switchCall(c));
            break;
        }
    }
    return true;
}

// The hang-up waits until the own extension is listed as parked; if that does not happen within
// ten seconds, the call is left as it is.
bool ConnectionManager::parkCall()
{
    if (!canPark())
        return false;
    sendRaw(m_compose->park(m_ownExtension));
    addPendingAction(PendingAction(10, PendingAction::HangUpWhenParked));
    return true;
}

void ConnectionManager::unparkCall()
{
    if (!canUnpark())
        return;
    offHook();
    addPendingAction(PendingAction(10, PendingAction::RetrieveParked));
}

void ConnectionManager::startConference()
{
    if (canStartConference() && !inConference())
        sendRaw(m_compose->conference(m_ownExtension));
}

void ConnectionManager::endConference()
{
    hangUpCurrent();
}

// Only queues the transfer, which goes out once canTransfer holds and lapses after 15 seconds.
// Without an extension the peer of the first ringing or active own call is taken.
void ConnectionManager::transfer(const QString &ext)
{
    PendingAction action(15);
    action.setTransfer(ext.isEmpty() ? consultationPartner() : ext);
    addPendingAction(action);
}

void ConnectionManager::sendDtmf(char digit)
{
    sendRaw(m_compose->dtmf(m_ownExtension, QString(QLatin1Char(digit))));
}

// Tried at once, because the state it waits for may already be there and no further list need
// follow.
void ConnectionManager::addPendingAction(const PendingAction &action)
{
    m_pending.append(action);
    runPendingActions();
}

// Only the head is looked at, and at most one action leaves per call, so actions run strictly in
// their order. An expired head is dropped without being tried. Time also runs for those behind it:
// of two 10 s actions queued together, the second has expired too once the first has waited out
// its time. No timer drives this, so expiry is noticed with the next list or the next action.
void ConnectionManager::runPendingActions()
{
    if (m_pending.isEmpty())
        return;
    const PendingAction head = m_pending.first();
    if (monotonicMs() >= head.deadline || pendingDone(head))
        m_pending.removeFirst();
}

// True means that the command was sent and the action can go; false leaves it at the head for the
// next list.
bool ConnectionManager::pendingDone(const PendingAction &action)
{
    switch (action.type) {
    case PendingAction::PickUpAfterOffHook:
        if (!isOffHook(QString()))
            return false;
        sendRaw(m_compose->pickUpFrom(m_ownExtension, ringingExtensionOf(action.callId)));
        return true;
    case PendingAction::HangUpWhenParked:
        if (!isOwnParked())
            return false;
        hangUp(0);
        return true;
    // No state is awaited here: the command goes out as soon as the action is first in the queue.
    case PendingAction::RetrieveParked:
        sendRaw(m_compose->unpark(m_ownExtension));
        return true;
    case PendingAction::TransferToConsultation: {
        if (!canTransfer(action.extension))
            return false;
        // The command names the first held call, not the one to the consultation partner;
        // canTransfer has just made sure that both exist.
        sendRaw(m_compose->transfer(consultationCalls(action.extension).first()));
        return true;
    }
    default:
        return false;
    }
}

// ------------------------------------------------------------ queries

bool ConnectionManager::ownHas(const QList<int> &states) const
{
    ConnectionFilter f(F::UserEqual | F::StateIn);
    f.setUser(m_ownExtension);
    for (int s : states)
        f.addState(s);
    return m_connections.contains(f);
}

// With inList true it returns connections in one of the states. With false it is meant for a
// single state, as in dialCommunication, because the loop appends once for each state tested. An
// empty number matches any peer, and a leading '#' is ignored.
ConnectionList ConnectionManager::connectionsTo(const QList<int> &states, bool inList, const QString &ext,
                                                const QString &number, bool includeOffHook) const
{
    const QString n = stripHash(number);
    ConnectionList result;
    for (const Connection &c : m_connections) {
        if (c.user() != ext)
            continue;
        if (!(n.isEmpty() || GlobalObjects::numbersMatch(c.peerText(true), n)))
            continue;
        if (!includeOffHook && c.state() == Connection::OffHook)
            continue;
        for (int s : states)
            if ((s == c.state()) == inList)
                result.append(c);
    }
    return result;
}

// The peer text does not narrow the live calls; it only decides about off-hook entries. These are
// added if no connection in the whole list has that peer, and then only on request or when the
// text is the extension itself.
ConnectionList ConnectionManager::connectionsOf(const QString &ext, const QString &peerText,
                                                bool includeOffHook) const
{
    bool peerSeen = false;
    if (!peerText.isEmpty())
        for (const Connection &c : m_connections)
            peerSeen = peerSeen || c.peerText(false) == peerText;
    ConnectionList result;
    for (const Connection &c : m_connections) {
        if (c.user() != ext)
            continue;
        const int s = c.state();
        if (s == Connection::Active || s == Connection::Ringing || s == Connection::Held ||
            s == Connection::Conference || s == Connection::Indication)
            result.append(c);
        else if (s == Connection::OffHook && !peerSeen && (includeOffHook || peerText == c.user()))
            result.append(c);
    }
    return result;
}

ConnectionList ConnectionManager::callsInProgressOf(const QString &ext) const
{
    ConnectionFilter f =
        filter(F::UserEqual | F::StateIn, {Connection::Active, Connection::Held, Connection::Conference});
    f.setUser(ext);
    return m_connections.find(f);
}

ConnectionList ConnectionManager::ringingConnections() const
{
    return m_connections.find(filter(F::StateIn, {Connection::Ringing}));
}

ConnectionList ConnectionManager::activeConnections() const
{
    return m_connections.find(filter(F::StateIn, {Connection::Active}));
}

ConnectionList ConnectionManager::disconnectedConnections() const
{
    return m_connections.find(filter(F::StateIn, {Connection::Disconnected}));
}

// Looks at outgoing internal calls of all extensions, so it also notices a call to the number that
// somebody else is making.
bool ConnectionManager::isCalledInternally(const QString &number) const
{
    ConnectionFilter f = filter(F::OutgoingEqual | F::InternalEqual | F::PeerMatches | F::StateIn,
                                {Connection::SetUp, Connection::Ringing});
    f.setOutgoing(true);
    f.setInternal(true);
    f.setPeer(number);
    return m_connections.contains(f);
}

bool ConnectionManager::hasExternalCallRinging(const QString &ext) const
{
    ConnectionFilter f = filter(F::UserEqual | F::OutgoingEqual | F::InternalEqual | F::StateIn,
                                {Connection::SetUp, Connection::Ringing});
    f.setUser(ext);
    f.setOutgoing(false);
    f.setInternal(false);
    return m_connections.contains(f);
}

// 0 stands for no such connection. If several match, the first in the list decides; stateOfPeer
// works the same way.
int ConnectionManager::stateOfCall(const QString &ext, int callId) const
{
    ConnectionFilter f(F::UserEqual | F::CallIdEqual);
    f.setUser(ext);
    f.setCallId(callId);
    const ConnectionList found = m_connections.find(f);
    return found.isEmpty() ? 0 : found.first().state();
}

int ConnectionManager::stateOfPeer(const QString &ext, const QString &peer) const
{
    ConnectionFilter f(F::UserEqual | F::PeerMatches);
    f.setUser(ext);
    f.setPeer(peer);
    const ConnectionList found = m_connections.find(f);
    return found.isEmpty() ? 0 : found.first().state();
}

// Direction 0 asks for incoming calls and 1 for outgoing ones; any other value, such as the -1
// from canStartConference, takes both. An empty extension means the own one.
bool ConnectionManager::hasRingingCall(int direction, const QString &ext) const
{
    ConnectionFilter f = filter(F::UserEqual | F::StateIn, {Connection::Ringing, Connection::SetUp});
    f.setUser(ext.isEmpty() ? m_ownExtension : ext);
    if (direction == 0 || direction == 1) {
        f.setFlags(f.flags() | F::OutgoingEqual);
        f.setOutgoing(direction == 1);
    }
    return m_connections.contains(f);
}

int ConnectionManager::ringingCallId() const
{
    ConnectionFilter f = filter(F::UserEqual | F::OutgoingEqual | F::StateIn, {Connection::Ringing});
    f.setUser(m_ownExtension);
    f.setOutgoing(false);
    const ConnectionList found = m_connections.find(f, true);
    return found.isEmpty() ? -1 : found.first().callId();
}

ConnectionList ConnectionManager::otherRingingCalls() const
{
    ConnectionFilter f = filter(F::UserDiffers | F::OutgoingEqual | F::StateIn, {Connection::Ringing});
    f.setUser(m_ownExtension);
    f.setOutgoing(false);
    return m_connections.find(f, true);
}

int ConnectionManager::otherRingingCallId() const
{
    const ConnectionList others = otherRingingCalls();
    return others.isEmpty() ? -1 : others.first().callId();
}

// A call ringing at the own extension goes before one ringing elsewhere; -1 means that neither
// exists.
int ConnectionManager::callToTake() const
{
    const int own = ringingCallId();
    return own != -1 ? own : otherRingingCallId();
}

int ConnectionManager::ringingCallIdAt(const QString &ext) const
{
    // Both sides lose their '#', so "#11" and "11" count as the same extension and take the lookup
    // for own calls.
    if (stripHash(ext) == stripHash(m_ownExtension))
        return ringingCallId();
    ConnectionFilter f =
        filter(F::UserEqual | F::OutgoingEqual | F::StateIn | F::CallIdDiffers, {Connection::Ringing});
    f.setUser(ext);
    f.setOutgoing(false);
    // Connections whose call id equals the number of the own extension are left out; an extension
    // that is no number counts as 0 here.
    f.setCallId(m_ownExtension.toInt());
    const ConnectionList found = m_connections.find(f, true);
    return found.isEmpty() ? -1 : found.first().callId();
}

// Gives the pick-up its target, so the own extension is excluded. The result is empty once the
// call no longer rings elsewhere.
QString ConnectionManager::ringingExtensionOf(int callId) const
{
    ConnectionFilter f =
        filter(F::CallIdEqual | F::UserDiffers | F::OutgoingEqual | F::StateIn, {Connection::Ringing});
    f.setCallId(callId);
    f.setUser(m_ownExtension);
    f.setOutgoing(false);
    const ConnectionList found = m_connections.find(f);
    return found.isEmpty() ? QString() : found.first().user();
}

bool ConnectionManager::isIncomingRinging(int callId) const
{
    ConnectionFilter f =
        filter(F::UserEqual | F::OutgoingEqual | F::StateIn, {Connection::SetUp, Connection::Ringing});
    f.setUser(m_ownExtension);
    f.setOutgoing(false);
    // Id 0 asks about any incoming call, so the id is compared only if one is given.
    if (callId != 0) {
        f.setFlags(f.flags() | F::CallIdEqual);
        f.setCallId(callId);
    }
    return m_connections.contains(f);
}

bool ConnectionManager::hasPickableCall() const
{
    ConnectionFilter f =
        filter(F::OutgoingEqual | F::StateIn | F::CallIdDiffers, {Connection::Ringing, Connection::SetUp});
    f.setOutgoing(false);
    f.setCallId(m_ownExtension.toInt());
    return m_connections.contains(f);
}

// Follows the cases of hangUp. A call being set up, ringing or active can be ended directly. A
// held or conference call can too, unless a different call is being set up or ringing, since
// hangUp would first have to switch away from it. With id 0, being off hook is enough.
bool ConnectionManager::canHangUp(int callId) const
{
    ConnectionFilter f =
        filter(F::UserEqual | F::StateIn, {Connection::SetUp, Connection::Ringing, Connection::Active});
    f.setUser(m_ownExtension);
    if (callId != 0) {
        f.setFlags(f.flags() | F::CallIdEqual);
        f.setCallId(callId);
    }
    if (m_connections.contains(f))
        return true;
    if (callId != 0) {
        ConnectionFilter other =
            filter(F::UserEqual | F::CallIdDiffers | F::StateIn, {Connection::SetUp, Connection::Ringing});
        other.setUser(m_ownExtension);
        other.setCallId(callId);
        if (m_connections.contains(other))
            return false;
        ConnectionFilter held =
            filter(F::UserEqual | F::CallIdEqual | F::StateIn, {Connection::Conference, Connection::Held});
        held.setUser(m_ownExtension);
        held.setCallId(callId);
        return m_connections.contains(held);
    }
    return isOffHook(QString());
}

// True for a call coming in at any extension, the own one included, and for a call that pickUp
// would reach by switching.
bool ConnectionManager::canPickUp(int callId) const
{
    ConnectionFilter f =
        filter(F::CallIdEqual | F::OutgoingEqual | F::StateIn, {Connection::Ringing, Connection::SetUp});
    f.setCallId(callId);
    f.setOutgoing(false);
    if (m_connections.contains(f))
        return true;
    return canSwitchTo(callId, false);
}

bool ConnectionManager::isOffHook(const QString &ext) const
{
    ConnectionFilter f = filter(F::UserEqual | F::StateIn, {Connection::OffHook});
    f.setUser(ext.isEmpty() ? m_ownExtension : ext);
    return m_connections.contains(f);
}

// Parking needs flexible numbering and an active external call at the own extension; an internal
// call alone does not allow it.
bool ConnectionManager::canPark() const
{
    if (!GlobalObjects::flexibleNumbering())
        return false;
    ConnectionFilter f = filter(F::UserEqual | F::InternalEqual | F::StateIn, {Connection::Active});
    f.setUser(m_ownExtension);
    f.setInternal(false);
    return m_connections.contains(f);
}

bool ConnectionManager::canUnpark() const
{
    return GlobalObjects::flexibleNumbering() && !parkedConnections().isEmpty();
}

ConnectionList ConnectionManager::parkedConnections() const
{
    return m_connections.find(filter(F::StateIn, {Connection::Parked}));
}

ConnectionList ConnectionManager::ownCalls() const
{
    ConnectionFilter f =
        filter(F::UserEqual | F::StateNotIn, {Connection::OffHook, Connection::Disconnected});
    f.setUser(m_ownExtension);
    return m_connections.find(f);
}

bool ConnectionManager::isOwnParked() const
{
    return ownHas({Connection::Parked});
}

ConnectionList ConnectionManager::ownHeldCalls() const
{
    ConnectionFilter f = filter(F::UserEqual | F::StateIn, {Connection::Held});
    f.setUser(m_ownExtension);
    return m_connections.find(f);
}

// A ringing call in either direction blocks the conference. After that two calls, active or held,
// are enough, for instance one of each.
bool ConnectionManager::canStartConference() const
{
    if (!GlobalObjects::flexibleNumbering() || hasRingingCall(-1, QString()))
        return false;
    ConnectionFilter f = filter(F::UserEqual | F::StateIn, {Connection::Active, Connection::Held});
    f.setUser(m_ownExtension);
    return m_connections.count(f) > 1;
}

bool ConnectionManager::inConference() const
{
    return GlobalObjects::flexibleNumbering() && !conferenceConnections(QString()).isEmpty();
}

ConnectionList ConnectionManager::conferenceConnections(const QString &ext) const
{
    ConnectionFilter f = filter(F::UserEqual | F::StateIn, {Connection::Conference});
    f.setUser(ext.isEmpty() ? m_ownExtension : ext);
    return m_connections.find(f);
}

// An empty peer asks whether there is any held or conference call. Unlike canSwitchTo without
// force, one such call is enough, but an outgoing call not yet answered blocks this as well.
bool ConnectionManager::canSwitchToPeer(const QString &peer) const
{
    ConnectionFilter dialling =
        filter(F::UserEqual | F::OutgoingEqual | F::StateIn, {Connection::SetUp, Connection::Ringing});
    dialling.setUser(m_ownExtension);
    dialling.setOutgoing(true);
    if (m_connections.contains(dialling))
        return false;
    ConnectionFilter f = filter(F::UserEqual | F::StateIn, {Connection::Held, Connection::Conference});
    f.setUser(m_ownExtension);
    if (!peer.isEmpty()) {
        f.setFlags(f.flags() | F::PeerMatches);
        f.setPeer(peer);
    }
    return m_connections.contains(f);
}

// Returns the held calls, which are the ones to be transferred, and not the call to ext. That call
// only has to exist, ringing or active; without it or without a held call the result is empty.
ConnectionList ConnectionManager::consultationCalls(const QString &ext) const
{
    const ConnectionList held = ownHeldCalls();
    if (held.isEmpty())
        return {};
    ConnectionFilter f =
        filter(F::UserEqual | F::StateIn | F::PeerMatches, {Connection::Ringing, Connection::Active});
    f.setUser(m_ownExtension);
    f.setPeer(ext);
    return m_connections.contains(f) ? held : ConnectionList();
}

QString ConnectionManager::consultationPartner() const
{
    ConnectionFilter f = filter(F::UserEqual | F::StateIn, {Connection::Ringing, Connection::Active});
    f.setUser(m_ownExtension);
    const ConnectionList found = m_connections.find(f);
    return found.isEmpty() ? QString() : found.first().peerText(false);
}

bool ConnectionManager::canTransfer(const QString &ext) const
{
    return !consultationCalls(ext.isEmpty() ? consultationPartner() : ext).isEmpty();
}

// Looks at all extensions, so one call id can return a connection for each party.
ConnectionList ConnectionManager::liveConnectionsOfCall(int callId) const
{
    ConnectionFilter f = filter(F::CallIdEqual | F::StateNotIn,
                                {Connection::SetUp, Connection::Disconnected, Connection::OffHook,
                                 Connection::Parked, Connection::Transferred});
    f.setCallId(callId);
    return m_connections.find(f);
}

bool ConnectionManager::hasActiveCall() const
{
    return ownHas({Connection::Active});
}

// ------------------------------------------------------------ staple dialling and redial

void ConnectionManager::setDialMode(DialMode mode)
{
    // The old mode is wound down before the new one is stored, because autoStop itself sets the
    // mode to None. Setting the mode that already runs therefore ends that run first and begins a
    // new one.
    if (m_dialMode == DialMode::StapleDialling)
        stapleStop();
    else if (m_dialMode == DialMode::AutomaticRedial)
        autoStop(true);
    m_dialMode = mode;
}

void ConnectionManager::startStapleDial(const QString &ext, const ContactObject &co)
{
    m_dialContact = co;
    m_dialExtension = ext;
    m_dialIndex = 0;
    // Sorts the stored copy, so the caller's contact keeps its order and m_dialIndex refers to the
    // sorted one.
    m_dialContact.sortComms();
    setDialMode(DialMode::StapleDialling);
    stapleStep();
}

// Dials the first number from m_dialIndex on that is marked for it and has no call at this
// extension. A number whose failed call is still listed is skipped as well, which keeps a fast
// round from repeating it. Past the last number the mode ends.
void ConnectionManager::stapleStep()
{
    const QList<Communication> &comms = m_dialContact.comms();
    while (m_dialIndex >= 0 && m_dialIndex < comms.size()) {
        const Communication &comm = comms.at(m_dialIndex);
        const QStringList command =
            m_compose->dial(m_dialExtension, GlobalObjects::externalDialString(comm.number));
        if (comm.powerdial != 0 &&
            connectionsTo({Connection::Active, Connection::Ringing, Connection::Disconnected,
                           Connection::Held, Connection::Conference},
                          true, m_dialExtension, comm.realnumber, false)
                .isEmpty() &&
            fitsDial(command)) {
            addToRepeatList(m_dialContact, m_dialIndex);
            sendRaw(command);
            emit tryToDial();
            lockDial();
            emit stapleState(m_dialContact, m_dialIndex);
            return;
        }
        ++m_dialIndex;
    }
    m_dialIndex = -2;
    setDialMode(DialMode::None);
    emit stapleFinished();
}

void ConnectionManager::stapleStop()
{
    m_stapleTimer->stop();
    emit stapleFinished();
}

void ConnectionManager::stapleNext()
{
    stapleTimeout();
}

void ConnectionManager::stapleTimeout()
{
    // The ring limit belongs to the number left: running on, it would hang
    // up the next number's call.
    m_stapleTimer->stop();
    hangUpCurrent();
    // The hang-up takes effect only after the server has passed it on, so the next number waits
    // one second.
    m_stapleDelayTimer->start(1000);
}

void ConnectionManager::stapleDelay()
{
    // The index moves on only after the pause, so lists that arrive meanwhile are still compared
    // with the number just left.
    ++m_dialIndex;
    stapleStep();
}

void ConnectionManager::makeOffer(OfferKind kind, bool showRings)
{
    // Stored before the signal, since a receiver may call autoStart directly, which copies the
    // kind from here.
    m_offerKind = kind;
    emit autoOffer(m_activityContact, m_activityIndex, showRings);
}

// Offers a redial once for each failed outgoing call of the own extension. Calls with cause 0, 22
// or 49 give no offer.
void ConnectionManager::checkRedialOffer()
{
    for (const Connection &c : m_connections) {
        if (!c.outgoing() || c.state() != Connection::Disconnected || c.cause() == 0 || c.cause() == 22 ||
            c.cause() == 49)
            continue;
        if (c.user() != m_ownExtension || m_offered.contains(c.guid()))
            continue;
        bool answered = false;
        for (const Connection &o : connectionsOf(c.user(), QString(), true))
            answered = answered || o.state() == Connection::Active;
        // The failure is not marked as offered here, so the offer is only put off: it follows when
        // the active call has ended and the failure is still listed.
        if (answered)
            continue;
        // Marked before the signal goes out, so that a list handled meanwhile cannot offer the
        // same failure again.
        m_offered.insert(c.guid());
        makeOffer(OfferKind::FailedCall, false);
        hangUpAfterFailedClientDial();
    }
}

// Clears the failed call of a number dialled from the client, once for each failure. Nothing is
// sent while an own call is held, because the command names only the extension.
void ConnectionManager::hangUpAfterFailedClientDial()
{
    if (!ownHeldCalls().isEmpty())
        return;
    for (const Connection &c : m_connections) {
        if (c.state() != Connection::Disconnected || c.cause() == 22 || c.cause() == 0 ||
            !m_dialedByClient.contains(c.peerText(false)))
            continue;
        // The first matching failure decides: if it has been cleared before, the method ends
        // without looking at later ones.
        if (m_clearedFailures.contains(c.guid()))
            return;
        m_clearedFailures.insert(c.guid());
        sendRaw(m_compose->hangUp(m_ownExtension));
        return;
    }
}

void ConnectionManager::autoStart(const QString &user, const ContactObject &co, int ci, int numTries,
                                  int interval, int rings)
{
    // Taken over before setDialMode below, which clears both kinds if it has to end a running
    // redial.
    if (m_offerKind != OfferKind::None)
        m_redialKind = m_offerKind;
    m_dialContact = co;
    m_dialIndex = ci;
    m_dialExtension = user;
    m_autoInterval = qMax(1, interval);
    // autoDelay counts down before it reports, so the extra one makes an interval of 5 begin with
    // 5 and not with 4.
    m_autoCountdown = m_autoInterval + 1;
    m_autoTryCount = numTries;
    m_autoTryNr = 0;
    m_autoRings = rings;
    m_countedFailures.clear();
    for (const Connection &c : m_connections)
        if (c.state() == Connection::Disconnected)
            m_countedFailures.insert(c.guid()); // failures before the start are not attempts
    // A running redial is ended first; autoStop resets the kinds, so a
    // restarted redial is a plain one.
    setDialMode(DialMode::AutomaticRedial);
    autoDelay();
}

// One step of the countdown. With an interval of 5 and 2 tries it reports 5, 4, 3, 2, 1, 0 and
// dials, which makes the try number 1. No timer runs then: the next step comes from
// new_list_received when the call fails. It reports 4 down to 0 and dials again, and after the
// second failure the try number has reached 2 and the redial ends.
void ConnectionManager::autoDelay()
{
    --m_autoCountdown;
    emit autoState(m_dialContact, m_dialIndex, m_autoTryNr, m_autoCountdown);
    if (m_autoCountdown <= 0) {
        autoDialNow();
        ++m_autoTryNr;
        m_autoCountdown = m_autoInterval;
    } else if (m_autoTryNr >= m_autoTryCount) {
        setDialMode(DialMode::None);
    } else {
        m_autoDelayTimer->start(1000);
    }
}

void ConnectionManager::autoDialNow()
{
    const QString number = dialString(m_dialContact, m_dialContact.getComm(m_dialIndex));
    // The time is renewed with each attempt, so a long redial is still known as a client dial when
    // its call fails.
    m_dialedByClient[number] = monotonicMs();
    sendRaw(m_compose->dial(m_dialExtension, number));
}

void ConnectionManager::autoConnectTimerTimeout()
{
    // Set before the hang-up, because the next list may still show the call ringing and would
    // start the ring limit again. The next counted failure clears it.
    m_autoConnectFired = true;
    hangUpCurrent();
}

void ConnectionManager::autoSetInterval(int interval)
{
    m_autoInterval = qMax(1, interval);
    // The countdown in progress begins again with the full new interval.
    m_autoCountdown = m_autoInterval + 1;
}

// Sets the mode directly, as setDialMode calls this method and would recurse. The argument is
// false only when the telephone was taken off hook without a recent command; all other calls pass
// true, even when the redial got through.
void ConnectionManager::autoStop(bool cancelledByUser)
{
    m_dialMode = DialMode::None;
    m_autoDelayTimer->stop();
    m_autoConnectTimer->stop();
    emit autoFinished(cancelledByUser);
    m_redialKind = OfferKind::None;
    m_offerKind = OfferKind::None;
    m_autoConnectFired = false;
}

void ConnectionManager::autoStop()
{
    autoStop(true);
}

// ------------------------------------------------------------ locked numbers, redial list, durations

void ConnectionManager::addToRepeatList(const ContactObject &co, int ci)
{
    // An entry per number dialled: dialling one again moves it to the top
    // (with the contact it was dialled as now), so the menu never lists a
    // number twice.  Typed numbers all share one nameless contact: the
    // number tells them apart.  Without a number the contact and index do.
    const Communication &comm = co.getComm(ci);
    const QString dialled = dialString(co, comm);
    const auto sameEntry = [&](const RepeatEntry &e) {
        const Communication &other = e.contact.getComm(e.ci);
        // Without a number the dial string tells nothing, so both entries must lack one and agree
        // in index and names. An entry with a number never equals one without.
        if (comm.number.isEmpty() || other.number.isEmpty())
            return comm.number.isEmpty() && other.number.isEmpty() && e.ci == ci &&
                   e.contact.name == co.name && e.contact.firstname == co.firstname;
        return dialString(e.contact, other) == dialled;
    };
    // Dialling the newest entry again under the same name changes nothing, so no signal is sent. A
    // changed name goes on, so that the entry takes over the new contact.
    if (!m_repeatList.isEmpty()) {
        const RepeatEntry &newest = m_repeatList.first();
        if (sameEntry(newest) && newest.contact.name == co.name && newest.contact.firstname == co.firstname)
            return;
    }
    m_repeatList.removeIf(sameEntry);
    m_repeatList.prepend(RepeatEntry(co, ci));
    while (m_repeatList.size() > kRepeatEntries)
        m_repeatList.removeLast();
    emit repeatListUpdate();
}

// Ten seconds is the longest the lock lasts: a list that shows a call at the own extension, or a
// refused command, lifts it earlier.
void ConnectionManager::lockDial()
{
    m_dialLocked = true;
    m_dialLockTimer->start(10000);
}

void ConnectionManager::unlock_dial()
{
    m_dialLocked = false;
}

void ConnectionManager::stop_lock_timer()
{
    m_dialLockTimer->stop();
    unlock_dial();
}

// The timer runs each 30 seconds and an entry must be at least 30 seconds old, so it lives between
// 30 and about 60 seconds. Stored at 1000 ms, it goes with the first run from 31000 on. The keys
// are gathered first, because removing them inside the loop would disturb the iterator.
void ConnectionManager::removeDialedByClientNumbers()
{
    const qint64 now = monotonicMs();
    QStringList expired;
    for (auto it = m_dialedByClient.constBegin(); it != m_dialedByClient.constEnd(); ++it)
        if (it.value() + 30000 <= now)
            expired << it.key();
    removeNumbers(expired);
}

void ConnectionManager::removeNumbers(const QStringList &numbers)
{
    for (const QString &n : numbers)
        m_dialedByClient.remove(n);
}

// Uses the same conditions as hangUpAfterFailedClientDial but sends nothing, and it also reports a
// failure that has already been cleared.
bool ConnectionManager::hasFailedClientDial() const
{
    for (const Connection &c : m_connections)
        if (c.state() == Connection::Disconnected && c.cause() != 22 && c.cause() != 0 &&
            m_dialedByClient.contains(c.peerText(false)))
            return true;
    return false;
}

// Counts one time for the own extension, not one for each call: if a second call is connected when
// the first ends, the count goes on. At 0:59:59 the next second carries through to 1:00:00, and
// the hours have no upper limit.
void ConnectionManager::addSecondToConnectionDuration()
{
    if (ownHas({Connection::Active, Connection::Held, Connection::Conference})) {
        if (++m_durationSecs >= 60) {
            m_durationSecs = 0;
            if (++m_durationMins >= 60) {
                m_durationMins = 0;
                ++m_durationHours;
            }
        }
        emit connectionDuration(true, m_durationSecs, m_durationMins, m_durationHours);
    } else {
        // With no call left the count returns to zero and the timer stops, so the false signal is
        // sent once; the next connected call starts the timer again in new_list_received.
        m_durationSecs = m_durationMins = m_durationHours = 0;
        m_durationTimer->stop();
        emit connectionDuration(false, 0, 0, 0);
    }
}

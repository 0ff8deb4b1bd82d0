// The client's one call-control object, created once at start-up.  It owns
// the "cti" connection (a jxsock_listener), keeps the PBX's current
// connections as the listener delivers them, and on each new list runs the
// follow-up actions, the staple-dial and redial checks and the duration
// counter before the views recompute themselves (update()).  Call commands
// are built by Compose and sent as "raw_out"; the manager never waits for an
// answer, it sees the effect in a later list.
//
// Time limits (follow-up actions, numbers dialled by the client) are read
// from a monotonic clock in milliseconds; tests may replace it.
#pragma once

#include "client/contacts/contactobject.h"
#include "client/core/connection.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>

class Compose;
class ParamstrParser;
class QTimer;
class QWidget;
class jxsock_listener;

// A follow-up step queued until a later list shows the PBX has reacted.
class PendingAction
{
  public:
    enum Type {
        None = 0,
        PickUpAfterOffHook = 1,
        HangUpWhenParked = 2,
        RetrieveParked = 3,
        TransferToConsultation = 4
    };

    PendingAction() = default;
    explicit PendingAction(int seconds, int type = None);
    void setPickUp(int callId)
    {
        type = PickUpAfterOffHook;
        this->callId = callId;
    }
    void setTransfer(const QString &ext)
    {
        type = TransferToConsultation;
        extension = ext;
    }

    int callId = 0;
    QString extension;
    int type = None;
    qint64 deadline = 0; // monotonic ms
};

class RepeatEntry
{
  public:
    RepeatEntry() = default;
    RepeatEntry(const ContactObject &co, int ci) : contact(co), ci(ci) {}
    ContactObject contact;
    int ci = -1;
};

class ConnectionManager : public QObject
{
    Q_OBJECT
  public:
    static constexpr int kRetryMs = 10000;
    // The connection retry interval; tests shorten it (0 or less: the default).
    static void setRetryInterval(int ms);
    static int retryInterval();
    static constexpr int kRepeatEntries = 9;

    // How the manager is dialling on its own, if at all.
    enum class DialMode { None = 0, StapleDialling = 1, AutomaticRedial = 2 };
    // What a redial offer came from.  A redial keeps the kind of the offer
    // it was started from: None is a plain redial.
    enum class OfferKind { None = 0, FailedCall = 1, ClearedWhileRinging = 2 };

    ConnectionManager();
    ~ConnectionManager() override;

    // The main window, set once it exists (parent of the password prompt).
    static QWidget *mainWindow;
    // Monotonic milliseconds; tests replace it.
    static qint64 monotonicMs();
    static void setMonotonicClock(std::function<qint64()> clock);
    // Asks for the CTI password; none when cancelled.  Tests replace it.
    void setPasswordPrompt(std::function<std::optional<QString>(const QString &user)> prompt)
    {
        m_prompt = std::move(prompt);
    }

    QString ownExtension() const { return m_ownExtension; }
    const ConnectionList &connections() const { return m_connections; }
    QList<RepeatEntry> &repeatList() { return m_repeatList; }
    bool isCtiEnabled() const { return m_ctiEnabled; }
    bool isLoggedIn() const;
    // A new login is due by the retry timer (after a failure or "busy").
    bool isRetryPending() const;
    QStringList serverApps() const;
    jxsock_listener *listener() const { return m_listener; }
    DialMode dialMode() const { return m_dialMode; }
    int dialIndex() const { return m_dialIndex; }
    bool isDialLocked() const { return m_dialLocked; }
    // A dial the PBX never answered was given up: the next may go at once.
    void dialGivenUp() { stop_lock_timer(); }
    void setReconnectDelay(int ms) { m_reconnectDelay = ms; }
    // While held (the first-start preferences are open) a change of the
    // server settings does not log in: the defaults written meanwhile are no
    // one's choice.  Releasing connects once with what is set then.
    void setHeld(bool held);
    bool isHeld() const { return m_held; }

    // Sending and call control.
    void sendRaw(const QStringList &pair);
    void dial(const QString &ext, const ContactObject &co, int ci);
    void dialCommunication(const QString &ext, const ContactObject &co, int ci);
    void answer();
    void offHook();
    void hangUp(int callId);
    void hangUpCurrent();
    bool pickUp(int callId);
    bool switchToCall(int callId);
    bool parkCall();
    void unparkCall();
    void startConference();
    void endConference();
    void transfer(const QString &ext);
    void sendDtmf(char digit);
    void addPendingAction(const PendingAction &action);
    int pendingActionCount() const { return int(m_pending.size()); }
    void emitDialUp(const ContactObject &co, int ci) { emit dialUp(co, ci); }

    // Queries.
    ConnectionList connectionsOf(const QString &ext, const QString &peerText, bool includeOffHook) const;
    ConnectionList callsInProgressOf(const QString &ext) const;
    ConnectionList ringingConnections() const;
    ConnectionList activeConnections() const;
    ConnectionList disconnectedConnections() const;
    bool isCalledInternally(const QString &number) const;
    bool hasExternalCallRinging(const QString &ext) const;
    int stateOfCall(const QString &ext, int callId) const;
    int stateOfPeer(const QString &ext, const QString &peer) const;
    bool hasRingingCall(int direction, const QString &ext) const;
    int ringingCallId() const;
    ConnectionList otherRingingCalls() const;
    int otherRingingCallId() const;
    int callToTake() const;
    int ringingCallIdAt(const QString &ext) const;
    QString ringingExtensionOf(int callId) const;
    bool isIncomingRinging(int callId) const;
    bool hasPickableCall() const;
    bool canHangUp(int callId) const;
    bool canPickUp(int callId) const;
    bool isOffHook(const QString &ext) const;
    bool canPark() const;
    bool canUnpark() const;
    bool canParkOrUnpark() const { return canPark() || canUnpark(); }
    ConnectionList parkedConnections() const;
    ConnectionList ownCalls() const;
    bool hasOwnCall() const { return !ownCalls().isEmpty(); }
    bool isOwnParked() const;
    ConnectionList ownHeldCalls() const;
    bool canStartConference() const;
    bool inConference() const;
    ConnectionList conferenceConnections(const QString &ext) const;
    bool canSwitchToPeer(const QString &peer) const;
    bool canSwitchTo(int callId, bool force) const;
    ConnectionList consultationCalls(const QString &ext) const;
    QString consultationPartner() const;
    bool canTransfer(const QString &ext) const;
    ConnectionList liveConnectionsOfCall(int callId) const;
    bool hasActiveCall() const;
    ConnectionList connectionsTo(const QList<int> &states, bool inList, const QString &ext,
                                 const QString &number, bool includeOffHook) const;

    // Staple dialling and automatic redial.
    void startStapleDial(const QString &ext, const ContactObject &co);
    void stapleStep();
    void setDialMode(DialMode mode);
    void autoDialNow();
    void checkRedialOffer();
    void hangUpAfterFailedClientDial();

    // Locked numbers, redial list, numbers dialled by the client, dial lock.
    void addToRepeatList(const ContactObject &co, int ci);
    void lockDial();
    void removeNumbers(const QStringList &numbers);
    bool hasFailedClientDial() const;
    bool isDialedByClient(const QString &number) const { return m_dialedByClient.contains(number); }

  public slots:
    void connectListener();
    void new_list_received(const ConnectionList &con);
    void settings_changed(const QStringList &groups);
    void force_update();
    void stapleStop();
    void stapleNext();
    void autoStart(const QString &user, const ContactObject &co, int ci, int numTries, int interval,
                   int rings);
    void autoSetInterval(int interval);
    void autoStop(bool cancelledByUser);
    void autoStop();

  protected slots:
    void socketFailure();
    void socketOk(const QString &text, int success);
    void cti_enable_status(bool v);
    void stapleTimeout();
    void stapleDelay();
    void autoDelay();
    void unlock_dial();
    void stop_lock_timer();
    void autoConnectTimerTimeout();
    void removeDialedByClientNumbers();
    void addSecondToConnectionDuration();
    void setActivityObject();

  signals:
    void update();
    void loginState(const QString &version, int success);
    void newLogin();
    void logout();
    void error();
    void ctiStatusChanged();
    void activity(bool v);
    void dispatch(ParamstrParser &parser, const QString &from, const QString &to);
    void stapleState(const ContactObject &co, int ci);
    void stapleFinished();
    void autoOffer(const ContactObject &co, int ci, bool showRings);
    void autoState(const ContactObject &co, int ci, int tryNr, int seconds);
    void autoFinished(bool cancelled);
    void connectionDuration(bool duration, int secs, int mins, int hours);
    void repeatListUpdate();
    void number_locked(const QString &ln);
    void tryToDial();
    // A command was refused by the server; the reason is also in the error log.
    void commandRefused(const QString &reason);
    void newActivityCo(const ContactObject &co, int ci);
    void dialUp(const ContactObject &co, int ci);
    void forceUpdateCheck();

  private:
    void runPendingActions();
    bool pendingDone(const PendingAction &action);
    bool ownHas(const QList<int> &states) const;
    void makeOffer(OfferKind kind, bool showRings);
    QString dialString(const ContactObject &co, const Communication &comm) const;
    // Whether a dial command reaches the PBX whole; a longer one is not
    // sent, and the user is told.
    bool fitsDial(const QStringList &command);

    DialMode m_dialMode = DialMode::None;
    OfferKind m_redialKind = OfferKind::None;
    OfferKind m_offerKind = OfferKind::None;
    QStringList m_lockedNumbers;
    ConnectionList m_connections;
    QString m_ownExtension = QStringLiteral("11");
    jxsock_listener *m_listener;
    Compose *m_compose;
    QTimer *m_retryTimer;
    QTimer *m_commandTimer;
    bool m_connectFailed = false;
    ContactObject m_dialContact{true, QStringLiteral("devezer")};
    int m_dialIndex = -1;
    QString m_dialExtension;
    ContactObject m_activityContact{true, QStringLiteral("devezer")};
    int m_activityIndex = -1;
    Connection m_activityConnection;
    QTimer *m_stapleTimer;
    QTimer *m_stapleDelayTimer;
    QTimer *m_autoDelayTimer;
    QTimer *m_autoConnectTimer;
    int m_autoInterval = 1;
    int m_autoCountdown = 0;
    int m_autoTryCount = 5;
    int m_autoTryNr = 0;
    int m_autoRings = 5;
    bool m_ctiEnabled = false;
    bool m_autoConnectFired = false;
    QList<RepeatEntry> m_repeatList;
    QTimer *m_dialLockTimer;
    bool m_dialLocked = false;
    QMap<QString, qint64> m_dialedByClient; // dial string -> monotonic ms
    QTimer *m_dialedCleanupTimer;
    int m_durationSecs = 0;
    int m_durationMins = 0;
    int m_durationHours = 0;
    QTimer *m_durationTimer;
    int m_reconnectDelay = 0;
    bool m_held = false;
    bool m_connectWhenReleased = false;
    QList<PendingAction> m_pending;
    // Disconnected records already acted on: a failed call is handled once
    // however many lists still show it.
    QSet<unsigned long> m_offered;
    QSet<unsigned long> m_clearedFailures;
    QSet<unsigned long> m_countedFailures;
    std::function<std::optional<QString>(const QString &)> m_prompt;
};

// The client's login session on the server's "ses" service.  After the
// login handshake it creates a server session, logs it in as the user,
// reads the user list, the user's rights and a few profile values, and
// checks every 30 s that the session is still valid, and more often for a
// while after each log-in (below).  sessionReady() starts
// everything that needs a session; sessionInvalid() makes the owner log in
// again.  Only a session that exists is checked: once it is discarded (the
// owner logged out, perhaps to a log-in the server refuses) no check goes
// out and a late check reply announces nothing, so a refused password is
// not tried again every 30 s.  Request values go through the line codec's
// escaping, so a password holding a quote, a backslash or a line break
// stays one value.  With auto-retry set (the start-up gives it the CTI
// connection's pause) a "ses" login answered busy, closed before its
// answer or lost later is made again until discard_session().
//
// Who is online is asked with every check, the first one right at the
// log-in.  After a server restart the other desks come back one retry
// pause after another, so for kSoonWindowMs after a log-in the checks come
// every kSoonCheckMs: a desk that came back first learns within seconds
// who followed it, not at the next 30 s check.  A user heard from (a chat
// line or a file offer routed from him) is online meanwhile.
#pragma once

#include "client/core/jxsock_connection.h"

#include <QMap>
#include <QPair>
#include <QStringList>

class QTimer;

class jxsock_session : public jxsock_connection
{
    Q_OBJECT
  public:
    using ProfileDefaults = QList<QPair<QString, QString>>;

    // The request whose reply is awaited, in the order of the log-in:
    // Create .. GetChatRight once, then Check, GetOnlineUsers and one
    // GetProfile per profile key every 30 s, Idle in between.
    enum class State {
        Idle = 0,
        Create = 1,
        SetUser = 2,
        SetPassword = 3,
        GetUsers = 4,
        GetPhoneRight = 5,
        GetNotifyRestrictRight = 10,
        GetAdminRight = 6,
        GetChatRight = 7,
        Check = 8,
        GetOnlineUsers = 9,
        GetProfile = 11
    };

    static constexpr int kCheckMs = 30000;
    static constexpr int kSoonCheckMs = 2000;
    static constexpr int kSoonWindowMs = 20000;

    jxsock_session();

    // The pause between two checks (tests shorten it).
    static void setCheckInterval(int ms);
    static int checkInterval();

    void setProfileDefaults(const ProfileDefaults &defaults);

    QString sid() const { return m_sid; }
    QStringList users() const { return m_users; }
    QStringList onlineUsers() const { return m_onlineUsers; }
    QStringList phoneRights() const { return m_phoneRights; }
    bool isAdmin() const { return m_admin; }
    bool hasChatRight() const { return m_chat || m_admin; }
    bool isNotifyRestricted() const { return m_notifyRestricted && !m_admin; }
    // An absent key reads as empty text (and is entered as empty).
    QString profileValue(const QString &key);
    State state() const { return m_state; }
    // A line from user has just arrived: he is online until a check says
    // otherwise.
    void userSeen(const QString &user);

  public slots:
    void get_new_session();
    void discard_session();
    void update_rights();
    void update_profile();
    void send_validate();
    void socketFailure();

  signals:
    void report_error(const QString &text);
    void gotPhoneRightList(const QStringList &list);
    void sessionInvalid();
    void sessionReady();
    void newUserList(const QStringList &list);
    void usersOnline(const QStringList &list);

  protected:
    void handleLine(ParamstrParser &line) override;
    void loggedIn(ParamstrParser &handshake) override;

  private:
    void sendRequest(const QString &command, const QList<QPair<QString, QString>> &params = {});
    void handleReply(ParamstrParser &line);
    void requestNextProfile();

    State m_state = State::Idle;
    // A request is out and its reply has not come yet.  The server answers
    // in order, so a rights update or a check asked for meanwhile waits for
    // it: sent at once, its requests would take the replies meant for
    // others.
    bool m_awaiting = false;
    bool m_rightsWanted = false;
    bool m_checkWanted = false;
    // Checks left that come kSoonCheckMs after the one before.
    int m_soonChecks = 0;
    QString m_sid;
    QStringList m_users;
    QStringList m_phoneRights;
    QStringList m_onlineUsers;
    bool m_chat = false;
    bool m_admin = false;
    bool m_notifyRestricted = false;
    QTimer *m_validation;
    ProfileDefaults m_profileDefaults;
    QPair<QString, QString> m_currentProfile;
    qsizetype m_nextProfile = 0;
    QMap<QString, QString> m_profileValues;
};

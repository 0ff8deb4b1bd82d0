/*
 * Logs in to the "ses" service, creates a session and keeps it checked, with one request under way
 * at a time. A reply is understood only through m_state, which names the request it answers. A
 * login runs create, user, password, user list, four rights, check, online users and profile
 * values, each reply sending the next request; later the timer starts again at the check. Calls
 * that come while m_awaiting is set leave a flag, which handleLine() serves once no reply is due.
 * Losing the connection drops the session id, and with it checks and rights updates stop.
 */
#include "client/core/jxsock_session.h"

#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>

namespace
{

// Sorting lets two lists be compared whatever order the server used, and empty parts are dropped:
// "bob,,al" gives al, bob.
QStringList sortedUsers(const QString &text)
{
    QStringList list = text.split(u',', Qt::SkipEmptyParts);
    list.sort();
    return list;
}

// Shared by all session objects of the process; a change takes effect when a timer is next
// started. Zero or a negative interval restores kCheckMs.
int g_checkMs = jxsock_session::kCheckMs;

} // namespace

void jxsock_session::setCheckInterval(int ms)
{
    g_checkMs = ms > 0 ? ms : kCheckMs;
}

int jxsock_session::checkInterval()
{
    return g_checkMs;
}

jxsock_session::jxsock_session() : m_validation(new QTimer(this))
{
    // Single-shot, so that each check reply can choose the pause before the next check.
    m_validation->setSingleShot(true);
    connect(m_validation, &QTimer::timeout, this, &jxsock_session::send_validate);
    connect(this, &jxsock_connection::jxsock_closed, this, &jxsock_session::socketFailure);
    connect(this, &jxsock_connection::jxsock_error, this, &jxsock_session::socketFailure);
}

void jxsock_session::setProfileDefaults(const ProfileDefaults &defaults)
{
    m_profileDefaults = defaults;
    // The defaults answer until the server's values have been fetched.
    m_profileValues.clear();
    for (const auto &[key, value] : defaults)
        m_profileValues.insert(key, value);
}

QString jxsock_session::profileValue(const QString &key)
{
    return m_profileValues[key];
}

// command key="value" ... with every value escaped by the line codec.
void jxsock_session::sendRequest(const QString &command, const QList<QPair<QString, QString>> &params)
{
    QString line = command;
    for (const auto &[key, value] : params)
        line += u' ' + key + QStringLiteral("=\"") + ParamstrParser::escapeValue(value) + u'"';
    sendLine(line + u'\n');
    // Marks a reply as due. The caller must set m_state to match, or the reply is read as the
    // answer to an earlier request.
    m_awaiting = true;
}

void jxsock_session::get_new_session()
{
    // With no id, send_validate() and update_rights() do nothing until the create reply brings a
    // new one.
    m_sid.clear();
    m_validation->stop();
    QString host = GlobalObjects::serverHost();
    int port = GlobalObjects::serverPort();
    qCDebug(lcClient).noquote()
        << QStringLiteral("jxsock_session: session object connecting to %1:%2").arg(host).arg(port);
    connect_to_jxsock(host, port, QStringLiteral("ses"), GlobalObjects::serverUser(),
                      GlobalObjects::serverPassword());
}

// Leaves m_awaiting alone, because a reply may still be due; if it answers a check, handleReply()
// sees the empty id and goes idle.
void jxsock_session::discard_session()
{
    m_rightsWanted = false;
    m_checkWanted = false;
    m_sid.clear();
    m_validation->stop();
    stopRetrying();
}

// Runs for a close as well as for an error. If both come for one failure, the second finds the
// online list empty and emits nothing. The user list and the rights keep their last values.
void jxsock_session::socketFailure()
{
    m_awaiting = false;
    m_rightsWanted = false;
    m_checkWanted = false;
    m_sid.clear();
    m_validation->stop();
    // Without a session nobody is known to be online: nothing typed now
    // goes out to a user who may not be there (the server may be gone).
    if (!m_onlineUsers.isEmpty()) {
        m_onlineUsers.clear();
        emit usersOnline(m_onlineUsers);
    }
}

void jxsock_session::send_validate()
{
    // Without a session there is nothing to check: an "invalid" for it
    // would only log in again.
    if (m_sid.isEmpty())
        return;
    // Sending now would overwrite m_state while another reply is due, and that reply would be
    // taken for the check's.
    if (m_awaiting) {
        m_checkWanted = true;
        return;
    }
    m_checkWanted = false;
    sendRequest(QStringLiteral("check"), {{QStringLiteral("sid"), m_sid}});
    m_state = State::Check;
    qCDebug(lcClient).noquote() << QStringLiteral("jxsock_session: Validating sessions %1").arg(m_sid);
    m_validation->start(g_checkMs);
}

void jxsock_session::update_rights()
{
    // Without a session the next log-in reads the rights anyway; a request
    // sent now would go out ahead of that log-in's own.
    if (!isLoggedIn() || m_sid.isEmpty())
        return;
    // No check is needed meanwhile: the round started by get_users goes through the rights and
    // ends in a check, whose reply starts the timer again.
    m_validation->stop();
    if (m_awaiting) {
        m_rightsWanted = true;
        return;
    }
    m_rightsWanted = false;
    sendRequest(QStringLiteral("get_users"));
    m_state = State::GetUsers;
}

void jxsock_session::update_profile() {}

// Adds a user between two polls. The next online answer replaces the whole list, so a user missing
// from it drops out again. Sorting keeps the list comparable with that answer.
void jxsock_session::userSeen(const QString &user)
{
    if (user.isEmpty() || m_onlineUsers.contains(user))
        return;
    m_onlineUsers.append(user);
    m_onlineUsers.sort();
    emit usersOnline(m_onlineUsers);
}

void jxsock_session::loggedIn(ParamstrParser &)
{
    qCDebug(lcClient) << "jxsock_session: connected";
    // A new connection reads the rights anyway; nothing is owed on it.
    m_awaiting = false;
    m_rightsWanted = false;
    m_checkWanted = false;
    // Who was online before is no news about now: the rows wait for this
    // log-in's own answer.
    if (!m_onlineUsers.isEmpty()) {
        m_onlineUsers.clear();
        emit usersOnline(m_onlineUsers);
    }
    // The number of checks after a login that are followed by the short pause; each check reply
    // uses up one.
    m_soonChecks = kSoonWindowMs / kSoonCheckMs;
    sendRequest(QStringLiteral("create"));
    m_state = State::Create;
}

void jxsock_session::requestNextProfile()
{
    // With two defaults, the first two calls send a request and the third goes idle. The
    // comparison also holds if the defaults were replaced by a shorter list during the round.
    if (m_nextProfile >= m_profileDefaults.size()) {
        m_state = State::Idle;
        return;
    }
    // A copy, so the reply is stored under the key that was asked for even if the defaults change
    // before it arrives.
    m_currentProfile = m_profileDefaults[m_nextProfile++];
    sendRequest(QStringLiteral("get_profile"), {{QStringLiteral("key"), m_currentProfile.first},
                                                {QStringLiteral("def"), m_currentProfile.second}});
    m_state = State::GetProfile;
}

void jxsock_session::handleLine(ParamstrParser &line)
{
    // Cleared before the reply is handled, since handleReply() sets it again when it sends the
    // next request. If both flags are set, update_rights() goes first and makes m_awaiting true,
    // so the check waits; the rights round then ends in a check of its own and clears that flag.
    m_awaiting = false;
    handleReply(line);
    // The rights update or check asked for while this reply was awaited,
    // once nothing else is.
    if (m_rightsWanted && !m_awaiting)
        update_rights();
    if (m_checkWanted && !m_awaiting)
        send_validate();
}

void jxsock_session::handleReply(ParamstrParser &line)
{
    // Any other word counts as a failure. In the login and rights steps it stops the chain with
    // report_error().
    const bool ok = line.command() == QLatin1String("ok");
    const QString sidKey = QStringLiteral("sid");
    switch (m_state) {
    case State::Create:
        if (!ok) {
            emit report_error(QStringLiteral("error creating session"));
            return;
        }
        m_sid = line.value(QStringLiteral("sid"));
        sendRequest(QStringLiteral("set_var"), {{sidKey, m_sid},
                                                {QStringLiteral("key"), QStringLiteral("user")},
                                                {QStringLiteral("value"), user()}});
        m_state = State::SetUser;
        return;
    case State::SetUser:
        if (!ok) {
            emit report_error(QStringLiteral("error setting user"));
            return;
        }
        sendRequest(QStringLiteral("set_var"), {{sidKey, m_sid},
                                                {QStringLiteral("key"), QStringLiteral("password")},
                                                {QStringLiteral("value"), password()}});
        m_state = State::SetPassword;
        return;
    case State::SetPassword:
        if (!ok) {
            emit report_error(QStringLiteral("error setting user"));
            return;
        }
        sendRequest(QStringLiteral("get_users"));
        m_state = State::GetUsers;
        return;
    case State::GetUsers: {
        if (!ok) {
            emit report_error(QStringLiteral("error getting user list"));
            return;
        }
        QStringList list = sortedUsers(line.value(QStringLiteral("users")));
        // The old list outlives a reconnect, so a new login with the same users emits no
        // newUserList().
        if (list != m_users) {
            m_users = list;
            emit newUserList(list);
        }
        sendRequest(QStringLiteral("get_right"),
                    {{sidKey, m_sid}, {QStringLiteral("right"), QStringLiteral("phone")}});
        m_state = State::GetPhoneRight;
        return;
    }
    case State::GetPhoneRight: {
        if (!ok) {
            emit report_error(QStringLiteral("error getting phone rights"));
            return;
        }
        QString v = line.value(QStringLiteral("value"));
        // The value "21#22" gives two entries, an empty value gives an empty list, and "*" stays a
        // single entry.
        m_phoneRights = v == QLatin1String("*") ? QStringList{v} : v.split(u'#', Qt::SkipEmptyParts);
        sendRequest(QStringLiteral("get_right"),
                    {{sidKey, m_sid}, {QStringLiteral("right"), QStringLiteral("phone_notify_restrict")}});
        // Emitted after the next request is sent: a receiver that calls update_rights() finds
        // m_awaiting set and is put off instead of breaking into the chain.
        emit gotPhoneRightList(m_phoneRights);
        m_state = State::GetNotifyRestrictRight;
        return;
    }
    case State::GetNotifyRestrictRight:
        if (!ok) {
            emit report_error(QStringLiteral("error getting phone notify rights"));
            return;
        }
        // Only the exact text "1" sets this flag, and likewise the admin and chat flags below;
        // anything else clears them.
        m_notifyRestricted = line.value(QStringLiteral("value")) == QLatin1String("1");
        sendRequest(QStringLiteral("get_right"),
                    {{sidKey, m_sid}, {QStringLiteral("right"), QStringLiteral("admin")}});
        m_state = State::GetAdminRight;
        return;
    case State::GetAdminRight:
        if (!ok) {
            emit report_error(QStringLiteral("error getting admin rights"));
            return;
        }
        m_admin = line.value(QStringLiteral("value")) == QLatin1String("1");
        sendRequest(QStringLiteral("get_right"),
                    {{sidKey, m_sid}, {QStringLiteral("right"), QStringLiteral("chat")}});
        m_state = State::GetChatRight;
        return;
    case State::GetChatRight:
        if (!ok) {
            emit report_error(QStringLiteral("error getting chat right"));
            return;
        }
        m_chat = line.value(QStringLiteral("value")) == QLatin1String("1");
        m_state = State::Check;
        // The check sent next also serves one that was put off during the chain.
        m_checkWanted = false;
        sendRequest(QStringLiteral("check"), {{sidKey, m_sid}});
        qCDebug(lcClient).noquote()
            << QStringLiteral("jxsock_session: jxsock_session: session id %1").arg(m_sid);
        // Comes at the end of every completed rights round, so after update_rights() as well as
        // after a login.
        emit sessionReady();
        return;
    case State::Check:
        // The answer to a check of a session discarded meanwhile.
        if (m_sid.isEmpty()) {
            m_state = State::Idle;
            return;
        }
        if (ok) {
            if (line.value(QStringLiteral("state")) != QLatin1String("valid")) {
                qCDebug(lcClient).noquote()
                    << QStringLiteral("jxsock_session: Session %1 invalid").arg(m_sid);
                emit sessionInvalid();
            } else {
                qCDebug(lcClient).noquote() << QStringLiteral("jxsock_session: Session %1 valid").arg(m_sid);
                sendRequest(QStringLiteral("get_users"), {{QStringLiteral("online"), QStringLiteral("1")},
                                                          {QStringLiteral("right"), QStringLiteral("chat")}});
                m_state = State::GetOnlineUsers;
            }
        } else {
            // A check that fails is not taken as an invalid session: the id is kept and checked
            // again after the pause.
            m_state = State::Idle;
        }
        if (m_soonChecks > 0) {
            --m_soonChecks;
            // The smaller value wins, so an interval set below kSoonCheckMs also holds during the
            // first checks.
            m_validation->start(std::min(kSoonCheckMs, g_checkMs));
        } else {
            m_validation->start(g_checkMs);
        }
        return;
    case State::GetOnlineUsers: {
        if (ok) {
            QStringList list = sortedUsers(line.value(QStringLiteral("users")));
            if (list != m_onlineUsers) {
                m_onlineUsers = list;
                emit usersOnline(list);
            }
        }
        // Reached after a failed answer too, which leaves the online list as it was. All profile
        // values are fetched anew after each valid check.
        m_nextProfile = 0;
        requestNextProfile();
        return;
    }
    case State::GetProfile:
        // Ends this round; the keys not yet asked for keep their present values until the next
        // one.
        if (!ok) {
            m_state = State::Idle;
            return;
        }
        m_profileValues[m_currentProfile.first] = line.value(QStringLiteral("value"));
        requestNextProfile();
        return;
    case State::Idle:
        return;
    }
}

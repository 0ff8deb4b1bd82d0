// The one line of text under the connection picture that says what the own
// line is doing: connected with whom, ringing, ended, not reachable, in a
// conference with whom, or that a number is being dialled.  It is derived
// afresh from the connection manager's lists on every update.  A dial that
// shows no call of the own line within answerBound() ms is given up with a
// text saying so: the PBX may have lost it while its link was down.
#pragma once

#include <QLabel>
#include <QStringList>

class ConnectionManager;
class ContactObject;
class QTimer;

class DialInfoField : public QLabel
{
    Q_OBJECT
  public:
    // What the own line is doing, as last derived.  Dialling (a dial was
    // just sent) outlasts updates that show no call until the call shows up
    // or the dial is given up.
    enum class LineState {
        Dialling = -2,
        NotDerived = -1,
        NoCall = 0,
        Connected = 1,
        Ringing = 2,
        Disconnected = 3,
        NotReachable = 4,
        Conference = 5
    };

    DialInfoField(ConnectionManager *manager, const QString &ownExtension, QWidget *parent = nullptr);

    LineState lineState() const { return m_lineState; }
    static int answerBound();
    static void setAnswerBound(int ms);
    QStringList conferenceMembers() const { return m_members; }

  public slots:
    void settingsChanged(const QString &group);
    void setLabelText();
    void tryToDial();
    // The server refused the dial: its reason replaces "trying to connect"
    // and stays until a call of the own line shows, a new dial starts or
    // the server's link to the PBX is back.
    void showRefusal(const QString &reason);
    void setDialUp(const ContactObject &co, int ci);

  private:
    void collectMembers(const QString &extension);
    void dialUnanswered();

    ConnectionManager *m_manager;
    QString m_ownExtension;
    QString m_peerText;
    QString m_ringingUser;
    QStringList m_members;
    QString m_text;
    LineState m_lineState = LineState::NotDerived;
    bool m_outgoing = false;
    bool m_refused = false; // the text is a refusal
    QTimer *m_dialTimer;
};

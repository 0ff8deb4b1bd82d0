// The call rows of the call notification pop-up.  CallView holds one row
// (CallViewItem) per current call that concerns the user: every call of the
// own extension, and every call ringing at a watched extension
// ("preferences:interestingExts").  It follows the connection manager's
// update(): rows are added, refreshed and removed.
//
// A row of a watched call (WatchedRinging) counts down ten 1 s steps and
// then hides itself (suppressed); a row of an own call (OwnCall) stays.  A left
// click hides any row; the pointer moving over a counting row, or the
// pop-up's "show all", stops the countdown and shows it again.  A suppressed
// row stays in the view until its call leaves.
#pragma once

#include "client/contacts/contactobject.h"
#include "client/core/connection.h"

#include <QMap>
#include <QWidget>

class QLabel;
class QTimer;
class QToolButton;
class QVBoxLayout;
class CallViewItem;
class LineIndicator;

class CallView : public QWidget
{
    Q_OBJECT
  public:
    explicit CallView(QWidget *parent = nullptr, const char *name = nullptr);
    ~CallView() override;

    // Whether a call gets a row, and which kind.
    enum class NotifyMode { OwnCall = 0, WatchedRinging = 1, NoRow = 2 };
    static NotifyMode notifyMode(const ConnectionList &connections);

    void stopAllHideTimers();
    int visibleCount() const;
    CallViewItem *item(int callId) const { return m_items.value(callId); }
    QList<int> callIds() const { return m_items.keys(); }

  public slots:
    void update();

  signals:
    void noteEdit(ContactObject &contact, int index);
    void contentChanged();

  private:
    QMap<int, CallViewItem *> m_items;
    QVBoxLayout *m_layout;
};

class CallViewItem : public QWidget
{
    Q_OBJECT
  public:
    static constexpr int kCountdown = 10;
    static constexpr int kTickMs = 1000;

    CallViewItem(const ConnectionList &connections, QWidget *parent, const char *name = "callViewItem");

    void setConnections(const ConnectionList &connections);
    int callId() const;
    const ConnectionList &connections() const { return m_connections; }
    bool isSuppressed() const { return m_suppressed; }
    bool isCountingDown() const;
    int hideCounter() const { return m_hideCounter; }
    const ContactObject &contact() const { return m_contact; }
    LineIndicator *indicator() const { return m_indicator; }
    QString callerText() const;
    QString extensionText() const;
    QString lineText() const;

    void startHideTimer();
    void stopHideTimer();
    void suppress();
    void unsuppress();

  public slots:
    void update();
    void hangupCall();
    void acceptCall();
    void openNote();
    void checkHideCounter();

  signals:
    void noteEdit(ContactObject &contact, int index);
    void suppressed();
    void unsuppressed();

  protected:
    bool eventFilter(QObject *watched, QEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;

  private:
    const Connection &mainConnection() const;

    QLabel *m_picture;
    QLabel *m_caller;
    QLabel *m_extensions;
    QToolButton *m_hangup;
    QToolButton *m_accept;
    QToolButton *m_note;
    LineIndicator *m_indicator;
    ConnectionList m_connections;
    ContactObject m_contact{true, QStringLiteral("devezer")};
    QTimer *m_hideTimer;
    int m_hideCounter = kCountdown;
    bool m_suppressed = false;
};

// The corner window that announces an incoming chat message while the chat
// room is not in view.  A click on the message opens the chat room; "ignore"
// puts the sender on the ignore list for a short time.
#pragma once

#include "client/contacts/qvxttransparentwindow.h"

class QLabel;
class QPushButton;

class ChatAnnouncer : public QvxtTransparentWindow
{
    Q_OBJECT
  public:
    ChatAnnouncer();

    // The message is already escaped and link-marked (ChatBox::markLinks).
    void announce(const QString &sender, const QString &message);
    QString sender() const { return m_sender; }
    QLabel *label() const { return m_label; }
    QPushButton *ignoreButton() const { return m_ignore; }

  public slots:
    void hideChatAnnouncer();
    void ignoreOneHour();

  signals:
    void showChatRoom();

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    QString m_sender;
    QLabel *m_label;
    QPushButton *m_ignore;
    QPushButton *m_close;
};

// The chat room: the users who may chat (ticked: shown, unticked: on the
// ignore list), the message view and the input line.  Messages are plain
// text: sender and text are HTML-escaped before addresses are marked as
// links, and a clicked link opens only as http, https, ftp or mailto.
#pragma once

#include <QTextBrowser>
#include <QTreeWidget>
#include <QWidget>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QvxtAction;

class QMyTextBrowser : public QTextBrowser
{
    Q_OBJECT
  public:
    using QTextBrowser::QTextBrowser;
};

class ChatListItem : public QTreeWidgetItem
{
  public:
    ChatListItem(QTreeWidget *parent, const QString &name, bool checked);

    QString name() const { return text(0); }
    bool isOn() const { return checkState(0) == Qt::Checked; }
    void setOn(bool on) { setCheckState(0, on ? Qt::Checked : Qt::Unchecked); }
    void setOnline(bool online);
    bool online() const { return m_online; }

  private:
    bool m_online = false;
};

class MyChatListView : public QTreeWidget
{
    Q_OBJECT
  public:
    explicit MyChatListView(QWidget *parent);
    ChatListItem *item(int index) const { return static_cast<ChatListItem *>(topLevelItem(index)); }
    ChatListItem *current() const { return static_cast<ChatListItem *>(currentItem()); }
    void keyPressEvent(QKeyEvent *event) override;

  public slots:
    void setItemVisible();

  signals:
    void isOn(bool on);
};

class ChatBox : public QWidget
{
    Q_OBJECT
  public:
    explicit ChatBox(QWidget *parent = nullptr);

    void focusInput();
    void selectRememberedUser();
    // The message text with addresses marked; the text is escaped first.
    static QString markLinks(const QString &text);
    // Whether the (already completed) address may be opened.
    static bool allowedUrl(const QString &url);

    MyChatListView *userList() const { return m_list; }
    QMyTextBrowser *messageView() const { return m_view; }
    QLineEdit *input() const { return m_input; }
    QvxtAction *sendAction() const { return m_sendAction; }
    QvxtAction *sendFileAction() const { return m_sendFileAction; }
    bool announce() const { return m_announce; }

  public slots:
    void chatListItemClicked(QTreeWidgetItem *item);
    void showAnnounceWindow(bool on);
    void getOnlineUsers(const QStringList &list);
    void getOnlineUsers();
    void getNewUsers(const QStringList &list);
    void enableSendButtons(bool online);
    void send();
    void sendFile();
    void displayMessage(const QString &sender, const QString &receiver, const QString &text);
    void getUsers();
    void clearChatWindow();
    void linkClicked(const QString &url);

  signals:
    void incomingMessage(const QString &from, const QString &msg);
    // Text typed or pasted on the user list (a name is chosen with the
    // arrows or a click): the main window hands it to the lookup field.
    void typed(const QString &text);

  protected:
    void keyPressEvent(QKeyEvent *event) override;

  private:
    // A red line in the message view.
    void showNote(const QString &text);
    // Return in the input line while Send cannot be pressed.
    void refuseReturn();
    // A text that cannot go out: why, in the view; the text kept.
    void refuse(const QString &why);

    MyChatListView *m_list;
    QMyTextBrowser *m_view;
    QLineEdit *m_input;
    QCheckBox *m_announceBox;
    QvxtAction *m_sendAction;
    QvxtAction *m_sendFileAction;
    bool m_announce = true;
    QString m_rememberedUser;
    ChatListItem *m_reselect = nullptr;
    QString m_lastFilePath;
};

#include "client/status/chatbox.h"

#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/jxsock_session.h"
#include "client/core/qvxtaction.h"
#include "client/core/qvxtbrowser.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"
#include "client/core/typedtext.h"
#include "client/status/chatmanager.h"
#include "client/status/statusobjects.h"

#include <QCheckBox>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTime>
#include <QVBoxLayout>

namespace
{

QStringList storedIgnoreList()
{
    return settingList(GlobalObjects::settingsManager, "chat", "ignorelist");
}

} // namespace

ChatListItem::ChatListItem(QTreeWidget *parent, const QString &name, bool checked) : QTreeWidgetItem(parent)
{
    setText(0, name);
    setTextAlignment(0, Qt::AlignHCenter);
    setFlags(flags() | Qt::ItemIsUserCheckable);
    setOn(checked);
    setOnline(false);
}

void ChatListItem::setOnline(bool online)
{
    m_online = online;
    setIcon(0,
            QIcon(GlobalObjects::iconPixmap(online ? QStringLiteral("0066") : QStringLiteral("0065"), 16)));
}

MyChatListView::MyChatListView(QWidget *parent) : QTreeWidget(parent)
{
    setColumnCount(1);
    setHeaderLabels({QString()});
    setHeaderHidden(true);
    setFixedWidth(120);
    setRootIsDecorated(false);
    setAllColumnsShowFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSortingEnabled(true);
    sortByColumn(0, Qt::AscendingOrder);
    connect(this, &QTreeWidget::itemSelectionChanged, this, &MyChatListView::setItemVisible);
}

void MyChatListView::setItemVisible()
{
    if (currentItem())
        scrollToItem(currentItem());
}

void MyChatListView::keyPressEvent(QKeyEvent *event)
{
    if (event->modifiers() == Qt::NoModifier) {
        const int row = currentItem() ? indexOfTopLevelItem(currentItem()) : -1;
        if (event->key() == Qt::Key_Up && row > 0)
            setCurrentItem(topLevelItem(row - 1));
        else if (event->key() == Qt::Key_Down && row >= 0 && row + 1 < topLevelItemCount())
            setCurrentItem(topLevelItem(row + 1));
    }
    setItemVisible();
    if (ChatListItem *item = current())
        emit isOn(item->online());
}

ChatBox::ChatBox(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ChatBox"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);

    auto *upper = new QHBoxLayout;
    upper->setSpacing(5);
    layout->addLayout(upper);
    m_list = new MyChatListView(this);
    m_view = new QMyTextBrowser(this);
    m_view->setReadOnly(true);
    m_view->setOpenLinks(false);
    upper->addWidget(m_list);
    upper->addWidget(m_view);

    auto *first = new QHBoxLayout;
    first->setSpacing(5);
    layout->addLayout(first);
    m_announceBox = new QCheckBox(tr("show_chat_info"), this);
    m_announceBox->setTristate(false);
    m_announceBox->setChecked(true);
    showAnnounceWindow(true);
    auto *clear = new QPushButton(tr("clear_chat_window"), this);
    first->addWidget(m_announceBox);
    first->addWidget(clear);

    auto *second = new QHBoxLayout;
    second->setSpacing(5);
    layout->addLayout(second);
    second->addWidget(new QLabel(tr("Msg:"), this));
    m_input = new QLineEdit(this);
    second->addWidget(m_input);
    const QIcon icon(GlobalObjects::iconPixmap(QStringLiteral("0039"), 24));
    m_sendAction = new QvxtAction(this, tr("tip_send"), icon, tr("send"), this, SLOT(send()),
                                  QKeySequence(QStringLiteral("Alt+W")));
    second->addWidget(m_sendAction->createPushButton(this));
    m_sendAction->setAccel(QKeySequence(Qt::Key_Return));
    // Without a button nobody could offer a file.
    m_sendFileAction = new QvxtAction(this, tr("tip_send_file"), icon, tr("send_file"), this,
                                      SLOT(sendFile()), QKeySequence(QStringLiteral("Alt+F")));
    second->addWidget(m_sendFileAction->createPushButton(this));
    m_sendFileAction->setEnabled(false);
    // Nobody to send to until a row is current and online.
    m_sendAction->setEnabled(false);

    connect(m_list, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem *item) { chatListItemClicked(item); });
    connect(new TypedTextRelay(m_list), &TypedTextRelay::typed, this, &ChatBox::typed);
    connect(m_announceBox, &QCheckBox::toggled, this, &ChatBox::showAnnounceWindow);
    connect(m_list, &MyChatListView::isOn, this, &ChatBox::enableSendButtons);
    // While Send is enabled its Return shortcut takes the key first; one that
    // reaches the line is a Return that cannot send.
    connect(m_input, &QLineEdit::returnPressed, this, &ChatBox::refuseReturn);
    // Send follows the row in hand however it became current: a click, a
    // press dragged onto another row, a key, or the list rebuilt.
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *current) {
        const auto *item = static_cast<ChatListItem *>(current);
        enableSendButtons(item && item->online());
    });
    connect(clear, &QPushButton::pressed, this, &ChatBox::clearChatWindow);
    connect(m_view, &QTextBrowser::anchorClicked, this,
            [this](const QUrl &url) { linkClicked(url.toString()); });
    if (StatusObjects::chatManager) {
        connect(StatusObjects::chatManager, &ChatManager::incoming, this, &ChatBox::displayMessage);
        connect(StatusObjects::chatManager, &ChatManager::newIgnoreList, this, &ChatBox::getUsers);
    }
    if (GlobalObjects::session)
        connect(GlobalObjects::session, &jxsock_session::sessionReady, this, &ChatBox::getUsers);
    m_input->setFocus();
}

void ChatBox::focusInput()
{
    m_input->setFocus();
}

void ChatBox::getUsers()
{
    m_list->clear();
    m_reselect = nullptr;
    auto *all = new ChatListItem(m_list, QStringLiteral("*"), true);
    if (m_rememberedUser == QLatin1String("*"))
        m_reselect = all;
    const QStringList ignored =
        StatusObjects::chatManager ? StatusObjects::chatManager->ignoreList() : QStringList();
    const QString own = GlobalObjects::serverUser();
    const QStringList users =
        StatusObjects::chatManager ? StatusObjects::chatManager->userList() : QStringList();
    for (const QString &name : users) {
        if (name.startsWith(u'#') || name == own)
            continue;
        auto *item = new ChatListItem(m_list, name, true);
        if (name == m_rememberedUser)
            m_reselect = item;
        if (ignored.contains(name))
            item->setOn(false);
    }
    selectRememberedUser();
    getOnlineUsers();
}

void ChatBox::selectRememberedUser()
{
    QTreeWidgetItem *item = m_reselect ? m_reselect : m_list->topLevelItem(0);
    if (item)
        m_list->setCurrentItem(item);
}

void ChatBox::getOnlineUsers()
{
    getOnlineUsers(GlobalObjects::session ? GlobalObjects::session->onlineUsers() : QStringList());
}

void ChatBox::getOnlineUsers(const QStringList &list)
{
    ChatListItem *all = nullptr;
    bool anyOnline = false;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        ChatListItem *item = m_list->item(i);
        if (item->name() == QLatin1String("*")) {
            all = item;
            continue;
        }
        item->setOnline(list.contains(item->name()));
        anyOnline = anyOnline || item->online();
    }
    if (all)
        all->setOnline(anyOnline);
    if (ChatListItem *item = m_list->current())
        enableSendButtons(item->online());
}

void ChatBox::getNewUsers(const QStringList &)
{
    getUsers();
}

void ChatBox::chatListItemClicked(QTreeWidgetItem *treeItem)
{
    auto *item = static_cast<ChatListItem *>(treeItem);
    if (!item)
        return;
    m_input->setFocus();
    m_rememberedUser = item->name();
    QStringList list = storedIgnoreList();
    QStringList newlyIgnored;
    if (!item->isOn() && !list.contains(item->name())) {
        list.append(item->name());
        newlyIgnored.append(item->name());
    } else if (item->isOn() && list.contains(item->name())) {
        list.removeAll(item->name());
    }
    enableSendButtons(item->online());
    if (!newlyIgnored.isEmpty() && StatusObjects::chatManager)
        StatusObjects::chatManager->forgetTemporaryIgnores(newlyIgnored);
    if (GlobalObjects::settingsManager)
        GlobalObjects::settingsManager->writeListEntry(QStringLiteral("chat"), QStringLiteral("ignorelist"),
                                                       list);
}

void ChatBox::showAnnounceWindow(bool on)
{
    m_announce = on;
}

void ChatBox::enableSendButtons(bool online)
{
    if (!online) {
        m_sendAction->setEnabled(false);
        m_sendFileAction->setEnabled(false);
        return;
    }
    m_sendAction->setEnabled(true);
    ChatListItem *item = m_list->current();
    m_sendFileAction->setEnabled(!item || item->name() != QLatin1String("*"));
}

void ChatBox::send()
{
    ChatListItem *item = m_list->current();
    if (!item || !m_sendAction->isEnabled())
        return;
    // A line written before the chat connection is logged in (again) would
    // be lost, or read by the server as the log-in.
    if (StatusObjects::chatManager && !StatusObjects::chatManager->connection()->isLoggedIn()) {
        refuse(tr("chat_not_sent_connection"));
        return;
    }
    if (StatusObjects::chatManager)
        StatusObjects::chatManager->sendChat(item->name(), m_input->text());
    m_input->clear();
    m_input->setFocus();
}

void ChatBox::refuseReturn()
{
    if (m_sendAction->isEnabled() || m_input->text().isEmpty())
        return;
    const ChatListItem *item = m_list->current();
    if (item && item->name() != QLatin1String("*"))
        refuse(tr("chat_not_sent").replace(QLatin1String("%1"), item->name()));
    else
        refuse(tr("chat_not_sent_all"));
}

void ChatBox::refuse(const QString &why)
{
    // Said at once, and the text stays selected: the next Return once it
    // can send sends it, and what the user types next replaces it instead
    // of being added to it.
    if (m_input->text().isEmpty())
        return;
    showNote(why);
    m_input->selectAll();
    m_input->setFocus();
}

void ChatBox::sendFile()
{
    if (m_lastFilePath.isEmpty())
        m_lastFilePath = QDir::homePath();
    m_lastFilePath = QDir::toNativeSeparators(m_lastFilePath);
    // Modal to the chat room's window only: the notices of earlier offers
    // (refused, not answered) stay in reach while the user picks a file.
    QPointer<QFileDialog> dialog = new QFileDialog(this, tr("choose_file"), m_lastFilePath);
    dialog->setObjectName(QStringLiteral("open_file_dialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setWindowModality(Qt::WindowModal);
    const bool chosen = dialog->exec() == QDialog::Accepted;
    // The room (and the dialog with it) may have gone meanwhile.
    if (!dialog)
        return;
    const QStringList files = dialog->selectedFiles();
    delete dialog;
    const QString path = chosen && !files.isEmpty() ? files.first() : QString();
    qCDebug(lcClient).noquote() << QStringLiteral("file_path %1").arg(path);
    ChatListItem *item = m_list->current();
    if (path.isEmpty() || !item)
        return;
    m_lastFilePath = path;
    if (StatusObjects::chatManager)
        StatusObjects::chatManager->offerFile(item->name(), path);
}

namespace
{

// Text as HTML that shows it as sent: markup characters escaped, and a
// blank after a blank kept (HTML would fold the two into one).
QString sentText(QStringView text)
{
    QString out;
    out.reserve(text.size());
    QChar previous;
    for (const QChar c : text) {
        if (c == u' ' && previous == u' ')
            out += QStringLiteral("&nbsp;");
        else if (c == u'<')
            out += QStringLiteral("&lt;");
        else if (c == u'>')
            out += QStringLiteral("&gt;");
        else if (c == u'&')
            out += QStringLiteral("&amp;");
        else if (c == u'"')
            out += QStringLiteral("&quot;");
        else if (c == u'\'')
            out += QStringLiteral("&#39;");
        else
            out += c;
        previous = c;
    }
    return out;
}

} // namespace

namespace
{

// A mail address, or a URL by its scheme or host prefix.  A link ends where
// an address ends: at a blank, a quote or an angle bracket, so markup typed
// after it stays text.  An address's name does not start with a bracket or
// a sentence's punctuation.
constexpr QStringView kLinkPattern =
    uR"(([^\s"'<>()\[\]{},;:!?\x{201C}\x{201D}\x{201E}\x{2018}\x{2019}\x{00AB}\x{00BB}]+@[^\s"'<>]+))"
    uR"(|((?:https://|http://|ftp://|www\.|ftp\.)[^\s"'<>]+))";

// The link without what closes the sentence around it: full stops, commas,
// colons, marks and typographic quotes at its end, and a closing bracket
// that opens nowhere inside it.  A dot inside a link stays.
qsizetype linkLength(QStringView link)
{
    static const QString closing = QStringLiteral(".,;:!?\u201C\u201D\u2018\u2019\u00AB\u00BB");
    qsizetype length = link.size();
    while (length > 0) {
        const QChar last = link[length - 1];
        const QStringView kept = link.first(length);
        if (closing.contains(last))
            --length;
        else if (last == u')' && kept.count(u'(') < kept.count(u')'))
            --length;
        else if (last == u']' && kept.count(u'[') < kept.count(u']'))
            --length;
        else
            break;
    }
    return length;
}

} // namespace

QString ChatBox::markLinks(const QString &text)
{
    // One pass over the text, so a link is never marked inside another.
    static const QRegularExpression links(kLinkPattern.toString());
    static const QRegularExpression whole(QRegularExpression::anchoredPattern(kLinkPattern.toString()));
    QString out;
    qsizetype at = 0;
    auto it = links.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QStringView link = match.capturedView(0).first(linkLength(match.capturedView(0)));
        // What is left once the sentence's punctuation is off may be no
        // address at all ("www." or "a@.").
        const QRegularExpressionMatch still = whole.match(link.toString());
        if (!still.hasMatch())
            continue;
        out += sentText(QStringView(text).mid(at, match.capturedStart() - at));
        const QString found = sentText(link);
        const QString href = still.capturedLength(1) > 0 ? QStringLiteral("mailto:") + found : found;
        out += QStringLiteral("<a href=\"%1\">%2</a>").arg(href, found);
        at = match.capturedStart() + link.size();
    }
    out += sentText(QStringView(text).mid(at));
    return out;
}

bool ChatBox::allowedUrl(const QString &url)
{
    const QString lower = url.toLower();
    for (const char *scheme : {"http://", "https://", "ftp://", "mailto:"})
        if (lower.startsWith(QLatin1String(scheme)))
            return true;
    return false;
}

void ChatBox::displayMessage(const QString &sender, const QString &receiver, const QString &text)
{
    if (!sender.isNull() && storedIgnoreList().contains(sender))
        return;
    const QString marked = markLinks(text);
    const QString own = GlobalObjects::serverUser();
    QString tag;
    if (receiver == QLatin1String("*"))
        tag.clear();
    else if (sender.isNull())
        tag = QStringLiteral(" (") + tr("whisper") + QStringLiteral(" @") + receiver + u')';
    else
        tag = QStringLiteral(" (") + tr("whisper") + u')';
    const QString time = QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) + u' ';
    const QString grey =
        QStringLiteral("<font color=#0000ee>%1<b>%2</b></font><font color=#999999>%3</font>");
    const QString black =
        QStringLiteral("<font color=#0000ee>%1<b>%2</b></font><font color=#000000>%3</font>");
    if (sender.isNull() && receiver.isNull()) {
        showNote(tr(text.toUtf8().constData()));
        return;
    }
    if (sender.isNull())
        m_view->append(grey.arg(time, (own + tag).toHtmlEscaped() + QStringLiteral(": "), marked));
    else if (sender == own && !text.isEmpty())
        m_view->append(grey.arg(time, (sender + tag).toHtmlEscaped() + QStringLiteral(": "), marked));
    else if (!text.isEmpty())
        m_view->append(black.arg(time, (sender + tag).toHtmlEscaped() + QStringLiteral(": "), marked));
    else
        return;
    if (m_announce && !sender.isNull() && sender != own && !text.isEmpty())
        emit incomingMessage(sender, marked);
}

void ChatBox::showNote(const QString &text)
{
    // As text: a user's name in it is no markup.
    m_view->append(QStringLiteral("<font color=#ff0000>%1</font>").arg(text.toHtmlEscaped()));
}

void ChatBox::clearChatWindow()
{
    m_view->clear();
}

void ChatBox::linkClicked(const QString &link)
{
    // The program's launcher follows the browser choice; without one (a
    // chat room on its own) a launcher of the stored choice stands in.
    QvxtBrowser own(nullptr, QString(), QPixmap());
    QvxtBrowser &browser = GlobalObjects::browser ? *GlobalObjects::browser : own;
    if (!GlobalObjects::browser && GlobalObjects::settingsManager)
        own.setBrowserType(settingNum(GlobalObjects::settingsManager, "system", "std_browser"));
    QString url = link;
    if (!url.contains(u':'))
        url = (url.startsWith(QLatin1String("ftp")) ? QStringLiteral("ftp://") : QStringLiteral("http://")) +
              url;
    if (!allowedUrl(url))
        return;
    if (url.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        browser.sendMail(url.mid(7));
    else
        browser.openUrl(QUrl(url));
}

void ChatBox::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        m_input->setFocus();
    else
        m_list->keyPressEvent(event);
    QWidget::keyPressEvent(event);
}

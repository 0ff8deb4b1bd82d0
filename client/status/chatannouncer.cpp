/*
 * Shows one incoming chat message in a popup window and turns clicks in it into actions.
 * announce() stores the sender and fills the label, so a later message replaces the earlier one. A
 * press on the label emits showChatRoom, while the ignore button hands the stored sender to the
 * chat manager; both then hide the window, as the close button does.
 */
#include "client/status/chatannouncer.h"

#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/status/chatmanager.h"
#include "client/status/statusobjects.h"

#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

ChatAnnouncer::ChatAnnouncer() : QvxtTransparentWindow(nullptr, "chatAnnouncer", kPopupFlags)
{
    auto *outer = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    row->setSpacing(5);
    outer->addLayout(row);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::RichText);
    m_label->setTextInteractionFlags(Qt::NoTextInteraction);
    // Presses on the text arrive in eventFilter(), which tells them from presses elsewhere in the
    // window.
    m_label->installEventFilter(this);
    m_ignore = new QPushButton(tr("ignore"), this);
    m_ignore->setFlat(true);
    m_close = new QPushButton(this);
    m_close->setIcon(QIcon(GlobalObjects::pixmap(QStringLiteral("close.png"))));
    row->addWidget(m_label);
    row->addWidget(m_ignore);
    row->addWidget(m_close);
    connect(m_ignore, &QPushButton::clicked, this, &ChatAnnouncer::ignoreOneHour);
    connect(m_close, &QPushButton::clicked, this, &ChatAnnouncer::hideChatAnnouncer);
}

void ChatAnnouncer::announce(const QString &sender, const QString &message)
{
    qCDebug(lcClient).noquote() << QStringLiteral("CAW %1").arg(width());
    show();
    m_sender = sender;
    // The arg() with three texts fills all places in one pass, so a "%2" typed in a name or
    // message stays as it is.
    m_label->setText(
        QStringLiteral("<table><tr><td rowspan=2 width=200>%1<b><font color=#0000ee size+=2>%2</font>"
                       "</b><br><font color=#0000ee>%3</font></td></tr></table>")
            .arg(tr("incoming_message_from").toHtmlEscaped() + u' ', sender.toHtmlEscaped(), message));
    adjustSize();
    qCDebug(lcClient).noquote() << QStringLiteral("CAW2 %1").arg(width());
    setAnchor(1);
    show();
}

void ChatAnnouncer::hideChatAnnouncer()
{
    hide();
}

void ChatAnnouncer::ignoreOneHour()
{
    // With no sender announced yet nothing is ignored, but the window is hidden all the same.
    if (StatusObjects::chatManager && !m_sender.isEmpty())
        StatusObjects::chatManager->ignoreTemporarily(m_sender);
    hide();
}

void ChatAnnouncer::mousePressEvent(QMouseEvent *event)
{
    QvxtTransparentWindow::mousePressEvent(event);
}

bool ChatAnnouncer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_label && event->type() == QEvent::MouseButtonPress) {
        emit showChatRoom();
        hide();
        return true;
    }
    return QvxtTransparentWindow::eventFilter(watched, event);
}

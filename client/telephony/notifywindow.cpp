/*
 * Keeps the pop-up's size, button image and visibility in step with the number of visible call
 * rows. The row view reports a change to contentChanged(), which picks the small or large state,
 * fits the window and shows or hides it. The button goes through hideOrShow(), which changes only
 * the rows, not the count. The last count is remembered so that the small state is chosen only on
 * the step up from zero.
 */
#include "client/telephony/notifywindow.h"

#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"
#include "client/telephony/callview.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QToolButton>

#include <algorithm>

NotifyWindow::NotifyWindow(QWidget *parent, const char *name)
    : QvxtTransparentWindow(parent, name, kPopupFlags)
{
    Q_UNUSED(parent);
    // Keeps the pop-up from taking the keyboard away from the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    m_box = new QHBoxLayout(this);
    m_box->setContentsMargins(0, 0, 0, 0);
    m_toggleButton = new QToolButton(this);
    m_toggleButton->setObjectName(QStringLiteral("toggle"));
    m_toggleButton->setAutoRaise(true);
    setButtonImage("hide_notify_large.png");
    // At the top: the button stays under the pointer when the rows open, so
    // that the next click closes them again.
    m_box->addWidget(m_toggleButton, 0, Qt::AlignTop);
    connect(m_toggleButton, &QToolButton::pressed, this, &NotifyWindow::hideOrShow);
    m_callView = new CallView(this, "callView");
    m_box->addWidget(m_callView);
    connect(m_callView, &CallView::contentChanged, this, &NotifyWindow::contentChanged);
    connect(m_callView, &CallView::noteEdit, this, &NotifyWindow::openEdit);
    // The window filters its own events, hence the test for watched == this in eventFilter().
    installEventFilter(this);
    move(0, 0);
}

void NotifyWindow::setButtonImage(const char *name)
{
    const QPixmap image = GlobalObjects::pixmap(QString::fromLatin1(name));
    m_toggleButton->setIcon(QIcon(image));
    if (!image.isNull())
        m_toggleButton->setIconSize(image.size());
    m_toggleButton->setProperty("image", QString::fromLatin1(name));
}

void NotifyWindow::contentChanged()
{
    const int count = m_callView->visibleCount();
    qCDebug(lcClient).noquote() << QStringLiteral("NotifyWindow: contentChanged, count %1").arg(count);
    QvxtSettingsManager *sm = GlobalObjects::settingsManager;
    // Off: the first call of a quiet period shows only the button until the
    // user asks for the rows.  Absent is on, as the preference page shows it.
    const bool large = sm && settingNum(sm, "preferences", "notifywindow") != 0;
    // With the setting at 0, a count going from 0 to 1 closes the rows, while 1 to 2 enters
    // neither branch and keeps what the user chose with the button. With it on, each change opens
    // them again.
    if (m_lastCount == 0 && count > 0 && !large) {
        qCDebug(lcClient).noquote() << QStringLiteral("NotifyWindow: miniState");
        setButtonImage("show_notify_small.png");
        m_callView->hide();
    } else if (large && count > 0) {
        setButtonImage("hide_notify_large.png");
        m_callView->show();
    }
    adjustSize();
    if (count > 0) {
        // The layout would otherwise be redone only on a later event; activate() does it now, so
        // that the second adjustSize() measures the rows as they have just become.
        m_box->activate();
        adjustSize();
        show();
    } else {
        hide();
    }
    // Stored last, because the test for the first call above needs the previous count.
    m_lastCount = count;
}

void NotifyWindow::hideOrShow()
{
    qCDebug(lcClient).noquote() << QStringLiteral("NotifyWindow: hideOrShow, rows %1")
                                       .arg(m_callView->isVisibleTo(this) ? QStringLiteral("hidden")
                                                                          : QStringLiteral("shown"));
    // isVisibleTo() asks whether the rows would show together with the window, so the answer holds
    // even while the window itself is hidden.
    if (m_callView->isVisibleTo(this)) {
        setButtonImage("show_notify_small.png");
        m_callView->hide();
    } else {
        setButtonImage("hide_notify_large.png");
        m_callView->show();
    }
    m_box->activate();
    adjustSize();
    // Comes after the resize, because placementSize() returns the actual size once the rows are
    // open.
    placeAgain();
}

QSize NotifyWindow::placementSize() const
{
    if (m_callView->isVisibleTo(this))
        return size();
    // As adjustSize() will make it: a window whose rows may grow is at
    // least 100 pixels high.
    const QSize rows = m_callView->sizeHint();
    const QSize button = m_toggleButton->sizeHint();
    // Button and rows stand side by side, so widths add and heights do not. A closed window of 40
    // by 40 with a button 40 wide and rows of 300 by 60 gives 340 by 100.
    return {std::max(width(), button.width() + rows.width()), std::max({height(), rows.height(), 100})};
}

void NotifyWindow::showAllItems()
{
    m_callView->stopAllHideTimers();
}

bool NotifyWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The type is tested before the cast, which is valid only for mouse events. The event is not
    // consumed here but goes on to the base class.
    if (watched == this && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::RightButton) {
        m_callView->stopAllHideTimers();
        emit showConnectionViewer();
    }
    return QvxtTransparentWindow::eventFilter(watched, event);
}

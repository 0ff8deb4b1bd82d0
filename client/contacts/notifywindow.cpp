/*
 * Keeps a frameless, always-on-top tool window in step with the call rows inside it: a content
 * change reported by the view hides the window or sizes and shows it, and the view's edit requests
 * go out as the window's own signal.
 */
#include "client/contacts/notifywindow.h"

#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/telephony/callview.h"

#include <QMouseEvent>
#include <QVBoxLayout>

NotifyWindow::NotifyWindow(QWidget *parent, const char *name)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new CallView(this, "callView");
    layout->addWidget(m_view);
    connect(m_view, &CallView::contentChanged, this, &NotifyWindow::contentChanged);
    connect(m_view, &CallView::noteEdit, this, &NotifyWindow::openEdit);
}

void NotifyWindow::contentChanged()
{
    if (m_view->visibleCount() == 0) {
        hide();
        return;
    }
    // Read again on each change that leaves rows visible, so a new preference counts from then on;
    // without a settings manager the form is small.
    QvxtSettingsManager *sm = GlobalObjects::settingsManager;
    m_large = sm && sm->readNumEntry(QStringLiteral("preferences"), QStringLiteral("notifywindow"), 0) != 0;
    adjustSize();
    show();
}

void NotifyWindow::showAllItems()
{
    m_view->stopAllHideTimers();
}

void NotifyWindow::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::RightButton)
        m_view->stopAllHideTimers();
    QWidget::mouseReleaseEvent(e);
}

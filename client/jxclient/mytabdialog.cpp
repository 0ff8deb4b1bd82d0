/*
 * Stacks a tab widget above a button box that starts with OK alone; setCancelButton() adds Cancel
 * on its first call and only renames it later. Pages are named by their widget, not by index. Each
 * showing moves the focus into the current page unless it is there already.
 */
#include "client/jxclient/mytabdialog.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

MyTabDialog::MyTabDialog(QWidget *parent, const char *name, bool modal)
    : QDialog(parent), m_tabs(new QTabWidget(this)),
      m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok, this))
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    setModal(modal);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void MyTabDialog::addTab(QWidget *page, const QString &label)
{
    m_tabs->addTab(page, label);
}

void MyTabDialog::setTabEnabled(QWidget *page, bool enabled)
{
    // A page that was never added gives -1; then only the widget itself is switched. The page must
    // not be null.
    const int index = m_tabs->indexOf(page);
    if (index >= 0)
        m_tabs->setTabEnabled(index, enabled);
    page->setEnabled(enabled);
}

void MyTabDialog::setCancelButton(const QString &text)
{
    QPushButton *cancel = m_buttons->button(QDialogButtonBox::Cancel);
    if (!cancel)
        cancel = m_buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setText(text);
}

QSize MyTabDialog::sizeHint() const
{
    const QSize hint = QDialog::sizeHint();
    // Tab labels that need 500 pixels make the dialog ask for at least 520.
    return {qMax(hint.width(), m_tabs->tabBar()->sizeHint().width() + 20), hint.height()};
}

void MyTabDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    QWidget *page = m_tabs->currentWidget();
    if (!page || (focusWidget() && page->isAncestorOf(focusWidget())))
        return;
    // The search follows the order of the child lists, not the tab order.
    const QList<QWidget *> children = page->findChildren<QWidget *>();
    for (QWidget *w : children) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(page)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

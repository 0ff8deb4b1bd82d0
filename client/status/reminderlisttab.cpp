#include "client/status/reminderlisttab.h"

#include <QTreeWidget>
#include <QVBoxLayout>

ReminderListTab::ReminderListTab(QWidget *parent, const char *name)
    : QWidget(parent), m_list(new QTreeWidget(this))
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    m_list->setRootIsDecorated(false);
}

void ReminderListTab::focusList()
{
    m_list->setFocus();
}

void ReminderListTab::update() {}

#include "client/telephony/repeatmenu.h"

#include "client/core/globalobjects.h"

#include <QAction>
#include <QCoreApplication>

RepeatMenu::RepeatMenu(ConnectionManager *manager, QWidget *parent) : QMenu(parent), m_manager(manager)
{
    connect(m_manager, &ConnectionManager::repeatListUpdate, this, &RepeatMenu::fillRepeatMenu);
    connect(this, &QMenu::triggered, this, [this](QAction *item) {
        bool ok = false;
        const int id = item->data().toInt(&ok);
        if (ok)
            repeat(id);
    });
}

void RepeatMenu::fillRepeatMenu()
{
    clear();
    m_entries.clear();
    const QList<RepeatEntry> &list = m_manager->repeatList();
    if (list.isEmpty()) {
        addAction(QCoreApplication::translate("RepeatMenu", "no_entry"));
        return;
    }
    int n = 1;
    for (const RepeatEntry &e : list) {
        const QString text = QStringLiteral("%1").arg(n) + QStringLiteral(" - ") +
                             composeName(e.contact.name, e.contact.firstname, e.contact.company, true) +
                             u' ' + e.contact.getComm(e.ci).number;
        QAction *item = addAction(plainTitle(text));
        const int id = m_nextId++;
        item->setData(id);
        m_entries.insert(id, e);
        ++n;
    }
}

void RepeatMenu::repeat(int id)
{
    if (m_entries.isEmpty())
        return;
    auto it = m_entries.constFind(id);
    if (it == m_entries.constEnd())
        return;
    emit reDial(it->contact, it->ci);
}

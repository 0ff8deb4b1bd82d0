#include "client/telephony/repeatmenu.h"

#include "client/contacts/contactsobjects.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtobjectcache.h"

#include <QAction>
#include <QCoreApplication>

RepeatMenu::RepeatMenu(ConnectionManager *manager, QWidget *parent) : QMenu(parent), m_manager(manager)
{
    connect(m_manager, &ConnectionManager::repeatListUpdate, this, &RepeatMenu::fillRepeatMenu);
    // A number dialled before its look-up answered gets its name when the
    // answer comes, as the call journal's rows do.
    if (GlobalObjects::objectCache)
        connect(GlobalObjects::objectCache, &QvxtObjectCache::update, this, [this] {
            if (!m_entries.isEmpty())
                fillRepeatMenu();
        });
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
        const ContactObject shown = shownContact(e);
        // A name without company (or without any part) leaves no second blank.
        const QString name = composeName(shown.name, shown.firstname, shown.company, true).simplified();
        const QString text = QStringLiteral("%1").arg(n) + QStringLiteral(" - ") + name +
                             (name.isEmpty() ? QString() : QStringLiteral(" ")) +
                             e.contact.getComm(e.ci).number;
        QAction *item = addAction(plainTitle(text));
        const int id = m_nextId++;
        item->setData(id);
        m_entries.insert(id, e);
        ++n;
    }
}

ContactObject RepeatMenu::shownContact(const RepeatEntry &e)
{
    // Only a contact the dial did not know yet (a typed number) is looked
    // up; the look-up's placeholder, named by the number, changes nothing.
    const QString number = e.contact.getComm(e.ci).number;
    if (e.contact.isKnown() || e.contact.isInternal() || number.isEmpty() || !GlobalObjects::objectCache)
        return e.contact;
    const ContactObject found = ContactsObjects::contactForNumber(number, false);
    return found.isKnown() ? found : e.contact;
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

// The "addresses" submenu of the context menus that show a contact: one
// item per postal address (three lines each); choosing item i calls the
// receiver's slot with i.  With a hint text the submenu starts with it as
// a bold label.  Without addresses the "addresses" item is disabled.
#pragma once

#include <QMenu>
#include <QString>

class ContactObject;

class ContactObjectAddressPopup : public QMenu
{
    Q_OBJECT
  public:
    // Inserts itself into the parent menu, which owns it.  The contact must
    // live while the menu is open; member is a SLOT(name(int)).
    ContactObjectAddressPopup(const ContactObject *contact, const QString &hint, QObject *receiver,
                              const char *member, QMenu *parent);

  private:
    const ContactObject *m_contact;
};

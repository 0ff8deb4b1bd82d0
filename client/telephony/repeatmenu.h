// The pop-up menu of the numbers dialled last.  It mirrors the connection
// manager's redial list, one numbered item per entry, rebuilt whenever the
// list changes; choosing an item hands that entry's contact and number
// index on through reDial().  An entry dialled before its look-up
// answered is shown with the name found once the answer is in the object
// cache.
#pragma once

#include "client/telephony/connectionmanager.h"

#include <QMap>
#include <QMenu>

class RepeatMenu : public QMenu
{
    Q_OBJECT
  public:
    RepeatMenu(ConnectionManager *manager, QWidget *parent = nullptr);

  public slots:
    void fillRepeatMenu();
    void repeat(int id);

  signals:
    void reDial(const ContactObject &co, int ci);

  private:
    // The contact an entry is shown as: the dialled one, or for a number
    // dialled before its look-up answered, the contact found since.
    static ContactObject shownContact(const RepeatEntry &e);

    ConnectionManager *m_manager;
    QMap<int, RepeatEntry> m_entries;
    int m_nextId = 0;
};

// The pop-up menu of the numbers dialled last.  It mirrors the connection
// manager's redial list, one numbered item per entry, rebuilt whenever the
// list changes; choosing an item hands that entry's contact and number
// index on through reDial().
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
    ConnectionManager *m_manager;
    QMap<int, RepeatEntry> m_entries;
    int m_nextId = 0;
};

// The call-notification page: whose calls the client announces (an
// extension selection list for "preferences:interestingExts") and what the
// notification shows.  It reads its settings once and stores them only in
// save(); an absent "notifywindow" or "notifywindow_out" shows as checked.
#pragma once

#include "client/status/extensionselect.h"

class QCheckBox;
class QSpinBox;

class ExtensionSignaled : public ExtensionSelect
{
    Q_OBJECT
  public:
    ExtensionSignaled(QWidget *parent, const QString &group, const QString &key, const QString &columnLabel,
                      bool restricted);
    void save();

    QCheckBox *pictureBox() const { return m_picture; }
    QCheckBox *incomingBox() const { return m_incoming; }
    QCheckBox *outgoingBox() const { return m_outgoing; }
    QCheckBox *lineNameBox() const { return m_lineName; }
    QCheckBox *entriesBox() const { return m_entries; }
    QSpinBox *countBox() const { return m_count; }

  private:
    QCheckBox *m_picture;
    QCheckBox *m_incoming;
    QCheckBox *m_outgoing;
    QCheckBox *m_lineName;
    QCheckBox *m_entries;
    QSpinBox *m_count;
};

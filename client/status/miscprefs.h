// The general preference page: after how many minutes without user
// activity the main window hides ("preferences:idle", stored in seconds,
// shown in minutes 0 to 60, 0 "never"), and whether ending a call with
// Escape asks first ("preferences:conf_disconnect").  Stores only on apply().
#pragma once

#include <QWidget>

class QCheckBox;
class QSpinBox;

class MiscPrefs : public QWidget
{
    Q_OBJECT
  public:
    MiscPrefs(QWidget *parent, const char *name = nullptr);
    QCheckBox *confirmBox() const { return m_confirm; }
    QSpinBox *idleBox() const { return m_idle; }

  public slots:
    void apply();

  private:
    QCheckBox *m_confirm;
    QSpinBox *m_idle;
};

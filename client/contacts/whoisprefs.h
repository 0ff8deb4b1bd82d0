// The caller-lookup page of the preference dialog: one group box per
// configurable source (its switch with the source's icon, and its settings
// pane, shown while the switch is on).  apply() lets every pane store its
// settings and sets the switches, all in one batch of setting changes, so
// the changed groups are saved and announced once.
#pragma once

#include <QList>
#include <QPair>
#include <QWidget>

class QCheckBox;
class WhoIsFactory;

class WhoIsPrefs : public QWidget
{
    Q_OBJECT
  public:
    explicit WhoIsPrefs(QWidget *parent = nullptr);

    // The switch of each source shown with its factory, in registration order.
    const QList<QPair<QCheckBox *, WhoIsFactory *>> &panes() const { return m_panes; }

  public slots:
    void apply();

  signals:
    void applyOptionsPanes();

  private:
    QList<QPair<QCheckBox *, WhoIsFactory *>> m_panes;
};

// One user command reachable from several places: pop-up menu items, a tool
// button, a push button and keyboard shortcuts.  The action keeps its text,
// tool tip, icon and key sequence, creates the buttons and menu items on
// request and keeps them in step when it is enabled or disabled; whichever
// of them the user uses, it emits activated() once.
//
// Menu items keep the text and icon they were created with; buttons follow
// later changes.  Shortcuts (the buttons' accelerators and setAccel keys)
// belong to the owning window and act only while the focus is inside it
// (widget-with-children context), so two windows may use the same key.
#pragma once

#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSizePolicy>
#include <QString>

#include <QAction>
class QMenu;
#include <QPushButton>
class QShortcut;
#include <QToolButton>
class QWidget;

class QvxtAction : public QObject
{
    Q_OBJECT
  public:
    // With both receiver and member (a SLOT() text) given, activated() is
    // connected to that member.  The parent is the owning window.
    QvxtAction(QObject *parent, const QString &toolTip, const QIcon &iconSet, const QString &text,
               const QObject *receiver = nullptr, const char *member = nullptr,
               const QKeySequence &keys = QKeySequence());
    ~QvxtAction() override;

    void addToMenu(QMenu *menu);
    QToolButton *createToolButton(QWidget *parent, bool bigPixmap, bool autoRaise, bool usesTextLabel,
                                  const QSizePolicy &policy);
    QToolButton *createMainToolButton(QWidget *parent, bool bigPixmap, bool usesTextLabel);
    QPushButton *createPushButton(QWidget *parent);
    // Adds a shortcut on the owning window; an empty sequence means the
    // action's own key sequence.
    void setAccel(const QKeySequence &keys = QKeySequence());

    void setText(const QString &text);
    void setToolTip(const QString &tip);
    void setIconSet(const QIcon &iconSet);
    void setToggleButton(bool toggle);
    bool isOn() const;

    QString text() const { return m_text; }
    QString toolTip() const { return m_toolTip; }
    QIcon iconSet() const { return m_iconSet; }
    QKeySequence keySequence() const { return m_keys; }
    bool isEnabled() const { return m_enabled; }
    // In hide mode a disabled action's buttons and menu items are hidden,
    // not greyed.
    void setHideMode(bool on) { m_hideMode = on; }
    bool hideMode() const { return m_hideMode; }
    QToolButton *toolButton() const { return m_toolButton; }
    QPushButton *pushButton() const { return m_pushButton; }
    // Every shortcut made for the buttons and by setAccel.
    const QList<QShortcut *> &shortcuts() const { return m_shortcuts; }
    // The items added to menus that still exist.
    QList<QAction *> menuItems() const;

  public slots:
    void setEnabled(bool on);
    void activate();
    void unlinkMenu(QObject *menu);

  signals:
    void activated();

  private:
    struct MenuEntry {
        QMenu *menu;
        QPointer<QAction> item;
    };
    QShortcut *makeShortcut(const QKeySequence &keys);
    void applyIcon(QToolButton *button, bool bigPixmap);

    QString m_text;
    QString m_toolTip;
    QIcon m_iconSet;
    QKeySequence m_keys;
    bool m_enabled = true;
    bool m_hideMode = false;
    QList<MenuEntry> m_menuEntries;
    QPointer<QToolButton> m_toolButton;
    QPointer<QPushButton> m_pushButton;
    QList<QShortcut *> m_shortcuts;
};

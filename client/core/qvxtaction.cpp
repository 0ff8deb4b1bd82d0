/*
 * Keeps one command's state and fans it out to the menu items, buttons and shortcuts made from it.
 * Each of these is connected to activate(), which emits activated(), while setEnabled() pushes
 * state the other way. The action doesn't own the widgets it creates: buttons and menu items are
 * held through QPointer, and menu entries and shortcuts leave their lists when the menu or
 * shortcut is destroyed. Shortcuts need a parent that is a widget, and without one none are made.
 */
#include "client/core/qvxtaction.h"

#include "client/core/popupkeys.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QWidget>

#include <utility>

QvxtAction::QvxtAction(QObject *parent, const QString &toolTip, const QIcon &iconSet, const QString &text,
                       const QObject *receiver, const char *member, const QKeySequence &keys)
    : QObject(parent), m_text(text), m_toolTip(toolTip), m_iconSet(iconSet), m_keys(keys)
{
    // The string form of connect is needed because member is a SLOT() text, which is resolved at
    // run time.
    if (receiver && member)
        connect(this, SIGNAL(activated()), receiver, member);
}

QvxtAction::~QvxtAction()
{
    // Shortcuts live on the owning window; an action may die before it.
    const QList<QShortcut *> shortcuts = std::exchange(m_shortcuts, {});
    // m_shortcuts was emptied first because deleting a shortcut emits destroyed, whose handler
    // from makeShortcut() removes it from that member; this way qDeleteAll walks a list that
    // nothing alters.
    qDeleteAll(shortcuts);
}

void QvxtAction::addToMenu(QMenu *menu)
{
    if (!menu)
        return;
    // The key is shown in the menu's shortcut column only; the shortcut
    // itself is the window's, so a key never belongs to two live objects.
    QString label = m_text;
    if (!m_keys.isEmpty())
        label += u'\t' + m_keys.toString(QKeySequence::NativeText);
    QAction *item = menu->addAction(m_iconSet, label);
    connect(item, &QAction::triggered, this, &QvxtAction::activate);
    m_menuEntries.append({menu, item});
    item->setEnabled(m_enabled);
    // An item added while the action is disabled starts out greyed, or hidden in hide mode, just
    // as setEnabled(false) would leave it.
    item->setVisible(m_enabled || !m_hideMode);
    connect(menu, &QObject::destroyed, this, &QvxtAction::unlinkMenu);
}

void QvxtAction::unlinkMenu(QObject *menu)
{
    for (qsizetype i = 0; i < m_menuEntries.size(); ++i) {
        // When destroyed arrives the menu is already a bare QObject, so the stored pointer is only
        // compared and never followed. One call removes one entry; a menu added twice is also
        // connected twice, so both of its entries go.
        if (m_menuEntries[i].menu == menu) {
            m_menuEntries.removeAt(i);
            return;
        }
    }
}

QList<QAction *> QvxtAction::menuItems() const
{
    QList<QAction *> items;
    // An item can be deleted while its menu lives on; its QPointer is then null and the entry is
    // passed over.
    for (const MenuEntry &e : m_menuEntries)
        if (e.item)
            items.append(e.item);
    return items;
}

void QvxtAction::applyIcon(QToolButton *button, bool bigPixmap)
{
    button->setIcon(m_iconSet);
    const QList<QSize> sizes = m_iconSet.availableSizes();
    // The first size the icon lists becomes the button's icon size; an icon that lists none leaves
    // the style's default.
    if (bigPixmap && !sizes.isEmpty())
        button->setIconSize(sizes.first());
}

QShortcut *QvxtAction::makeShortcut(const QKeySequence &keys)
{
    auto *owner = qobject_cast<QWidget *>(parent());
    if (!owner || keys.isEmpty())
        return nullptr;
    // One shortcut per key: two on the same key would make both ambiguous.
    for (QShortcut *existing : m_shortcuts)
        if (existing->key() == keys)
            return existing;
    keepKeysForPopups();
    auto *shortcut = new QShortcut(keys, owner);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    // A shortcut made while the action is disabled must start disabled too, since setEnabled()
    // reaches only those that exist when it is called.
    shortcut->setEnabled(m_enabled);
    connect(shortcut, &QShortcut::activated, this, &QvxtAction::activate);
    // The owning window is the shortcut's parent and may delete it before the action goes.
    // Removing it here keeps a dangling pointer away from setEnabled() and the destructor, which
    // both walk the list.
    connect(shortcut, &QObject::destroyed, this, [this, shortcut] { m_shortcuts.removeAll(shortcut); });
    m_shortcuts.append(shortcut);
    return shortcut;
}

QToolButton *QvxtAction::createToolButton(QWidget *parent, bool bigPixmap, bool autoRaise, bool usesTextLabel,
                                          const QSizePolicy &policy)
{
    auto *button = new QToolButton(parent);
    applyIcon(button, bigPixmap);
    button->setAutoRaise(autoRaise);
    button->setSizePolicy(policy);
    button->setText(m_text);
    button->setToolButtonStyle(usesTextLabel ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
    if (!m_toolTip.isEmpty())
        button->setToolTip(m_toolTip);
    if (!m_keys.isEmpty())
        makeShortcut(m_keys);
    connect(button, &QToolButton::clicked, this, &QvxtAction::activate);
    // Only the latest tool button is tracked, whichever of the two methods made it. An earlier one
    // still triggers the action but no longer follows setEnabled(), setText() and the other
    // setters.
    m_toolButton = button;
    return button;
}

QToolButton *QvxtAction::createMainToolButton(QWidget *parent, bool bigPixmap, bool usesTextLabel)
{
    if (!parent)
        return nullptr;
    auto *button = new QToolButton(parent);
    applyIcon(button, bigPixmap);
    button->setText(m_text);
    button->setToolButtonStyle(usesTextLabel ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
    if (!m_toolTip.isEmpty())
        button->setToolTip(m_toolTip);
    if (!m_keys.isEmpty())
        makeShortcut(m_keys);
    connect(button, &QToolButton::clicked, this, &QvxtAction::activate);
    m_toolButton = button;
    button->setEnabled(m_enabled);
    if (!m_enabled && m_hideMode)
        button->setVisible(false);
    return button;
}

QPushButton *QvxtAction::createPushButton(QWidget *parent)
{
    if (!parent)
        return nullptr;
    auto *button = new QPushButton(m_iconSet, m_text, parent);
    connect(button, &QPushButton::clicked, this, &QvxtAction::activate);
    button->setEnabled(m_enabled);
    if (!m_enabled && m_hideMode)
        button->setVisible(false);
    // With the same keys already bound by another button, makeShortcut() returns the existing
    // shortcut, so a tool button and a push button can share one key.
    if (!m_keys.isEmpty())
        makeShortcut(m_keys);
    m_pushButton = button;
    return button;
}

void QvxtAction::setAccel(const QKeySequence &keys)
{
    // If the action has no keys of its own either, makeShortcut() gets an empty sequence and adds
    // nothing.
    makeShortcut(keys.isEmpty() ? m_keys : keys);
}

void QvxtAction::activate()
{
    // m_enabled isn't checked here: user input is held back by the disabled widgets and shortcuts,
    // while a direct call from code emits even when the action is disabled.
    emit activated();
}

void QvxtAction::setEnabled(bool on)
{
    m_enabled = on;
    // Turned off, the widgets stay visible but greyed; with hide mode on they vanish. Turned on,
    // they are shown in either mode.
    const bool visible = on || !m_hideMode;
    if (m_pushButton) {
        m_pushButton->setEnabled(on);
        m_pushButton->setVisible(visible);
    }
    if (m_toolButton) {
        m_toolButton->setEnabled(on);
        m_toolButton->setVisible(visible);
    }
    for (const MenuEntry &e : m_menuEntries)
        if (e.item) {
            e.item->setEnabled(on);
            e.item->setVisible(visible);
        }
    // Shortcuts have no visible form, so hide mode makes no difference to them.
    for (QShortcut *s : m_shortcuts)
        s->setEnabled(on);
}

void QvxtAction::setText(const QString &text)
{
    m_text = text;
    if (m_pushButton)
        m_pushButton->setText(text);
    if (m_toolButton)
        m_toolButton->setText(text);
}

void QvxtAction::setToolTip(const QString &tip)
{
    m_toolTip = tip;
    if (m_pushButton)
        m_pushButton->setToolTip(tip);
    if (m_toolButton)
        m_toolButton->setToolTip(tip);
}

void QvxtAction::setIconSet(const QIcon &iconSet)
{
    m_iconSet = iconSet;
    if (m_pushButton)
        m_pushButton->setIcon(iconSet);
    if (m_toolButton)
        m_toolButton->setIcon(iconSet);
}

void QvxtAction::setToggleButton(bool toggle)
{
    // Takes effect only once createPushButton() has run; the setting isn't remembered for a button
    // made later.
    if (m_pushButton)
        m_pushButton->setCheckable(toggle);
}

bool QvxtAction::isOn() const
{
    // Gives false when there is no push button, or when it was never made checkable.
    return m_pushButton && m_pushButton->isChecked();
}

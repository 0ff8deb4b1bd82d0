#include "client/core/chosenrow.h"

#include "client/core/typedtext.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

ChosenRow::ChosenRow(QTreeWidget *list, Key key) : QObject(list), m_list(list), m_key(std::move(key))
{
    list->installEventFilter(this);
    list->viewport()->installEventFilter(this);
    // A sort by a header moves the rows under the current one: it stays in
    // view (queued: the list sorts after this signal).
    connect(list->header(), &QHeaderView::sortIndicatorChanged, this, [this] {
        QTimer::singleShot(0, this, [this] {
            if (QTreeWidgetItem *current = m_list->currentItem())
                m_list->scrollToItem(current);
        });
    });
}

void ChosenRow::hold()
{
    if (!m_touched)
        return;
    m_touched = false;
    QTreeWidgetItem *current = m_list->currentItem();
    const QVariant key = current ? m_key(current) : QVariant();
    if (!key.isValid())
        return;
    m_held = true;
    m_current = key;
    m_selected.clear();
    for (QTreeWidgetItem *item : m_list->selectedItems())
        if (const QVariant k = m_key(item); k.isValid())
            m_selected.append(k);
}

bool ChosenRow::restore(bool forgetIfGone)
{
    if (!m_held)
        return false;
    QTreeWidgetItem *current = find(m_current);
    if (!current) {
        if (forgetIfGone)
            forget();
        return false;
    }
    // Every row keeps the selection it had by its entry, not by its place.
    for (QTreeWidgetItemIterator it(m_list); *it; ++it) {
        const QVariant k = m_key(*it);
        const bool selected = k.isValid() && m_selected.contains(k);
        if ((*it)->isSelected() != selected)
            (*it)->setSelected(selected);
    }
    if (m_list->currentItem() != current)
        m_list->setCurrentItem(current, m_list->currentColumn() < 0 ? 0 : m_list->currentColumn(),
                               QItemSelectionModel::NoUpdate);
    m_list->scrollToItem(current);
    return true;
}

void ChosenRow::forget()
{
    m_touched = false;
    m_held = false;
    m_current = QVariant();
    m_selected.clear();
}

void ChosenRow::showAnew()
{
    if (!userChose())
        return;
    forget();
    emit forgotten();
}

void ChosenRow::takeCurrent()
{
    if (userChose())
        m_touched = true;
}

QTreeWidgetItem *ChosenRow::find(const QVariant &key) const
{
    for (QTreeWidgetItemIterator it(m_list); *it; ++it)
        if (m_key(*it) == key)
            return *it;
    return nullptr;
}

bool ChosenRow::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        // Typed text and pastes go to the number; a modifier alone moves
        // nothing.
        const auto *key = static_cast<QKeyEvent *>(event);
        const int code = key->key();
        const bool modifierOnly = code == Qt::Key_Shift || code == Qt::Key_Control || code == Qt::Key_Alt ||
                                  code == Qt::Key_Meta || code == Qt::Key_AltGr;
        if (watched == m_list && !modifierOnly && typedText(key).isEmpty() && !isPasteKey(key))
            m_touched = true;
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // The middle button pastes where the platform has a selection; the
        // row under the pointer is not chosen by it.
        if (watched == m_list->viewport() && !isSelectionPaste(static_cast<QMouseEvent *>(event)))
            m_touched = true;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

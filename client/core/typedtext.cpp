#include "client/core/typedtext.h"

#include <QAbstractScrollArea>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>

QString typedText(const QKeyEvent *event)
{
    const QString text = event->text();
    const Qt::KeyboardModifiers typing = Qt::ShiftModifier | Qt::KeypadModifier;
    if (text.isEmpty() || (event->modifiers() & ~typing) || !text.at(0).isPrint() || text.at(0).isSpace())
        return QString();
    return text;
}

bool isPasteKey(const QKeyEvent *event)
{
    return event->matches(QKeySequence::Paste);
}

TypedTextRelay::TypedTextRelay(QWidget *list) : QObject(list), m_list(list)
{
    list->installEventFilter(this);
    if (auto *area = qobject_cast<QAbstractScrollArea *>(list)) {
        m_viewport = area->viewport();
        m_viewport->installEventFilter(this);
    }
}

void TypedTextRelay::paste(bool selection)
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    // A number copied with its line end, or a line of a table, arrives
    // as one line with single blanks: the number field holds one line.
    const QString text =
        clipboard->text(selection ? QClipboard::Selection : QClipboard::Clipboard).simplified();
    if (!text.isEmpty())
        emit typed(text);
}

bool TypedTextRelay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (isPasteKey(key)) {
            paste(false);
            return true;
        }
        const QString text = typedText(key);
        if (!text.isEmpty()) {
            emit typed(text);
            return true;
        }
    }
    // A shortcut elsewhere in the window must not take the paste key from
    // the list.
    if (watched == m_list && event->type() == QEvent::ShortcutOverride &&
        isPasteKey(static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    // The middle button pastes the selection where the platform has one; the
    // row under the pointer is not chosen by it.
    if (watched == m_viewport && QGuiApplication::clipboard()->supportsSelection()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease: {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() != Qt::MiddleButton)
                break;
            if (event->type() == QEvent::MouseButtonRelease)
                paste(true);
            return true;
        }
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

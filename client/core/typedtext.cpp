#include "client/core/typedtext.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QRegularExpression>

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

bool isSelectionPaste(const QMouseEvent *event)
{
    return event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection();
}

QString pastedLine(const QString &text)
{
    static const QRegularExpression lineBreak(QStringLiteral("[\\n\\r\\x{2028}\\x{2029}\\f\\v]"));
    for (const QString &line : text.split(lineBreak, Qt::SkipEmptyParts)) {
        const QString simple = line.simplified();
        if (!simple.isEmpty())
            return simple;
    }
    return QString();
}

QAction *lineEditPasteAction(const QMenu *menu)
{
    // The line edit names its entries in Qt's own translation context (Qt's
    // tables translate it, not the client's); the shortcut shown behind a
    // tab is no part of the name.
    static constexpr char kContext[] = "QLineEdit";
    static constexpr char kPaste[] = "&Paste";
    const QString paste = QCoreApplication::translate(kContext, kPaste);
    for (QAction *action : menu->actions())
        if (action->objectName() == QLatin1String("edit-paste") ||
            action->text().section(u'\t', 0, 0) == paste)
            return action;
    return nullptr;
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
    // The number field holds one line: a number copied with its line end,
    // or a line of a table, arrives with single blanks; of several lines
    // only the first goes.
    const QString text =
        pastedLine(clipboard->text(selection ? QClipboard::Selection : QClipboard::Clipboard));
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
    if (watched == m_viewport) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease: {
            if (!isSelectionPaste(static_cast<QMouseEvent *>(event)))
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

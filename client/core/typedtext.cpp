#include "client/core/typedtext.h"

#include <QKeyEvent>

QString typedText(const QKeyEvent *event)
{
    const QString text = event->text();
    const Qt::KeyboardModifiers typing = Qt::ShiftModifier | Qt::KeypadModifier;
    if (text.isEmpty() || (event->modifiers() & ~typing) || !text.at(0).isPrint() || text.at(0).isSpace())
        return QString();
    return text;
}

/*
 * Turns a mouse drag between two boxes into a dragAction() signal and moves no item itself. A
 * press notes its position, a move far enough from it starts a drag carrying the current row as
 * text, and the receiving box lets handleDrop() decide. A null m_pressPos means that no drag can
 * start.
 */
#include "client/core/ddlistbox.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>

DDListBox::DDListBox(QWidget *parent, const char *name, Qt::WindowFlags f) : QListWidget(parent)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    if (f)
        setWindowFlags(f);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
}

void DDListBox::mousePressEvent(QMouseEvent *e)
{
    m_pressPos = e->position().toPoint();
    // The base class makes the pressed item current, which the drag later reads through
    // currentRow().
    QListWidget::mousePressEvent(e);
}

void DDListBox::mouseReleaseEvent(QMouseEvent *e)
{
    m_pressPos = QPoint();
    QListWidget::mouseReleaseEvent(e);
}

void DDListBox::mouseMoveEvent(QMouseEvent *e)
{
    if (m_pressPos.isNull() ||
        (e->position().toPoint() - m_pressPos).manhattanLength() <= QApplication::startDragDistance())
        return;
    // Cleared before exec(), which runs until the drop: the release ends the drag and need not
    // reach mouseReleaseEvent().
    m_pressPos = QPoint();
    auto *drag = new QDrag(this);
    auto *data = new QMimeData;
    data->setText(QStringLiteral("%1").arg(currentRow()));
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction);
}

void DDListBox::dragEnterEvent(QDragEnterEvent *e)
{
    if (e->mimeData()->hasText())
        e->acceptProposedAction();
    else
        e->ignore();
}

void DDListBox::dragMoveEvent(QDragMoveEvent *e)
{
    if (e->mimeData()->hasText())
        e->acceptProposedAction();
    else
        e->ignore();
}

void DDListBox::dropEvent(QDropEvent *e)
{
    if (handleDrop(e->source(), e->mimeData(), e->position().toPoint()))
        e->acceptProposedAction();
    else
        e->ignore();
}

bool DDListBox::handleDrop(QObject *source, const QMimeData *data, const QPoint &pos)
{
    auto *box = qobject_cast<DDListBox *>(source);
    // A drag from another program has no source widget, so the cast gives null and the drop is
    // refused.
    if (!box || box == this || !data || !data->hasText())
        return false;
    bool ok = false;
    const int index = data->text().toInt(&ok);
    if (!ok)
        return false;
    QListWidgetItem *item = itemAt(pos);
    if (!item)
        return false;
    emit dragAction(box, index, row(item));
    return true;
}

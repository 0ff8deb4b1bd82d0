#include "client/core/listcolumns.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>

#include <algorithm>

namespace
{

class ColumnFitter : public QObject
{
  public:
    ColumnFitter(QTreeView *view, int maximum) : QObject(view), m_view(view), m_maximum(maximum)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &ColumnFitter::fit);
        QAbstractItemModel *model = view->model();
        const auto later = [this] { m_timer.start(0); };
        connect(model, &QAbstractItemModel::rowsInserted, this, later);
        connect(model, &QAbstractItemModel::dataChanged, this, later);
        connect(model, &QAbstractItemModel::modelReset, this, later);
        connect(model, &QAbstractItemModel::layoutChanged, this, later);
        connect(model, &QAbstractItemModel::headerDataChanged, this, later);
        view->viewport()->installEventFilter(this);
        fit();
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ToolTip || watched != m_view->viewport())
            return false;
        const auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = m_view->indexAt(help->pos());
        if (!index.isValid() || !index.data(Qt::ToolTipRole).toString().isEmpty())
            return false;
        const QString text = index.data(Qt::DisplayRole).toString();
        const QRect cell = m_view->visualRect(index);
        if (text.isEmpty() || m_view->sizeHintForIndex(index).width() <= cell.width())
            return false;
        QToolTip::showText(help->globalPos(), text, m_view->viewport(), cell);
        return true;
    }

  private:
    void fit()
    {
        QHeaderView *header = m_view->header();
        for (int column = 0; column < header->count(); ++column) {
            if (header->isSectionHidden(column))
                continue;
            // The tree's own measure (through the base, where it is public)
            // counts the indentation of the first column.
            const int content = std::min(
                static_cast<const QAbstractItemView *>(m_view)->sizeHintForColumn(column), m_maximum);
            const int wanted = std::max(header->sectionSizeHint(column), content);
            if (header->sectionSize(column) < wanted)
                header->resizeSection(column, wanted);
        }
    }

    QTreeView *m_view;
    int m_maximum;
    QTimer m_timer;
};

} // namespace

void keepColumnsFitted(QTreeView *view, int maximum)
{
    new ColumnFitter(view, maximum);
}

// The state of a list view's header as one line of decimal numbers, each
// followed by a blank: the sort section, the sort order (0 ascending,
// 1 descending), then per section in logical order its position and its
// width.  Windows keep their column layout in a setting this way.
#pragma once

class QHeaderView;
class QTextStream;

QTextStream &saveHeaderState(QTextStream &stream, QHeaderView *header);
// A text that is not a whole, consistent state for this header (too few
// numbers, a position out of range, a negative width) changes nothing and
// leaves the stream's status other than Ok.  The stream stops after the
// state's last number.
QTextStream &restoreHeaderState(QTextStream &stream, QHeaderView *header);

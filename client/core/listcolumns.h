// Column widths of the client's lists, whatever the language and the size
// of the window.  Each column wants its heading (in the header's own style,
// the sort indicator included) and the widest text of the rows the view
// measures.  Where the headings fit the view's width, the columns share it:
// a column whose texts fit gets them whole, and the widest ones are cut to
// a common width, never below their heading, so the last column stays in
// sight.  Only where the headings alone are wider than the view does it
// scroll; then each column is as wide as its heading and, up to a maximum,
// its texts.
//
// The columns are refitted when the view is shown or resized and when rows
// or texts change, coalesced to one fit per event-loop turn.  A column the
// user dragged (or double-clicked) to a width keeps it for the life of the
// view, and the others share what is left.  A hidden view is only widened,
// so a saved header state restored after construction is kept until the
// view shows.  A text still cut is elided by the view and shows whole as
// the cell's tool tip, unless the cell has a tip of its own.
#pragma once

class QTreeView;

// Wide enough for a name, a company or a field's label; where the view
// must scroll anyway, a longer text is elided at this width.
inline constexpr int kMaxFittedColumnWidth = 300;

void keepColumnsFitted(QTreeView *view, int maximum = kMaxFittedColumnWidth);

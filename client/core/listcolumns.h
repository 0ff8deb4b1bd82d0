// Column widths of the client's lists, whatever the language.  A column is
// at least as wide as its heading (in the header's own style, the sort
// indicator included) and, up to a maximum, as the widest text of the rows
// the view measures.  Columns are only ever widened: a width the user or a
// saved header state made wider stays.  The first fit is done at once, so
// a saved state restored afterwards is taken as it is; later fits follow
// new rows and changed texts, coalesced to one per event-loop turn.  A text
// still cut (beyond the maximum, or in a column the user narrowed) is
// elided by the view and shows whole as the cell's tool tip, unless the
// cell has a tip of its own.
#pragma once

class QTreeView;

// Wide enough for a name, a company or a field's label; a longer text is
// elided.
inline constexpr int kMaxFittedColumnWidth = 300;

void keepColumnsFitted(QTreeView *view, int maximum = kMaxFittedColumnWidth);

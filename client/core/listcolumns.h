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
// user dragged (or double-clicked) to a width keeps it, and the others
// share what is left (what they leave goes to the last of them, not to a
// last column the user sized); the widths the user gave go into the list's
// saved layout and come back with it, so they outlive the view.  A hidden view
// is only widened.  A text still cut is elided by the view and shows whole
// as the cell's tool tip, unless the cell has a tip of its own.
#pragma once

#include <functional>

class QString;
class QTreeView;

// Wide enough for a name, a company or a field's label; where the view
// must scroll anyway, a longer text is elided at this width.
inline constexpr int kMaxFittedColumnWidth = 300;

void keepColumnsFitted(QTreeView *view, int maximum = kMaxFittedColumnWidth);

// A list's column layout as its window keeps it in a setting: the header
// state (headerstate.h), then the count and the logical indices of the
// sections whose width the user gave, each number followed by a blank.
// A reader of the bare header state stops before that list.
QString columnLayout(QTreeView *view);
// Takes a layout back into a view with its columns added (after
// keepColumnsFitted): its order, sort and widths, and which widths the user
// gave; the fit decides the others.  A layout without the list (written
// before it was kept), or with one that does not fit the header, is the
// user's in every width, as nothing tells its fitted widths from his.
// A text that is no state for this header changes nothing.
void restoreColumnLayout(QTreeView *view, const QString &text);

// Hands the view's layout to save whenever the user changes his part of it
// (a width he gives, a column he moves, the sort he picks), once per
// change, so that it is kept at once and not only when the list goes: a
// client that is killed keeps what the user set.  For a view with its
// columns fitted (keepColumnsFitted), called after the layout is restored.
void saveColumnLayoutOnChange(QTreeView *view, std::function<void(const QString &)> save);
// Restores the view's layout from the setting "window:<key>" and writes it
// back there at each change the user makes, so a killed client keeps it.
void keepColumnLayout(QTreeView *view, const char *key);

// What a key press types, for lists that hand typed text on instead of
// jumping to the row it matches (a digit there is a number the user means to
// dial, not a search of the list).
#pragma once

#include <QString>

class QKeyEvent;

// The text the key types; empty for a key that moves, acts or edits, and for
// a blank (the list's own key: it selects the row).
QString typedText(const QKeyEvent *event);

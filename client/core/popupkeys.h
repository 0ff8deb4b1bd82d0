// Keys pressed while a pop-up is open (a combo box's list, a completer, a
// menu) are that pop-up's.  Qt tries the windows' shortcuts before the key
// reaches the pop-up, and a shortcut of a page counts the pop-up of one of
// its boxes as the page's own child: Return in a filter box's open list
// would dial the row under it.  keepKeysForPopups() installs, once per
// application, a filter that hands such a key to the open pop-up first and
// lets no shortcut of a window take it; a pop-up's own keys (Return picks
// the entry, Escape closes the list) work as before.
#pragma once

// Whether a pop-up holds the keyboard now: a key pressed now is meant for
// it, not for the page or the window beneath.
bool keyForOpenPopup();

// Installs the filter above on the application, once; every page or window
// that makes shortcuts calls it (later calls do nothing).
void keepKeysForPopups();

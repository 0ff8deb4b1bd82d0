// Singly linked list of owned texts, built front to back through a pointer
// to its last next-field:
//     stringlist *head = nullptr;
//     stringlist **tail = &head;
//     stringlist_add(&tail, "one");
#pragma once

struct stringlist {
    char *text;
    stringlist *next;
};

// Appends a node holding a copy of text where *tail points, advances *tail
// to the new node's next-field and returns the copy.
char *stringlist_add(stringlist ***tail, const char *text);
// The same with the text converted from Latin-1 to UTF-8 when charset is
// given (see utf8_from_latin1); its length goes to *length when asked.
char *stringlist_add_utf8(stringlist ***tail, const char *text, int *length, const char *charset);
// Frees every node and its text; none is ignored.
void stringlist_free(stringlist *first);

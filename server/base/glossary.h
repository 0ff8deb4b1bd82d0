// Help glossary: topics with texts, looked up without regard to case, read
// from "<base>_<language>.hlp" files made by the build tool lngc.  A text
// that begins with '@' sends the reader on to the topic named after it.
#pragma once

#include "server/base/hashtab.h"
#include "server/base/key_value_list.h"

struct glossary {
    hashtab *table; // "kvci" records: topic -> text
};

glossary *glos_new();
void glos_free(glossary *glos);
// Empties the glossary, then loads "<base>_<language>.hlp".  1 when every
// entry that the file announces was read; 0 when the file cannot be opened
// (only a regular file is read) or is cut short or damaged, with errno as
// loc_load leaves it;
// entries read before a stop stay.
int glos_load(glossary *glos, const char *base, const char *language);
// The topic's own text (references not followed), or none.
const char *glos_get(glossary *glos, const char *topic);
// The topic's text after following at most 10 lookups through references;
// none for a missing topic or a longer chain.  out_topic (optional) gets
// the topic the text was found under, valid while the glossary is unchanged.
const char *glos_lookup(glossary *glos, const char *topic, const char **out_topic);
// Appends a node per topic that is not a reference (key: a copy of the
// topic, no text) to the list of the caller's head (an empty ring at
// first), then sorts the whole list ignoring case.
void glos_list_topics(glossary *glos, key_value_list *head);
// Frees every node of the list; the head stays, as an empty ring.
void glos_free_topics(key_value_list *head);

// The phone book searched the way a phone searches it with its dial keys:
// every key stands for a digit and a group of letters, and every key press
// narrows the entries (elements (group, subgroup, n), n below "#pb") to
// those whose character at that position lies in the key's group.
#pragma once

struct cfg_pool;
struct cfg_data;
struct safestring;

// Keys that a search takes at most; the last one is taken without a step.
constexpr int KEYPAD_MAX_KEYS = 15;

// Results of phonebook_keypad_search.
enum {
    KEYPAD_UNIQUE = 0,    // exactly one candidate left after some key
    KEYPAD_DONE = 1,      // all keys used, not exactly one candidate
    KEYPAD_TOO_LONG = 2,  // stopped at KEYPAD_MAX_KEYS characters
    KEYPAD_OVERFLOW = -1, // more candidates than the caller's capacity (pool error)
};

// The key of a Latin-1 upper-case character: '0' to '9'; '1' for any
// character that lies on no letter key.
char keypad_key(unsigned char c);
// The six characters of a key's group ('@' fills free places).
const char *keypad_group(char key);

// Searches for the typed text (PBX character set); out gets the characters
// as the search used them (upper case, spaces as '_').  candidates holds
// the elements left (none stands for the typed text itself, a new entry),
// count their number; the caller passes a capacity of "#pb" + 1.
int phonebook_keypad_search(cfg_pool *pool, int group, int subgroup, const char *typed, int without_typed,
                            safestring *out, int *count, cfg_data **candidates, int capacity);

// One narrowing step at position: at position 0 the candidates are filled
// first.  0, or KEYPAD_OVERFLOW when they do not fit (count is then 0).
int keypad_narrow(cfg_pool *pool, int group, int subgroup, const char *keys, int position, const char *typed,
                  int *count, cfg_data **candidates, int capacity);

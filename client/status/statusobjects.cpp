/*
 * Gives both manager pointers their storage; they start as null.
 */
#include "client/status/statusobjects.h"

ChatManager *StatusObjects::chatManager = nullptr;
NoteManager *StatusObjects::noteManager = nullptr;

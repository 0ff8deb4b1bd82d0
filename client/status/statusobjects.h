// The status library's global objects: the chat and note managers, created
// once by the client's start-up (client/jxclient/main.cpp), which sets these
// pointers and clears them before it frees the objects.  Null while none is
// made (in tests that do without one); every user checks.
#pragma once

class ChatManager;
class NoteManager;

class StatusObjects
{
  public:
    static ChatManager *chatManager;
    static NoteManager *noteManager;
};

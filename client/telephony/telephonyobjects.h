// The telephony library's global objects: the connection and call managers,
// created once by the client's start-up (client/jxclient/main.cpp), which
// sets these pointers and clears them before it frees the objects.  Null
// while none is made (in tests that do without one); every user checks.
#pragma once

class CallManager;
class ConnectionManager;

class TelephonyObjects
{
  public:
    static ConnectionManager *connectionManager;
    static CallManager *callManager;
};

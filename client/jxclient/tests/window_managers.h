// The managers the main window wires, set as the client's globals for the
// life of one test, with the settings file in $HOME.
#pragma once

#include "client/core/globalobjects.h"
#include "client/core/jxsock_session.h"
#include "client/core/settingsdefaults.h"
#include "client/telephony/callmanager.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/telephonyobjects.h"

#include <memory>

struct Managers {
    std::unique_ptr<QvxtSettingsManager> settings{createSettingsManager()};
    std::unique_ptr<ConnectionManager> connections;
    std::unique_ptr<CallManager> calls;
    std::unique_ptr<jxsock_session> session;
    Managers()
    {
        GlobalObjects::settingsManager = settings.get();
        connections = std::make_unique<ConnectionManager>();
        TelephonyObjects::connectionManager = connections.get();
        calls = std::make_unique<CallManager>();
        TelephonyObjects::callManager = calls.get();
        session = std::make_unique<jxsock_session>();
        GlobalObjects::session = session.get();
    }
    ~Managers()
    {
        GlobalObjects::session = nullptr;
        TelephonyObjects::callManager = nullptr;
        TelephonyObjects::connectionManager = nullptr;
        GlobalObjects::settingsManager = nullptr;
    }
};

#include "client/status/chatmanager.h"

#include "client/core/globalobjects.h"

void ChatConnection::loggedIn(ParamstrParser &) {}

ChatManager::ChatManager() : m_connection(new ChatConnection)
{
    m_connection->setParent(this);
}

ChatManager::~ChatManager() = default;

void ChatManager::connectListener()
{
    m_connection->connect_to_jxsock(GlobalObjects::serverHost(), GlobalObjects::serverPort(),
                                    QStringLiteral("dis"), GlobalObjects::serverUser(),
                                    GlobalObjects::serverPassword());
}

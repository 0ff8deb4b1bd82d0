// The client_host mode for chat and file transfer (client_host_chat.cpp).
#pragma once

#include <QStringList>

class QvxtSettingsManager;

int runChat(const QStringList &args, QvxtSettingsManager &settings);

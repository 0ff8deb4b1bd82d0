// Modes of client_host for the main window's actions toward the server
// (client_host_actions.cpp).
#pragma once

#include <QStringList>

class QvxtSettingsManager;

// Whether the mode is one of these (widgets, offscreen, up to 120 s).
bool isActionsHostMode(const char *mode);
int runActions(const QStringList &args, QvxtSettingsManager &settings);

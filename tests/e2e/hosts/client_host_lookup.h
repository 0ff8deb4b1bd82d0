// Modes of client_host for the lookup views (client_host_lookup.cpp).
#pragma once

#include <QStringList>

class QvxtSettingsManager;

// Whether the mode is one of these (they run widgets, offscreen, for up to
// 120 s).
bool isLookupHostMode(const char *mode);
int runContactWizard(const QStringList &args, QvxtSettingsManager &settings);
int runBookmarks(const QStringList &args);

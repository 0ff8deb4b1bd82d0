// The client's debug output goes through one logging category, "jx.client",
// which is off by default.  "-S" as jxclient's first argument switches it
// on; QT_LOGGING_RULES (for example "jx.client.debug=true" or "=false")
// decides over both.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcClient)

// Switches the category's debug output on, below what QT_LOGGING_RULES says,
// and prints its lines without the category's name, as they always read.
void enableClientDebugOutput();

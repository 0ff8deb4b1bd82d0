#include "client/core/clientlog.h"

Q_LOGGING_CATEGORY(lcClient, "jx.client", QtInfoMsg)

void enableClientDebugOutput()
{
    // Rules set here rank below the environment's, so the user keeps the
    // last word.
    QLoggingCategory::setFilterRules(QStringLiteral("jx.client.debug=true"));
}

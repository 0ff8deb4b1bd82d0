#include "client/core/clientlog.h"

Q_LOGGING_CATEGORY(lcClient, "jx.client", QtInfoMsg)

namespace
{

QtMessageHandler g_next = nullptr;

// The category's lines are printed as the client's debug lines always
// were, without the category's name in front; other messages pass as they
// are.
void plainClientLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, lcClient().categoryName()) == 0) {
        const QMessageLogContext plain(context.file, context.line, context.function, "default");
        g_next(type, plain, message);
        return;
    }
    g_next(type, context, message);
}

} // namespace

void enableClientDebugOutput()
{
    // Rules set here rank below the environment's, so the user keeps the
    // last word.
    QLoggingCategory::setFilterRules(QStringLiteral("jx.client.debug=true"));
    if (!g_next)
        g_next = qInstallMessageHandler(plainClientLines);
}

/*
 * Creates the preference pages for one dialog and returns them in tab order, each with its label,
 * its apply step and whether it needs a session. The apply steps hold plain pointers to the pages,
 * so they may run only while the dialog that owns the pages exists.
 */
#include "client/jxclient/preferencepages.h"

#include "client/contacts/whoisprefs.h"
#include "client/core/globalobjects.h"
#include "client/core/jxsock_session.h"
#include "client/core/serverprefs.h"
#include "client/status/extensionprefs.h"
#include "client/status/extensionsignaled.h"
#include "client/status/miscprefs.h"
#include "client/status/statusprefs.h"

#include <QCoreApplication>

namespace
{

// All labels are looked up in the one context "ClientWidget"; a key without a translation comes
// back unchanged.
QString tr(const char *key)
{
    return QCoreApplication::translate("ClientWidget", key);
}

} // namespace

QList<PreferencePage> preferencePages(QWidget *dialog)
{
    auto *server = new ServerPrefs(dialog);
    // Without a session the page counts as unrestricted, and the order of the test keeps a null
    // session from being used.
    const bool restricted = GlobalObjects::session && GlobalObjects::session->isNotifyRestricted();
    auto *interesting =
        new ExtensionSignaled(dialog, QStringLiteral("preferences"), QStringLiteral("interestingExts"),
                              tr("ext_interesting"), restricted);
    auto *status = new StatusSelect(dialog, QStringLiteral("preferences"), QStringLiteral("statusExts"),
                                    tr("ext_status"), false);
    auto *appearance = new StatusPrefs(dialog);
    auto *misc = new MiscPrefs(dialog);
    auto *whois = new WhoIsPrefs(dialog);
    // The pictures page stores on the server itself.  The general page is
    // applied too: its idle time and confirmation would be lost otherwise.
    return {
        {tr("tab_server"), server, [server] { server->apply(); }, false},
        {tr("tab_interesting"), interesting, [interesting] { interesting->save(); }, true},
        {tr("tab_status"), status, [status] { status->apply(); }, true},
        {tr("tab_images"), new ExtensionPrefs(dialog), {}, true},
        {tr("tab_appear"), appearance, [appearance] { appearance->apply(); }, false},
        {tr("tab_misc"), misc, [misc] { misc->apply(); }, false},
        {tr("tab_whois"), whois, [whois] { whois->apply(); }, false},
    };
}

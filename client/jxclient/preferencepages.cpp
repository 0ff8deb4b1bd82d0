#include "client/jxclient/preferencepages.h"

#include "client/contacts/whoisprefs.h"
#include "client/core/serverprefs.h"

#include <QCoreApplication>
#include <QWidget>

namespace
{

QString tr(const char *key)
{
    return QCoreApplication::translate("ClientWidget", key);
}

// hook: a page of the status subsystem takes this place.
QWidget *emptyPage(QWidget *dialog, const char *name)
{
    auto *page = new QWidget(dialog);
    page->setObjectName(QString::fromLatin1(name));
    return page;
}

} // namespace

QList<PreferencePage> preferencePages(QWidget *dialog)
{
    auto *server = new ServerPrefs(dialog);
    auto *whois = new WhoIsPrefs(dialog);
    return {
        {tr("tab_server"), server, [server] { server->apply(); }, false},
        // ExtensionSignaled ("preferences", "interestingExts"): its save() applies it.
        {tr("tab_interesting"), emptyPage(dialog, "tab_interesting"), {}, true},
        // StatusSelect ("preferences", "statusExts"): its apply().
        {tr("tab_status"), emptyPage(dialog, "tab_status"), {}, true},
        // ExtensionPrefs: not applied by the dialog.
        {tr("tab_images"), emptyPage(dialog, "tab_images"), {}, true},
        // StatusPrefs: its apply().
        {tr("tab_appear"), emptyPage(dialog, "tab_appear"), {}, false},
        // MiscPrefs: not applied by the dialog.
        {tr("tab_misc"), emptyPage(dialog, "tab_misc"), {}, false},
        {tr("tab_whois"), whois, [whois] { whois->apply(); }, false},
    };
}

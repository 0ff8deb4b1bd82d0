// The local settings file (~/.qt/jxclient, HOME in this process's own
// directory) read by the settings manager through the local storage, its
// values read in each form, then written back and read again: the same
// values must come back.
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsettingsstoragelocal.h"
#include "client/core/settingsdefaults.h"
#include "fuzz/client_fuzz_util.h"
#include "fuzz/fuzz_util.h"

#include <QDir>

#include <cstdlib>
#include <memory>

namespace
{

QvxtSettingsManager *make()
{
    QvxtSettingsManager *manager = createSettingsManager();
    manager->registerStorage(QStringLiteral("local"),
                             new QvxtSettingsStorageLocal(QStringLiteral("jxclient")));
    return manager;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::client_app();
    static const bool home = [] {
        setenv("HOME", fuzz::work_dir().c_str(), 1);
        return QDir().mkpath(QString::fromStdString(fuzz::work_dir() + "/.qt"));
    }();
    if (!home)
        std::abort();
    fuzz::write_file(".qt/jxclient", data, size);
    QMap<QString, QString> first;
    {
        std::unique_ptr<QvxtSettingsManager> m(make());
        m->loadAll();
        m->readEntry("window", "docks");
        m->readNumEntry("window", "win_x", 0);
        m->readListEntry("system", "locked_numbers");
        m->readBinaryEntry("odbc", "assignment");
        first = m->values();
        m->saveAll();
    }
    std::unique_ptr<QvxtSettingsManager> m(make());
    m->loadAll();
    if (m->values() != first)
        std::abort();
    return 0;
}

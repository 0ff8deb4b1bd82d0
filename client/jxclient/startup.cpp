/*
 * Turns the arguments into options, looks for a block of free ports and loads Qt's translation.
 * The port search opens a probe for each offset of a base and takes the base only if all of them
 * could listen.
 */
#include "client/jxclient/startup.h"

#include <QLibraryInfo>
#include <QTranslator>

#include <memory>
#include <vector>

ClientOptions parseClientOptions(const QStringList &arguments)
{
    ClientOptions options;
    // arguments[0] is the program.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString head = arguments[i].left(2);
        if (head == QLatin1String("-S") && i == 1)
            options.debug = true;
        else if (head == QLatin1String("-m"))
            options.minimised = true;
        else if (head == QLatin1String("-o"))
            options.noPreferences = true;
        else if (head == QLatin1String("-i"))
            options.startupHint = true;
        else if (head == QLatin1String("-s"))
            options.localServer = true;
    }
    return options;
}

ProbeSocket::ProbeSocket(int port)
{
    setMaxPendingConnections(1);
    // The range is tested before the cast, as quint16() would turn 65537 into port 1.
    m_ok = port > 0 && port < 65536 && listen(QHostAddress::Any, quint16(port));
}

int findFreePortBase(const QList<int> &offsets, int first, int end, int step)
{
    if (step <= 0)
        return -1;
    for (int base = first; base < end; base += step) {
        bool free = true;
        {
            // Leaving this block closes the probes, so the ports are released before the base is
            // returned. With first 5000, step 10 and offsets 0 and 1, a busy 5001 leads on to 5010
            // and 5011.
            std::vector<std::unique_ptr<ProbeSocket>> probes;
            for (int offset : offsets) {
                probes.push_back(std::make_unique<ProbeSocket>(base + offset));
                if (!probes.back()->ok()) {
                    free = false;
                    break;
                }
            }
        }
        if (free)
            return base;
    }
    return -1;
}

bool loadQtTranslation(QTranslator &translator, const QString &language)
{
    return translator.load(QStringLiteral("qtbase_") + language,
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

// What the start-up of jxclient decides before it creates the managers:
// the command-line options and, in local-server mode, a free port base.
#pragma once

#include <QList>
#include <QStringList>
#include <QTcpServer>

class QTranslator;

struct ClientOptions {
    bool debug = false;         // -S as the first argument: debug output stays on
    bool minimised = false;     // -m
    bool noPreferences = false; // -o
    bool startupHint = false;   // -i
    bool localServer = false;   // -s
};

// Each argument counts by its first two characters; -S only as the first.
ClientOptions parseClientOptions(const QStringList &arguments);

// A listening socket on every local address with a backlog of 1: it only
// tells whether a port is free and is closed at once.
class ProbeSocket : public QTcpServer
{
    Q_OBJECT
  public:
    explicit ProbeSocket(int port);
    bool ok() const { return m_ok; }

  private:
    bool m_ok = false;
};

// Loads Qt's own translation (standard buttons, wizard, file dialog) of the
// language from the system's Qt translations; false where the system has
// none for it.
bool loadQtTranslation(QTranslator &translator, const QString &language);

// The first base first, first + step, ... below end at which every
// base + offset can be listened on; -1 when none.
int findFreePortBase(const QList<int> &offsets, int first, int end, int step);

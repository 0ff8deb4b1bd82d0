// client_host dirsources: the directory lookup sources (LDAP, ODBC and the
// directory server) as the client registers them, driven from stdin.
#pragma once

#include <QObject>
#include <QStringList>

class QvxtSettingsManager;
class WhoIsRequest;

int runDirSources(const QStringList &args, QvxtSettingsManager &settings);

// Prints every report of the lookups it started.
class DirSourceReceiver : public QObject
{
    Q_OBJECT
  public slots:
    void whoIsResult(WhoIsRequest *request);
};

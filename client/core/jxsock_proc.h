// The client's own server in local-server mode: jxsock started as a child
// process on the chosen port base, its output copied to the debug output.
// An end that shutdown() did not ask for is reported as processExitError()
// (the main window warns the user); an end after it as processExitOk().
//
// The server runs from the absolute path of its program (next to the
// client, else the build tree's) with an argument array, in a private
// working directory that prepareWorkDir() sets up on first use: mode 0700,
// a jxsock.cfg (0600) that binds the web server to 127.0.0.1 and gives the
// first "admin" a password generated here.
#pragma once

#include <QProcess>
#include <QString>

class jxsock_proc : public QProcess
{
    Q_OBJECT
  public:
    jxsock_proc();
    ~jxsock_proc() override;

    bool isShuttingDown() const { return m_shuttingDown; }

    // The server program: "jxsock" next to the running client, else the
    // build tree's; empty when neither exists.
    static QString serverProgram();
    // ~/.qt/jxclient-server.
    static QString workDir();
    // Creates the directory (0700) and its jxsock.cfg (0600) when missing
    // and returns the admin password the configuration holds; empty on
    // failure.
    static QString prepareWorkDir(const QString &dir);

  public slots:
    bool startup();
    bool shutdown();
    void readFromStdout();
    void readFromStderr();
    void checkProcessExit();

  signals:
    void processExitOk();
    void processExitError();
    void shuttingDown();

  private:
    bool m_shuttingDown = false;
};

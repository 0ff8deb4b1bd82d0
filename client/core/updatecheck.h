// The client's one object for finding, fetching and starting a newer
// client package.  performCheck asks the server (devezerUpdateCheck); an
// answer naming a newer version puts the object in state 2 and the main
// window asks the user.  A confirmed download goes over HTTP(S) to
// ~/update_<name> through a temporary file (mode 0600); the file counts
// only when its SHA-256 equals the text of "<url>.sha256" on the same
// server, otherwise it is deleted and the state is 6 with the reason.
// Nothing is started without the user pressing "install" in UpdateDialog.
//
// A fetched package is noted in update:delete_file and removed by
// cleanup() at the next start.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressBar;
class QPushButton;
class QSaveFile;
class QvxtSoapClient;

class UpdateCheck : public QObject
{
    Q_OBJECT
  public:
    enum UpdateState { Idle = 0, Searching = 1, Available = 2, Downloading = 3, Downloaded = 4, Failed = 6 };
    Q_ENUM(UpdateState)

    explicit UpdateCheck(QObject *parent = nullptr, const char *name = nullptr);
    ~UpdateCheck() override;

    UpdateState state() const { return m_state; }
    QString url() const { return m_url; }
    QString offeredVersion() const { return m_version; }
    QString infoText() const { return m_info; }
    QString message() const { return m_message; }
    QString errorText() const { return m_errorText; }
    int errorCode() const { return m_errorCode; }
    int mode() const { return m_mode; }
    QString localFile() const { return m_localFile; }
    bool isIgnoredVersion() const;

    // ~/update_ followed by the URL's file name reduced to [A-Za-z0-9._-]
    // (another character becomes "_"); "update_package" when none is left.
    static QString localFileFor(const QUrl &url);
    // The first word of a ".sha256" text, lower case.
    static QByteArray expectedHash(const QByteArray &text);

  public slots:
    void startUpdate();
    void startInstaller();
    void cleanup();
    void ignoreVersion();
    void clearIgnoreVersion();
    void performCheck();
    void soapResult(QvxtSoapClient *client);
    void soapFault(QvxtSoapClient *client);

  signals:
    void updateCheck();
    void updateState(UpdateCheck::UpdateState state);
    void updateProgress(int progress, int total);

  private:
    void setState(UpdateState state);
    void fail(const QString &text, int code);
    void packageFinished();
    void hashFinished();
    void dropLocalFile();

    UpdateState m_state = Idle;
    int m_mode = 0;
    QString m_info;
    QString m_pattern;
    QString m_version;
    QString m_url;
    QString m_localFile;
    QString m_message;
    QString m_errorText;
    int m_errorCode = 0;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QSaveFile *m_file = nullptr;
};

// Shows the progress of a download and, once the package is verified, the
// information text with an "install" button; a failure shows its reason.
class UpdateDialog : public QDialog
{
    Q_OBJECT
  public:
    explicit UpdateDialog(UpdateCheck *check, QWidget *parent = nullptr, const char *name = nullptr);

    QLabel *label() const { return m_label; }
    QProgressBar *progressBar() const { return m_progress; }
    QPushButton *installButton() const { return m_install; }
    QPushButton *okButton() const { return m_ok; }

  public slots:
    void updateState(UpdateCheck::UpdateState state);
    void install();

  private:
    QPointer<UpdateCheck> m_check;
    QLabel *m_label;
    QProgressBar *m_progress;
    QPushButton *m_install;
    QPushButton *m_ok;
};

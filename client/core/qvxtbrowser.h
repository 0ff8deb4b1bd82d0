// Hands web addresses and mail addresses to the user's own programs.  The
// script ./browser.sh in the client's working directory chooses and starts
// them: it receives the URL and a browser kind letter ("k", or "m" for kind
// 1), or one "mailto:" argument.  The script is started detached with an
// argument list, never through a shell, so whatever an address holds it
// arrives as one argument; the client does not wait.  Without the script
// the desktop's own handler opens the address.
//
// The geometry kept here is a remembered browser window geometry that the
// main window loads and saves; nothing of it is passed to the script.
#pragma once

#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

class QvxtBrowser : public QObject
{
    Q_OBJECT
  public:
    QvxtBrowser(QObject *parent, const QString &caption, const QPixmap &icon, int x = 0, int y = 0,
                int width = 0, int height = 0, bool maximised = false);

    // Non-positive values give the defaults 40, 40, 700, 500; the
    // maximised flag is left as it is.
    void setup(int x, int y, int width, int height, bool maximised);
    QPoint position() const { return m_position; }
    QSize size() const { return m_size; }
    bool isMaximised() const { return m_maximised; }
    QString caption() const { return m_caption; }

    void setBrowserType(int kind) { m_kind = kind; }
    int browserType() const { return m_kind; }

    // The argument lists given to the script.
    QStringList urlArguments(const QUrl &url) const;
    static QStringList mailArguments(const QString &address);

    void openUrl(const QUrl &url);
    void sendMail(const QString &address);

  public slots:
    void windowClosed();

  private:
    static bool runScript(const QStringList &arguments);

    QString m_caption;
    QPixmap m_icon;
    int m_kind = 0;
    QPoint m_position{40, 40};
    QSize m_size{700, 500};
    bool m_maximised = false;
};

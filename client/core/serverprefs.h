// The server page of the preferences dialog: how the client reaches the
// server (host, user, password, asking for the password, settings per
// workstation) and which browser it starts.  The page reads the settings
// when it is built and writes them only in apply(), which the dialog calls
// inside its own batch of writes.  The three text fields show and take the
// stored texts as they are, location-dependent lists included.
//
// In local-server mode the client runs its own server: the page shows no
// server fields and apply() writes only the browser choice.
#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;

class ServerPrefs : public QWidget
{
    Q_OBJECT
  public:
    explicit ServerPrefs(QWidget *parent = nullptr);

    QLineEdit *hostField() const { return m_host; }
    QLineEdit *userField() const { return m_user; }
    QLineEdit *passwordField() const { return m_password; }
    QCheckBox *makeVisibleBox() const { return m_makeVisible; }
    QCheckBox *askPasswordBox() const { return m_askPassword; }
    QCheckBox *askPasswordWaitBox() const { return m_askPasswordWait; }
    QCheckBox *locationBasedBox() const { return m_locationBased; }
    QComboBox *browserChoice() const { return m_browser; }

  public slots:
    void apply();
    // Showing the password in clear needs the password the login would use.
    void showPasswordSlot(bool on);

  private:
    QLineEdit *m_host = nullptr;
    QLineEdit *m_user = nullptr;
    QLineEdit *m_password = nullptr;
    QCheckBox *m_makeVisible = nullptr;
    QCheckBox *m_askPassword = nullptr;
    QCheckBox *m_askPasswordWait = nullptr;
    QCheckBox *m_locationBased = nullptr;
    QComboBox *m_browser = nullptr;
};

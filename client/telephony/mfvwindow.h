// The dial pad: a small tool window with the twelve keys of a telephone
// key pad that sends each pressed key as a DTMF tone into the own current
// call (ConnectionManager::sendDtmf).  The keys work only while the own
// extension has an active call; the state follows the connection manager's
// update().  Each key also answers to its own character while the pad is
// the active window; Escape and F9 close it.  Every visible change is
// announced by visibilityChanged(), which the main window's toggle action
// follows.
#pragma once

#include <QWidget>

class QFrame;
class QPushButton;

class MFVWindow : public QWidget
{
    Q_OBJECT
  public:
    MFVWindow(QWidget *parent = nullptr, const char *name = "mfv");

    QFrame *keyFrame() const { return m_keyFrame; }
    // The button of a key character ("0".."9", "*", "#"); null otherwise.
    QPushButton *key(char character) const;
    void sendDigit(char key);

  public slots:
    void toggleVisibility(bool show);
    void checkState();
    void clicked_0();
    void clicked_1();
    void clicked_2();
    void clicked_3();
    void clicked_4();
    void clicked_5();
    void clicked_6();
    void clicked_7();
    void clicked_8();
    void clicked_9();
    void clicked_hash();
    void clicked_star();

  signals:
    void visibilityChanged(bool visible);

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

  private:
    bool m_firstShow = true;
    QFrame *m_keyFrame;
};

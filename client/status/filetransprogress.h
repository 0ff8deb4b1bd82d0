// The one progress window of all file transfers.  The chat manager binds it
// to the transfer offered or accepted last and shows it with the first
// block; every running transfer moves its bar (kilobytes done).  It names the
// peer and the file and offers "abort"; in the end state the button reads
// "ok" and hides the window.  It never acts on a record that is gone: the
// binding is dropped when the record is removed.
#pragma once

#include <QPointer>
#include <QWidget>

class ChatManager;
class FileTransferInfo;
class QLabel;
class QProgressBar;
class QPushButton;

class FileTransProgress : public QWidget
{
    Q_OBJECT
  public:
    FileTransProgress();

    void setManager(ChatManager *manager) { m_manager = manager; }
    void setTransfer(FileTransferInfo *record);
    FileTransferInfo *transfer() const { return m_record; }
    // Drops the binding of a removed record.
    void forget();
    void updateLabel();
    // The end state.  Only a completed transfer fills the bar; an aborted or
    // failed one keeps the bar where the data stopped.
    void showEnd(bool completed);

    bool ended() const { return m_ended; }
    QString labelText() const;
    QString buttonText() const;
    QProgressBar *progressBar() const { return m_bar; }
    QPushButton *button() const { return m_button; }

  public slots:
    void setProgress(int step);
    void abortTransfer();
    void hideFileTransProgress();
    void transferInterrupted();

  signals:
    void setCurrentStep(int step);

  private:
    QLabel *m_text;
    QLabel *m_second;
    QProgressBar *m_bar;
    QPushButton *m_button;
    QString m_peerLine;
    QString m_fileLine;
    bool m_ended = false;
    QPointer<FileTransferInfo> m_record;
    QString m_token;
    ChatManager *m_manager = nullptr;
};

// The progress window of one file transfer.  The chat manager makes one per
// transfer offered or accepted, and shows it with the first block; only its
// own transfer moves its bar (kilobytes done), so two transfers in a row each
// show their own end.  It names the peer and the file and offers "abort"; in
// the end state it says how the transfer ended (finished, aborted, refused
// or not answered by the peer) above the file's name, and the button reads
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
    enum class End { Completed, Aborted, Refused, Unanswered };

    FileTransProgress();

    void setManager(ChatManager *manager) { m_manager = manager; }
    void setTransfer(FileTransferInfo *record);
    FileTransferInfo *transfer() const { return m_record; }
    // Drops the binding of a removed record.
    void forget();
    void updateLabel();
    // The end state.  Only a completed transfer fills the bar; any other
    // keeps the bar where the data stopped.
    void showEnd(End end);

    bool ended() const { return m_ended; }
    // Bound to a transfer once (the manager makes a new window then).
    bool used() const { return m_used; }
    QString labelText() const;
    // The file's line under the end text.
    QString endFileText() const;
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
    QString m_user;
    bool m_ended = false;
    bool m_used = false;
    QPointer<FileTransferInfo> m_record;
    QString m_token;
    ChatManager *m_manager = nullptr;
};

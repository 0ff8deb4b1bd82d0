// The receiving user's question about an offered file, the notices of a
// refused, unanswered or stalled transfer, and the receiver's notice that
// a question ran out.  Each open question keeps its own offer
// (token, user, name) and its own time-out, so a second offer arriving while
// one question is open neither steals the first one's time-out nor is
// answered by it; an answer for an offer that is gone does nothing.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class FileTransferInfo;
class QMessageBox;

class FileTransferMessageBox : public QWidget
{
    Q_OBJECT
  public:
    // An unanswered question refuses its offer after this many ms; the
    // question counts the time left down every second.
    static int questionTimeout;
    // The save dialog (parent, start path); tests replace it.  The default
    // is the standard dialog, which asks before overwriting a file.
    static std::function<QString(QWidget *, const QString &)> saveDialog;

    FileTransferMessageBox();

    void setTransfer(FileTransferInfo *record) { m_record = record; }
    void showRequest();
    void showRejected();
    void showError();
    QString savePath() const { return m_savePath; }

    // The name shown and proposed for saving: the text after the last
    // separator, made safe (ChatManager::receivedFileName).
    static QString fileName(FileTransferInfo *record);
    // The question's line under the offer: when it refuses by itself.
    static QString timeLeftText(int milliseconds);
    // The refusal notice's line under the file name: who refused it, by
    // hand or by leaving the question unanswered.
    static QString rejectedText(const QString &user, bool unanswered);

  public slots:
    void rejectFileTransfer();

  private:
    struct Offer {
        QString token;
        QString user;
    };
    void saveFile(const Offer &offer, const QString &startPath);
    void acceptFile(const Offer &offer);
    void rejectFile(const Offer &offer, bool unanswered = false);
    void showExpired(const Offer &offer, const QString &name);

    QPointer<FileTransferInfo> m_record;
    QString m_savePath;
};

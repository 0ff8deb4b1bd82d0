// The receiving user's question about an offered file, the notices of a
// refused, unanswered or stalled transfer, and the receiver's notice that
// a question ran out.
//
// Nothing here runs a nested event loop: the questions, the save dialog and
// the notices are shown and answered through their signals, so the
// protocol lines of every running transfer keep being read while the user
// decides (a loop nested in the line handler would hold back the lines
// behind the offer that opened it).  The questions and notices come
// unasked, so they never take the keys of a user typing elsewhere
// (UnaskedWindow): not modal, not activated, no default until he turns
// to them; only the save dialog, which he asked for, is modal.  Each offer keeps its own token, user
// and name from its question through its save dialog to the accept; one
// offer is asked at a time, and an offer arriving while another is being
// asked or saved waits for its turn, its time-out starting when its
// question shows.  An answer for an offer that is gone does nothing.
// Notices that come while others are open are laid out in a cascade, each
// a title bar below and right of the one before, so a run of refusals
// leaves each readable rather than all on one spot.
#pragma once

#include <QList>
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
    // The save dialog (parent, start path, what to do with the path chosen,
    // empty when none); it returns at once.  Tests replace it.  The default
    // is the standard dialog, which asks before overwriting a file.
    using SaveAnswer = std::function<void(const QString &)>;
    static std::function<void(QWidget *, const QString &, SaveAnswer)> saveDialog;

    FileTransferMessageBox();

    void setTransfer(FileTransferInfo *record) { m_record = record; }
    // Asks about the offer set last, now or when the offers before it
    // are answered; returns at once.
    void showRequest();
    void showRejected();
    void showError();
    // The path chosen for the file accepted last.
    QString savePath() const { return m_savePath; }
    // Offers waiting behind the one being asked (tests).
    qsizetype waitingOffers() const { return m_waiting.size(); }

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
        QString name;
        bool received = true;
    };
    void askNext();
    void ask(const Offer &offer);
    void answered();
    void saveFile(const Offer &offer, const QString &startPath);
    void acceptFile(const Offer &offer, const QString &path);
    void rejectFile(const Offer &offer, bool unanswered = false);
    void showExpired(const Offer &offer);
    // Shows a notice (unasked) beside the open ones.
    void showNotice(QMessageBox *notice);

    QPointer<FileTransferInfo> m_record;
    QString m_savePath;
    QList<Offer> m_waiting;
    // A question or a save dialog of one offer is open.
    bool m_asking = false;
    QPointer<QMessageBox> m_question;
    // The notices shown, the newest last; closed ones drop out.
    QList<QPointer<QMessageBox>> m_notices;
};

#include "client/status/filetransfermessagebox.h"

#include "client/core/globalobjects.h"
#include "client/status/chatmanager.h"
#include "client/status/statusobjects.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace
{

// The save-or-refuse question: Escape answers nothing, so an offer the user
// walked away from is refused by its time-out only.
class OfferQuestion : public QMessageBox
{
  public:
    using QMessageBox::QMessageBox;

  protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape)
            return;
        QMessageBox::keyPressEvent(event);
    }
};

} // namespace

int FileTransferMessageBox::questionTimeout = 30000;

std::function<QString(QWidget *, const QString &)> FileTransferMessageBox::saveDialog =
    [](QWidget *parent, const QString &start) {
        return QFileDialog::getSaveFileName(parent, FileTransferMessageBox::tr("save_file"), start);
    };

FileTransferMessageBox::FileTransferMessageBox() : QWidget(nullptr) {}

QString FileTransferMessageBox::timeLeftText(int milliseconds)
{
    const int seconds = (std::max(milliseconds, 0) + 999) / 1000;
    return tr("refused_in") + u' ' + QString::number(seconds) + u' ' + tr("seconds");
}

QString FileTransferMessageBox::fileName(FileTransferInfo *record)
{
    if (!record)
        return QString();
    record->file = QDir::toNativeSeparators(record->file);
    return ChatManager::receivedFileName(record->file);
}

void FileTransferMessageBox::showRequest()
{
    if (!m_record)
        return;
    const Offer offer{m_record->token, m_record->user};
    const QString name = fileName(m_record);
    QPointer<QMessageBox> question =
        new OfferQuestion(QMessageBox::Information, tr("save_incoming_file"),
                          tr("sender") + QStringLiteral(": ") + offer.user + u'\n' + tr("file_name") +
                              QStringLiteral(": ") + name,
                          QMessageBox::NoButton, nullptr, Qt::Dialog);
    question->setObjectName(QStringLiteral("save_incoming_file"));
    QPushButton *yes = question->addButton(tr("save_file"), QMessageBox::YesRole);
    QPushButton *no = question->addButton(tr("reject_file"), QMessageBox::NoRole);
    question->setDefaultButton(yes);
    question->setEscapeButton(static_cast<QAbstractButton *>(nullptr));
    question->setModal(true);

    // This question's own time-out: it refuses this offer only, and the
    // user sees it coming.
    bool timedOut = false;
    QTimer timeout;
    timeout.setSingleShot(true);
    QTimer countdown;
    connect(&timeout, &QTimer::timeout, this, [this, &timedOut, &countdown, question, offer] {
        timedOut = true;
        countdown.stop();
        rejectFile(offer, true);
        hide();
        if (question)
            question->done(-1);
    });
    connect(&countdown, &QTimer::timeout, this, [&timeout, question] {
        if (question && timeout.isActive())
            question->setInformativeText(timeLeftText(timeout.remainingTime()));
    });
    if (m_record->direction == QLatin1String("received")) {
        timeout.start(questionTimeout);
        question->setInformativeText(timeLeftText(questionTimeout));
        countdown.start(1000);
    }

    question->exec();
    timeout.stop();
    countdown.stop();
    QAbstractButton *clicked = question ? question->clickedButton() : nullptr;
    delete question;
    if (timedOut) {
        showExpired(offer, name);
        return;
    }
    if (clicked == yes) {
        saveFile(offer, QDir::homePath() + QDir::separator() + name);
    } else if (clicked == no) {
        rejectFile(offer);
    }
    // Any other end leaves the offer pending; nothing refuses it then but the
    // peer's own end of the transfer.
}

void FileTransferMessageBox::saveFile(const Offer &offer, const QString &startPath)
{
    m_savePath = saveDialog(this, startPath);
    if (m_savePath.isEmpty())
        rejectFile(offer);
    else
        acceptFile(offer);
}

void FileTransferMessageBox::acceptFile(const Offer &offer)
{
    if (StatusObjects::chatManager)
        StatusObjects::chatManager->acceptTransfer(offer.token, m_savePath);
}

void FileTransferMessageBox::rejectFile(const Offer &offer, bool unanswered)
{
    if (StatusObjects::chatManager)
        StatusObjects::chatManager->rejectTransfer(offer.user, offer.token, unanswered);
}

void FileTransferMessageBox::rejectFileTransfer()
{
    if (m_record)
        rejectFile(Offer{m_record->token, m_record->user}, true);
    hide();
}

void FileTransferMessageBox::showExpired(const Offer &offer, const QString &name)
{
    // The receiver was away when the question ran out: a notice that waits
    // for him without blocking the window, saying what happened to which
    // offer and how to get the file all the same.
    auto *notice = new QMessageBox(QMessageBox::Information, tr("offer_expired_title"), name, QMessageBox::Ok,
                                   this, Qt::Dialog);
    notice->setObjectName(QStringLiteral("offer_expired"));
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->setModal(false);
    notice->setInformativeText(tr("offer_expired").replace(QLatin1String("%1"), offer.user));
    fitTitle(*notice);
    notice->show();
}

void FileTransferMessageBox::showRejected()
{
    if (!m_record)
        return;
    // An offer nobody answered was not refused: the title says which.
    QMessageBox notice(QMessageBox::Information,
                       tr(m_record->unanswered ? "offer_unanswered_title" : "offer_refused_title"),
                       fileName(m_record), QMessageBox::Ok, this);
    notice.setObjectName(QStringLiteral("offer_refused"));
    // Which file (the text) and who refused it, by hand or by walking away.
    notice.setInformativeText(rejectedText(m_record->user, m_record->unanswered));
    fitTitle(notice);
    notice.exec();
}

QString FileTransferMessageBox::rejectedText(const QString &user, bool unanswered)
{
    return user + u' ' + tr(unanswered ? "offer_not_answered" : "offer_refused");
}

void FileTransferMessageBox::showError()
{
    if (!m_record)
        return;
    const QString token = m_record->token;
    QMessageBox::information(this, tr("abort_file_transfer"), fileName(m_record));
    if (StatusObjects::chatManager)
        StatusObjects::chatManager->abortTransfer(token);
}

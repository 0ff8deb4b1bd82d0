#include "client/status/filetransfermessagebox.h"

#include "client/core/globalobjects.h"
#include "client/core/unaskedwindow.h"
#include "client/status/chatmanager.h"
#include "client/status/statusobjects.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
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

std::function<void(QWidget *, const QString &, FileTransferMessageBox::SaveAnswer)>
    FileTransferMessageBox::saveDialog = [](QWidget *parent, const QString &start, SaveAnswer answer) {
        auto *dialog = new QFileDialog(parent, FileTransferMessageBox::tr("save_file"), start);
        dialog->setObjectName(QStringLiteral("save_file"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::ApplicationModal);
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
            const QStringList files = dialog->selectedFiles();
            answer(result == QDialog::Accepted && !files.isEmpty() ? files.first() : QString());
        });
        dialog->show();
    };

FileTransferMessageBox::FileTransferMessageBox() : QWidget(nullptr) {}

QString FileTransferMessageBox::timeLeftText(int milliseconds)
{
    const int seconds = (std::max(milliseconds, 0) + 999) / 1000;
    return tr(seconds == 1 ? "refused_in_one_second" : "refused_in_seconds")
        .replace(QLatin1String("%1"), QString::number(seconds));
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
    m_waiting.append(Offer{m_record->token, m_record->user, fileName(m_record),
                           m_record->direction == QLatin1String("received")});
    askNext();
}

void FileTransferMessageBox::askNext()
{
    while (!m_asking && !m_waiting.isEmpty()) {
        const Offer offer = m_waiting.takeFirst();
        // Withdrawn (or refused) while it waited: nothing to ask.
        if (StatusObjects::chatManager && !StatusObjects::chatManager->findTransfer(offer.token))
            continue;
        ask(offer);
    }
}

void FileTransferMessageBox::answered()
{
    m_asking = false;
    askNext();
}

void FileTransferMessageBox::ask(const Offer &offer)
{
    m_asking = true;
    auto *question = new OfferQuestion(QMessageBox::Information, tr("save_incoming_file"),
                                       tr("sender") + QStringLiteral(": ") + offer.user + u'\n' +
                                           tr("file_name") + QStringLiteral(": ") + offer.name,
                                       QMessageBox::NoButton, nullptr, Qt::Dialog);
    m_question = question;
    question->setObjectName(QStringLiteral("save_incoming_file"));
    question->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *yes = question->addButton(tr("save_file"), QMessageBox::YesRole);
    QPushButton *no = question->addButton(tr("reject_file"), QMessageBox::NoRole);
    question->setEscapeButton(static_cast<QAbstractButton *>(nullptr));
    // It comes while the user may be typing a number: not modal (that would
    // swallow his keys), and "save" is the default only once he turned to it.
    question->setWindowModality(Qt::NonModal);

    // This question's own time-out: it refuses this offer only, and the
    // user sees it coming.
    auto *timeout = new QTimer(question);
    timeout->setSingleShot(true);
    auto *countdown = new QTimer(question);
    QLabel *countLabel = nullptr;
    if (offer.received) {
        // The count line keeps the width of its widest text, unwrapped:
        // QMessageBox sizes itself anew whenever a label changes, and with
        // a narrower or wrapped line the buttons would move while the user
        // aims at them.
        question->setInformativeText(timeLeftText(questionTimeout));
        countLabel = question->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        if (countLabel) {
            countLabel->setWordWrap(false);
            const QFontMetrics metrics(countLabel->font());
            int widest = 0;
            for (int seconds = (questionTimeout + 999) / 1000; seconds >= 1; --seconds)
                widest = std::max(widest, metrics.horizontalAdvance(timeLeftText(seconds * 1000)));
            countLabel->setMinimumWidth(widest);
        }
        connect(countdown, &QTimer::timeout, question, [timeout, countLabel] {
            if (countLabel && timeout->isActive())
                countLabel->setText(timeLeftText(timeout->remainingTime()));
        });
    }
    connect(timeout, &QTimer::timeout, question, [question] { question->done(-1); });
    connect(question, &QDialog::finished, this, [this, question, yes, no, offer](int result) {
        QAbstractButton *clicked = question->clickedButton();
        if (result == -1 && !clicked) {
            // Nobody answered: refused, and a notice waits for the user.
            rejectFile(offer, true);
            hide();
            showExpired(offer);
            answered();
        } else if (clicked == yes) {
            saveFile(offer, QDir::homePath() + QDir::separator() + offer.name);
        } else if (clicked == no) {
            rejectFile(offer);
            answered();
        } else {
            // Any other end leaves the offer pending; nothing refuses it then
            // but the peer's own end of the transfer.
            answered();
        }
    });
    UnaskedWindow::show(question, [question, yes] { question->setDefaultButton(yes); });
    if (offer.received) {
        timeout->start(questionTimeout);
        countdown->start(1000);
    }
}

void FileTransferMessageBox::saveFile(const Offer &offer, const QString &startPath)
{
    saveDialog(this, startPath, [box = QPointer<FileTransferMessageBox>(this), offer](const QString &path) {
        if (!box)
            return;
        if (path.isEmpty()) {
            box->rejectFile(offer);
        } else {
            box->m_savePath = path;
            box->acceptFile(offer, path);
        }
        box->answered();
    });
}

void FileTransferMessageBox::acceptFile(const Offer &offer, const QString &path)
{
    if (StatusObjects::chatManager)
        StatusObjects::chatManager->acceptTransfer(offer.token, path);
}

void FileTransferMessageBox::rejectFile(const Offer &offer, bool unanswered)
{
    if (StatusObjects::chatManager)
        StatusObjects::chatManager->rejectTransfer(offer.user, offer.token, unanswered);
}

void FileTransferMessageBox::rejectFileTransfer()
{
    // The question open refuses as if its time ran out.
    if (m_question)
        m_question->done(-1);
    hide();
}

void FileTransferMessageBox::showExpired(const Offer &offer)
{
    // The receiver was away when the question ran out: a notice that waits
    // for him without blocking the window, saying what happened to which
    // offer and how to get the file all the same.
    auto *notice = new QMessageBox(QMessageBox::Information, tr("offer_expired_title"), offer.name,
                                   QMessageBox::Ok, this, Qt::Dialog);
    notice->setObjectName(QStringLiteral("offer_expired"));
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->setModal(false);
    notice->setInformativeText(tr("offer_expired").replace(QLatin1String("%1"), offer.user));
    fitTitle(*notice);
    showNotice(notice);
}

void FileTransferMessageBox::showNotice(QMessageBox *notice)
{
    m_notices.removeIf([](const QPointer<QMessageBox> &open) { return !open || !open->isVisible(); });
    if (!m_notices.isEmpty()) {
        // A title bar's height down and right of the newest open one; a
        // cascade that would leave the screen starts again at its top left.
        const QWidget *last = m_notices.last();
        const int titleBar = last->frameGeometry().height() - last->geometry().height();
        const int step = std::max(titleBar, 2 * notice->fontMetrics().height());
        QPoint at = last->pos() + QPoint(step, step);
        notice->adjustSize();
        if (const QScreen *screen = last->screen()) {
            const QRect room = screen->availableGeometry();
            if (!room.contains(QRect(at, notice->frameGeometry().size())))
                at = room.topLeft() + QPoint(step, step);
        }
        notice->move(at);
    }
    m_notices.append(notice);
    UnaskedWindow::show(notice);
}

void FileTransferMessageBox::showRejected()
{
    if (!m_record)
        return;
    // An offer nobody answered was not refused: the title says which.
    // Not modal: it comes unasked, maybe while the user types.
    auto *notice = new QMessageBox(
        QMessageBox::Information, tr(m_record->unanswered ? "offer_unanswered_title" : "offer_refused_title"),
        fileName(m_record), QMessageBox::Ok, this);
    notice->setObjectName(QStringLiteral("offer_refused"));
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->setModal(false);
    // Which file (the text) and who refused it, by hand or by walking away.
    notice->setInformativeText(rejectedText(m_record->user, m_record->unanswered));
    fitTitle(*notice);
    showNotice(notice);
}

QString FileTransferMessageBox::rejectedText(const QString &user, bool unanswered)
{
    return user + u' ' + tr(unanswered ? "offer_not_answered" : "offer_refused");
}

void FileTransferMessageBox::showError()
{
    if (!m_record)
        return;
    // The abort goes out once the user has closed the notice.
    auto *notice = new QMessageBox(QMessageBox::Information, tr("abort_file_transfer"), fileName(m_record),
                                   QMessageBox::Ok, this);
    notice->setObjectName(QStringLiteral("abort_file_transfer"));
    notice->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal: it comes unasked, maybe while the user types.
    notice->setModal(false);
    connect(notice, &QDialog::finished, this, [token = m_record->token] {
        if (StatusObjects::chatManager)
            StatusObjects::chatManager->abortTransfer(token);
    });
    showNotice(notice);
}

/*
 * Shows the course of a single file transfer and turns its end into a readable result.
 * setTransfer() binds the record, sizes the bar and prepares the text lines, but the labels change
 * only in updateLabel() and showEnd(). Progress travels from setProgress() through the
 * setCurrentStep signal to the bar. One button serves two purposes: it aborts while the transfer
 * runs and hides the window once m_ended is set.
 */
#include "client/status/filetransprogress.h"

#include "client/status/chatmanager.h"
#include "client/status/filetransfermessagebox.h"

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

FileTransProgress::FileTransProgress() : QWidget(nullptr)
{
    setWindowTitle(tr("progress"));
    auto *layout = new QVBoxLayout(this);
    m_text = new QLabel(this);
    m_second = new QLabel(this);
    m_bar = new QProgressBar(this);
    // An empty range makes QProgressBar show its busy animation until setTransfer() supplies real
    // limits.
    m_bar->setRange(0, 0);
    m_bar->setValue(0);
    m_button = new QPushButton(tr("abort"), this);
    layout->addWidget(m_text);
    layout->addWidget(m_second);
    layout->addWidget(m_bar);
    layout->addWidget(m_button);
    connect(this, &FileTransProgress::setCurrentStep, m_bar, &QProgressBar::setValue);
    connect(m_button, &QPushButton::pressed, this, &FileTransProgress::transferInterrupted);
}

void FileTransProgress::setTransfer(FileTransferInfo *record)
{
    if (!record)
        return;
    m_ended = false;
    m_used = true;
    m_record = record;
    // Kept as a copy because showEnd() may need the name after forget() has dropped the record.
    m_user = record->user;
    m_token = record->token;
    m_button->setText(tr("abort"));
    // One step per whole KiB: 10000 bytes give 9 steps, 1000 bytes give 0. The clamp keeps huge
    // files within the bar's int range.
    const qint64 steps = record->length / 1024;
    m_bar->setRange(0, int(std::min<qint64>(steps, INT_MAX)));
    m_bar->setValue(0);
    m_peerLine = (record->direction == QLatin1String("received") ? tr("from") : tr("to")) +
                 QStringLiteral(": ") + record->user;
    // This rewrites the path in the caller's record too, not just in the window's text.
    record->file = QDir::toNativeSeparators(record->file);
    m_fileLine = tr("file") + QStringLiteral(": ") + ChatManager::receivedFileName(record->file);
}

void FileTransProgress::forget()
{
    m_record = nullptr;
    m_token.clear();
}

void FileTransProgress::updateLabel()
{
    m_text->setText(m_peerLine + u'\n' + m_fileLine);
    m_second->clear();
}

void FileTransProgress::showEnd(End end)
{
    m_ended = true;
    if (end == End::Completed) {
        // The steps count whole kilobytes: the rest of a file (or a file
        // below 1 KiB) never reaches the last one.
        if (m_bar->maximum() <= 0)
            m_bar->setRange(0, 1);
        m_bar->setValue(m_bar->maximum());
    }
    switch (end) {
    case End::Completed:
        m_text->setText(tr("end_transfer"));
        break;
    case End::Aborted:
        m_text->setText(tr("abort_file_transfer"));
        break;
    case End::Refused:
    case End::Unanswered:
        m_text->setText(FileTransferMessageBox::rejectedText(m_user, end == End::Unanswered));
        break;
    }
    // Which file ended: another transfer may have its own window beside.
    m_second->setText(m_fileLine);
    m_button->setText(tr("ok"));
}

QString FileTransProgress::labelText() const
{
    return m_text->text();
}

QString FileTransProgress::endFileText() const
{
    return m_ended ? m_second->text() : QString();
}

QString FileTransProgress::buttonText() const
{
    return m_button->text();
}

void FileTransProgress::setProgress(int step)
{
    // QProgressBar ignores values beyond its maximum, so a step that is too high is lowered to the
    // maximum rather than lost.
    emit setCurrentStep(std::min(step, m_bar->maximum()));
}

void FileTransProgress::abortTransfer()
{
    // m_record is a QPointer and turns null by itself if the record is deleted without a call to
    // forget().
    if (m_manager && m_record)
        m_manager->abortTransfer(m_record.data());
}

void FileTransProgress::hideFileTransProgress()
{
    hide();
}

void FileTransProgress::transferInterrupted()
{
    if (m_ended) {
        hide();
        return;
    }
    // The manager ends the window as it removes the transfer; without a
    // transfer left there is nothing to abort, and nothing finished either.
    abortTransfer();
    if (!m_ended)
        showEnd(End::Aborted);
}

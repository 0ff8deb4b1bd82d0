// The import page: the lines of a delimited text file become contacts of
// the server's contact database.  The file's first line gives the columns,
// the current field map assigns fields where it can and the user completes
// the assignment by drag and drop.  The import sends sets of 20 contacts,
// one SOAP call at a time (each answer schedules the next set through a
// 0 ms timer); the ids the server stored are kept so that the last import
// can be undone in sets of 50.  A vCard file (by its ".vcf" name or a
// first line "BEGIN:VCARD") is read card by card instead and sent in the
// same sets, without a column assignment.  So is an LDIF file (by its
// ".ldif"/".ldi" name or a first entry line "dn:" or "version:"), entry by
// entry, its attributes named as the server's directory names them.
// A line or entry with nothing in it becomes no contact: an empty line of a
// delimited file is counted as refused, an LDIF entry without contact data
// (the directory's own entries) is left out.
//
// The file comes from outside: a line too long becomes no contact and is
// named by its line number in the result box, which counts imported,
// duplicate and refused lines.  Text not valid in the local encoding is
// read as Windows-1252.  Before anything is sent the user is asked when
// the contacts hold characters the server cannot keep (storedtext.h).  A fault or a lost connection ends
// the import with a message saying after how many lines it stopped; the ids
// stored so far stay undoable.
#pragma once

#include "client/contacts/contactobject.h"
#include "client/contacts/delimitedtext.h"

#include <QFile>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>

class FieldAssignWidget;
class QCheckBox;
class QGroupBox;
class QLabel;
class QMessageBox;
#include <QProgressDialog>
class QPushButton;
class QTimer;
class QvxtSoapClient;

#include <xmlrpc.h>

class ContactImportStatus
{
  public:
    int state = 0; // 1 stored, 2 duplicate not stored
    QString id;
    XMLRPC_VALUE fromXmlrpc(XMLRPC_VALUE value);
};

class ImportForm : public QWidget
{
    Q_OBJECT
  public:
    static constexpr int kImportSet = 20;
    static constexpr int kDeleteSet = 50;

    explicit ImportForm(QWidget *parent = nullptr);
    ~ImportForm() override;

    // A vCard file, by its extension or its first line; it is imported card
    // by card instead of as delimited text.
    static bool isVCardFile(const QString &path);
    // An LDIF file, by its extension or its first entry line.
    static bool isLdifFile(const QString &path);
    // The file dialog's filters: first every kind the import reads, then
    // each kind alone.
    static QString fileFilter();
    static constexpr qint64 kMaxLdifBytes = 16 * 1024 * 1024;
    // Reads the chosen file's columns again (after a map or separator change).
    void reparse();
    // Chooses a file as the file dialog would.
    void chooseFile(const QString &path);

    FieldAssignWidget *assignWidget() const { return m_assign; }
    QPushButton *startButton() const { return m_start; }
    QPushButton *undoButton() const { return m_undoButton; }
    QStringList undoIds() const { return m_undoIds; }
    int imported() const { return m_imported; }
    int duplicates() const { return m_duplicates; }
    int total() const { return m_total; }
    QList<int> refusedLines() const { return m_refused; }
    // The text of the last message box the page showed.
    QString lastMessage() const { return m_lastMessage; }
    bool running() const { return m_progress != nullptr; }

  public slots:
    void browseFile();
    void importAsPublicState(int state);
    void import();
    void undo();
    void soapResult(QvxtSoapClient *client);
    void soapFault(QvxtSoapClient *client);
    void nextStep();

  private:
    void readColumns();
    void readCards(QFile &file);
    void readLdif(QFile &file);
    void importCards();
    // The contact a delimited record becomes under the column assignment.
    ContactObject contactOf(const delimited::Record &record) const;
    void importNextSet();
    void deleteNextSet();
    void endImport();
    void updateUndoButton();
    void showMessage(bool warning, const QString &title, const QString &text);
    void closeProgress();
    void openProgress(const QString &label, const QString &title, int maximum, bool showNow);

    QLabel *m_fileLabel;
    QLabel *m_cardsLabel;
    QGroupBox *m_assignGroup;
    FieldAssignWidget *m_assign;
    QCheckBox *m_public;
    QPushButton *m_start;
    QPushButton *m_undoButton;
    QTimer *m_stepTimer;
    QPointer<QProgressDialog> m_progress;

    int m_step = 0;
    QStringList m_undoIds;
    qsizetype m_undoPos = 0;
    bool m_importAsPublic = true;
    QFile m_file;
    std::unique_ptr<delimited::RecordReader> m_reader;
    bool m_atEnd = true;
    int m_done = 0;
    int m_total = 0;
    int m_imported = 0;
    int m_duplicates = 0;
    int m_answered = 0;
    int m_pendingLines = 0;
    QList<int> m_refused;
    QString m_lastMessage;
    bool m_vcard = false;
    QList<ContactObject> m_cards;
    qsizetype m_cardPos = 0;
};

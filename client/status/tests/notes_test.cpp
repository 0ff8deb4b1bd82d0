// Notes: the note manager's cache and fetches against a stand-in of the
// server's note methods, and the notes window's pages, confirmations,
// time stamps and plain-text display.
#include "client/contacts/tests/message_answer.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtaction.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/status/noteeditor.h"
#include "client/status/notemanager.h"
#include "client/status/statusobjects.h"
#include "notes_standin.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>

namespace
{
// At file scope because recordFault() is a free function and cannot reach the test object. init()
// empties it, so each test counts only its own faults.
QStringList faults;
void recordFault(const QString &caption, const QString &text)
{
    // Caption and text are joined so that a single string can be checked for both, as in "error|"
    // at the start.
    faults << caption + u'|' + text;
}

// The id is the key for the note on both client and server side. The names go into the tab title:
// first name, name, then company.
ContactObject contact(const QString &id, const QString &name, const QString &first = QString(),
                      const QString &company = QString())
{
    ContactObject c(false, QStringLiteral("devezer"));
    c.id = id;
    c.name = name;
    c.firstname = first;
    c.company = company;
    return c;
}
} // namespace

// Each test drives the real note manager and editor window over a local socket. Qt Test runs
// init() and cleanup() around every test and every data row, so each starts with an empty cache,
// an empty request log and no notes on the server. A slot ending in _data supplies the rows for
// the slot of the same name. Most window tests open pages with openEditor() and openAnother(),
// queue their button clicks with answer() before the call that asks, and then compare the window
// with what the server received.
class NotesTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void cachedNoteComesAtOnce();
    void removedNoteIsFetchedAgain();
    void saveAndFetchOverlap();
    void faultShowsBoxAndLaterFetchesWork();
    void placeholderThenNotePage();
    void sameContactNoSecondPage();
    void noteGoesToItsOwnPlaceholder();
    void placeholderToldByFlagNotName();
    void closingPageAsks_data();
    void closingPageAsks();
    void closingWindowWithTwoModifiedPages_data();
    void closingWindowWithTwoModifiedPages();
    void lastPageClosesWindow();
    void timestampAboveCursorLineInBlue();
    void saveActionFollowsPage();
    void markupShowsLiterally();
    void saveAsksBeforeTextTheServerCannotKeep_data();
    void saveAsksBeforeTextTheServerCannotKeep();

  private:
    NoteEditor *openEditor(const ContactObject &c);
    void openAnother(NoteEditor *editor, const ContactObject &c);
    // Clicks the answers on the confirmation box as it comes up.
    void answer(NoteEditor *editor, QList<QMessageBox::StandardButton> answers);
    QvxtSettingsManager *m_settings = nullptr;
    NotesStandin *m_standin = nullptr;
    NoteManager *m_notes = nullptr;
    QTimer *m_answerer = nullptr;
    // Counts the clicks made by the timer in answer(). The question about lost characters is
    // handled by MessageAnswer and is not included.
    int m_asked = 0;
};

void NotesTest::init()
{
    // A fixed time makes the inserted time stamp predictable. The 42 seconds must not show up in
    // it.
    GlobalObjects::setClock([] { return QDateTime(QDate(2026, 12, 11), QTime(16, 5, 42)); });
    m_settings = new QvxtSettingsManager(false);
    GlobalObjects::settingsManager = m_settings;
    m_standin = new NotesStandin;
    // The address is set before the manager is created and before anything can be fetched.
    m_standin->useFor(*m_settings);
    m_notes = new NoteManager;
    StatusObjects::noteManager = m_notes;
    faults.clear();
    NoteManager::setFaultReporter(recordFault);
    m_asked = 0;
}

void NotesTest::cleanup()
{
    // The timer goes first: its lambda holds a plain pointer to an editor that the test has
    // usually deleted by now.
    delete m_answerer;
    m_answerer = nullptr;
    // The global pointers are cleared before the objects behind them are deleted, so nothing
    // reaches a dead object through them.
    StatusObjects::noteManager = nullptr;
    delete m_notes;
    GlobalObjects::settingsManager = nullptr;
    delete m_settings;
    delete m_standin;
    // The reporter and the clock are global and would otherwise carry over into the next test.
    NoteManager::setFaultReporter(nullptr);
    GlobalObjects::setClock(nullptr);
}

void NotesTest::answer(NoteEditor *editor, QList<QMessageBox::StandardButton> answers)
{
    // A second call replaces the first one and drops any answers still queued.
    delete m_answerer;
    m_answerer = new QTimer;
    // The timer must run before the call that raises the box. Tests read m_asked as soon as quit()
    // or close() returns, so the click has to happen while that call is still waiting in the box's
    // event loop. The lambda is mutable because it uses up its own copy of the answers.
    connect(m_answerer, &QTimer::timeout, this, [this, editor, answers]() mutable {
        QMessageBox *box = editor->confirmBox();
        // A tick without a visible box costs no answer. Once the list is empty, a further box is
        // left unanswered, so the list must cover every question expected.
        if (!box->isVisible() || answers.isEmpty())
            return;
        ++m_asked;
        // Answers are used in order: with Yes and Cancel queued, the first box gets Yes and the
        // second Cancel.
        box->button(answers.takeFirst())->click();
    });
    m_answerer->start(10);
}

NoteEditor *NotesTest::openEditor(const ContactObject &c)
{
    auto *editor = new NoteEditor;
    // The spy exists before openFor() because a cached note is signalled inside the call. Waiting
    // without looking at the spy first would miss that signal and run into the timeout.
    QSignalSpy notes(m_notes, &NoteManager::sendNoteObject);
    editor->openFor(c);
    if (notes.isEmpty())
        notes.wait(5000);
    return editor;
}

void NotesTest::openAnother(NoteEditor *editor, const ContactObject &c)
{
    QSignalSpy notes(m_notes, &NoteManager::sendNoteObject);
    editor->openFor(c);
    if (notes.isEmpty())
        QVERIFY(notes.wait(5000));
}

void NotesTest::cachedNoteComesAtOnce()
{
    m_standin->notes["7"] = QStringLiteral("hello");
    QSignalSpy waits(m_notes, &NoteManager::wait);
    QSignalSpy notes(m_notes, &NoteManager::sendNoteObject);
    // False means that the note is not cached and has to be fetched; the wait signal announces it,
    // and the note follows later.
    QVERIFY(!m_notes->requestNote("7"));
    QCOMPARE(waits.size(), 1);
    QVERIFY(notes.wait(5000));
    // takeFirst() empties the spy, so the count of 1 further down can only be the second delivery.
    const NoteObject first = notes.takeFirst().at(0).value<NoteObject>();
    QCOMPARE(first.text, QStringLiteral("hello"));
    QCOMPARE(first.id, QStringLiteral("7"));
    QCOMPARE(first.note_id, QStringLiteral("n7"));

    // True means the note came from the cache: the signal has been sent by the time the call
    // returns, with no new wait signal and no second request.
    QVERIFY(m_notes->requestNote("7"));
    QCOMPARE(waits.size(), 1);
    QCOMPARE(notes.size(), 1);
    QCOMPARE(m_standin->count("contactGetScratch"), 1);
    QCOMPARE(m_standin->requests.first().params, (QStringList{"sid", "id"}));
}

void NotesTest::removedNoteIsFetchedAgain()
{
    QSignalSpy notes(m_notes, &NoteManager::sendNoteObject);
    m_notes->requestNote("7");
    QVERIFY(notes.wait(5000));
    // Only the contact id is filled in, which is enough to find the cached entry.
    m_notes->removeNote(NoteObject(QString(), QString(), QStringLiteral("7")));
    QVERIFY(m_notes->cache().isEmpty());
    QVERIFY(!m_notes->requestNote("7"));
    QVERIFY(notes.wait(5000));
    QCOMPARE(m_standin->count("contactGetScratch"), 2);
}

void NotesTest::saveAndFetchOverlap()
{
    // The save's reply arrives last or first: the fetch delivers either way.
    for (bool saveFirst : {true, false}) {
        // Emptied in each round, so the wait for two requests below counts this round's only.
        m_standin->requests.clear();
        m_standin->holding = true;
        QSignalSpy notes(m_notes, &NoteManager::sendNoteObject);
        if (saveFirst)
            m_notes->putNote(NoteObject("n1", "saved text", "1"));
        // Each round fetches a different contact. "2" is cached after the first round and would be
        // served without a request.
        m_notes->requestNote(saveFirst ? "2" : "3");
        if (!saveFirst)
            m_notes->putNote(NoteObject("n1", "saved again", "1"));
        // Both requests must have arrived before the release, otherwise the two calls would not
        // overlap. The replies then go out in the order in which the requests came.
        QTRY_COMPARE(m_standin->requests.size(), 2);
        m_standin->release();
        QVERIFY(notes.wait(5000));
        QCOMPARE(notes.first().at(0).value<NoteObject>().id, QString(saveFirst ? "2" : "3"));
        QTRY_COMPARE(m_standin->notes.value("1"), QString(saveFirst ? "saved text" : "saved again"));
    }
    // The save went out as the note struct.
    const auto put = std::find_if(m_standin->requests.cbegin(), m_standin->requests.cend(),
                                  [](const NoteRequest &r) { return r.method == "contactPutScratch"; });
    QVERIFY(put != m_standin->requests.cend());
    QCOMPARE(put->params, (QStringList{"sid", "note"}));
    QCOMPARE(put->values.value("note.note_id"), QStringLiteral("n1"));
}

void NotesTest::faultShowsBoxAndLaterFetchesWork()
{
    m_standin->failing = true;
    QSignalSpy notes(m_notes, &NoteManager::sendNoteObject);
    m_notes->putNote(NoteObject("n1", "x", "1"));
    m_notes->requestNote("4");
    // The failed save and the failed fetch are each reported once.
    QTRY_COMPARE(faults.size(), 2);
    QVERIFY(faults.first().startsWith(QStringLiteral("error|")));
    QVERIFY(faults.first().contains(QStringLiteral("database error")));
    QCOMPARE(notes.size(), 0);
    m_standin->failing = false;
    // The same contact as in the failed fetch: this passes only if the fault left no cached note
    // and nothing that blocks a new request for that id.
    m_notes->requestNote("4");
    QVERIFY(notes.wait(5000));
}

void NotesTest::placeholderThenNotePage()
{
    // Held before openFor(), so the placeholder stays up long enough to be examined.
    m_standin->holding = true;
    auto *editor = new NoteEditor;
    editor->openFor(contact("7", "Miller", "Ann", "ACME <GmbH>"));
    QCOMPARE(editor->pages().size(), 1);
    NoteTab *placeholder = editor->pages().first();
    QVERIFY(placeholder->isPlaceholder());
    QCOMPARE(editor->tabs()->tabText(0), QStringLiteral("..."));
    QCOMPARE(placeholder->editor()->toPlainText(), QStringLiteral("please wait"));
    QVERIFY(placeholder->editor()->font().bold());
    QVERIFY(placeholder->editor()->isReadOnly());
    QVERIFY(!editor->saveAction()->isEnabled());

    QSignalSpy notes(m_notes, &NoteManager::sendNoteObject);
    m_standin->release();
    QVERIFY(notes.wait(5000));
    // Still one page: the note page takes the placeholder's place and is not added beside it.
    QCOMPARE(editor->pages().size(), 1);
    QVERIFY(!editor->pages().first()->isPlaceholder());
    QCOMPARE(editor->tabs()->count(), 1);
    // The part in angle brackets is left out of the title: the company "ACME <GmbH>" appears as
    // "ACME".
    QCOMPARE(editor->tabs()->tabText(0), QStringLiteral("Ann Miller ACME"));
    QVERIFY(editor->isVisible());
    delete editor;
}

void NotesTest::sameContactNoSecondPage()
{
    NoteEditor *editor = openEditor(contact("7", "Miller"));
    openAnother(editor, contact("8", "Baker"));
    QCOMPARE(editor->pages().size(), 2);
    // No waiting here: the page is already open, so the call has to switch to it at once and
    // without a third fetch.
    editor->openFor(contact("7", "Miller"));
    QCOMPARE(editor->pages().size(), 2);
    QCOMPARE(editor->currentPage()->contactId(), QStringLiteral("7"));
    QCOMPARE(editor->tabs()->currentWidget(), editor->currentPage());
    QCOMPARE(m_standin->count("contactGetScratch"), 2);
    delete editor;
}

void NotesTest::noteGoesToItsOwnPlaceholder()
{
    // A second contact opened while the first one's note is under way: each
    // note replaces its own placeholder.
    m_standin->notes["7"] = QStringLiteral("seven");
    m_standin->notes["8"] = QStringLiteral("eight");
    m_standin->holding = true;
    auto *editor = new NoteEditor;
    editor->openFor(contact("7", "Miller"));
    editor->openFor(contact("8", "Baker"));
    // Both fetches are under way before either is answered, so two placeholders exist when the
    // notes come in.
    QTRY_COMPARE(m_standin->requests.size(), 2);
    QCOMPARE(editor->pages().size(), 2);
    QSignalSpy notes(m_notes, &NoteManager::sendNoteObject);
    m_standin->release();
    QTRY_COMPARE(notes.size(), 2);
    QCOMPARE(editor->pages().size(), 2);
    for (NoteTab *page : editor->pages()) {
        QVERIFY(!page->isPlaceholder());
        // Each page must show the text stored under its own id. Notes put into the wrong
        // placeholder would swap "seven" and "eight".
        QCOMPARE(page->editor()->toPlainText(), page->contactId() == "7" ? "seven" : "eight");
        QCOMPARE(page->contact().id, page->contactId());
    }
    delete editor;
}

void NotesTest::placeholderToldByFlagNotName()
{
    // A contact whose name is another contact's id is a note page all the
    // same: opening that other contact adds its page, replacing nothing.
    NoteEditor *editor = openEditor(contact("7", "8"));
    QCOMPARE(editor->pages().size(), 1);
    QSignalSpy notes(m_notes, &NoteManager::sendNoteObject);
    editor->openFor(contact("8", "Baker"));
    // Contact 8 still needs its own fetch. A lookup by tab title would have taken the page named
    // "8" for its placeholder.
    QVERIFY(notes.wait(5000));
    QCOMPARE(editor->pages().size(), 2);
    QCOMPARE(editor->pages().first()->contactId(), QStringLiteral("7"));
    QVERIFY(!editor->pages().first()->isPlaceholder());
    delete editor;
}

void NotesTest::closingPageAsks_data()
{
    QTest::addColumn<bool>("modified");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("closed");
    // Whether the typed text reaches the server; asked is the number of clicks on the confirmation
    // box.
    QTest::addColumn<bool>("stored");
    QTest::addColumn<int>("asked");
    // Yes is queued but must not be used, as an unchanged page closes without a question.
    QTest::newRow("unchanged asks nothing") << false << int(QMessageBox::Yes) << true << false << 0;
    QTest::newRow("yes stores and closes") << true << int(QMessageBox::Yes) << true << true << 1;
    QTest::newRow("no closes unstored") << true << int(QMessageBox::No) << true << false << 1;
    QTest::newRow("cancel keeps it") << true << int(QMessageBox::Cancel) << false << false << 1;
}

void NotesTest::closingPageAsks()
{
    QFETCH(bool, modified);
    QFETCH(int, button);
    QFETCH(bool, closed);
    QFETCH(bool, stored);
    QFETCH(int, asked);
    NoteEditor *editor = openEditor(contact("7", "Miller", "Ann"));
    // The second page keeps the window open when the first one closes, so the remaining pages can
    // be counted.
    openAnother(editor, contact("8", "Baker"));
    QCOMPARE(editor->pages().size(), 2);
    // Opening contact 8 made its page the current one, and quit() acts on the current page.
    editor->tabs()->setCurrentIndex(0);
    if (modified)
        editor->currentPage()->editor()->insertPlainText(QStringLiteral("typed"));
    answer(editor, {QMessageBox::StandardButton(button)});
    editor->quit();
    QCOMPARE(m_asked, asked);
    if (asked)
        QCOMPARE(editor->confirmBox()->text(), QStringLiteral("save_confirm"));
    QCOMPARE(editor->pages().size(), closed ? 1 : 2);
    // Closing a page also drops its note from the cache; cancelling leaves both in place.
    QCOMPARE(m_notes->cache().size(), closed ? 1 : 2);
    if (stored)
        QTRY_COMPARE(m_standin->notes.value("7"), QStringLiteral("typed"));
    // Leaves time for an unwanted save to arrive. Without the pause a count of 0 could merely mean
    // that it was still on its way.
    QTest::qWait(50);
    QCOMPARE(m_standin->count("contactPutScratch"), stored ? 1 : 0);
    delete editor;
}

void NotesTest::closingWindowWithTwoModifiedPages_data()
{
    QTest::addColumn<int>("second");
    QTest::addColumn<bool>("windowClosed");
    // The first page is answered with Yes in both rows; only the answer for the second page
    // varies.
    QTest::newRow("cancel on the second") << int(QMessageBox::Cancel) << false;
    QTest::newRow("no on the second") << int(QMessageBox::No) << true;
}

void NotesTest::closingWindowWithTwoModifiedPages()
{
    QFETCH(int, second);
    QFETCH(bool, windowClosed);
    NoteEditor *editor = openEditor(contact("7", "Miller"));
    openAnother(editor, contact("8", "Baker"));
    QCOMPARE(editor->pages().size(), 2);
    for (NoteTab *page : editor->pages())
        page->editor()->insertPlainText(QStringLiteral("typed"));
    QSignalSpy closedSpy(editor, &NoteEditor::noteEditorClosed);
    answer(editor, {QMessageBox::Yes, QMessageBox::StandardButton(second)});
    // QWidget::close() returns false when the window refuses to close, which here follows from
    // Cancel.
    QCOMPARE(editor->close(), windowClosed);
    QCOMPARE(m_asked, 2);
    QCOMPARE(closedSpy.size(), windowClosed ? 1 : 0);
    if (!windowClosed) {
        QVERIFY(editor->isVisible());
        QCOMPARE(editor->pages().size(), 1);
        // Pages are dealt with one by one and a later Cancel does not bring back earlier ones:
        // page 7 was answered with Yes and is gone, page 8 remains.
        QCOMPARE(editor->pages().first()->contactId(), QStringLiteral("8"));
        QCOMPARE(editor->currentPage(), editor->pages().first());
    } else {
        QVERIFY(editor->pages().isEmpty());
        QVERIFY(!editor->isVisible());
    }
    delete editor;
}

void NotesTest::lastPageClosesWindow()
{
    NoteEditor *editor = openEditor(contact("7", "Miller"));
    QSignalSpy closedSpy(editor, &NoteEditor::noteEditorClosed);
    QVERIFY(editor->isVisible());
    // quit() closes the only page, and the window goes with it.
    editor->quit();
    QVERIFY(!editor->isVisible());
    QCOMPARE(closedSpy.size(), 1);
    // Nothing left to close: the actions do nothing.
    editor->quit();
    editor->insertTimestamp();
    editor->save();
    // Still 1: calling quit() on the empty window must not signal the closing a second time.
    QCOMPARE(closedSpy.size(), 1);
    delete editor;
}

void NotesTest::timestampAboveCursorLineInBlue()
{
    m_standin->notes["7"] = QStringLiteral("first line\nsecond line");
    NoteEditor *editor = openEditor(contact("7", "Miller"));
    QTextEdit *text = editor->currentPage()->editor();
    QCoreApplication::processEvents(); // the highlighter's first pass
    // Blocks count from 0, so the cursor goes into "second line", after its third character. The
    // stamp must land above that line and not split it.
    QTextCursor cursor(text->document()->findBlockByNumber(1));
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 3);
    text->setTextCursor(cursor);
    editor->insertTimestamp();
    const QString stamp = QStringLiteral("*** ") +
                          QDateTime(QDate(2026, 12, 11), QTime(16, 5)).toString("ddd dd.MM.yyyy hh:mm");
    QCOMPARE(text->toPlainText(), QStringLiteral("first line\n") + stamp + QStringLiteral("\n\nsecond line"));
    // The page's note object must follow the insertion, as it does for typed text.
    QCOMPARE(editor->currentPage()->note().text, text->toPlainText());

    // Looks at the layout's formats, where a syntax highlighter puts its colours; the character
    // formats of the document do not show them. The length of a block includes its separator,
    // hence the minus 1: "second line" has 11 characters and a length of 12.
    auto blue = [text](int block) {
        const QTextBlock b = text->document()->findBlockByNumber(block);

        for (const QTextLayout::FormatRange &r : b.layout()->formats())
            if (r.start == 0 && r.length == b.length() - 1 &&
                r.format.foreground().color() == QColor(0, 0, 255))
                return true;
        return false;
    };
    // The text now has four blocks: 0 is the first line, 1 the stamp, 2 the empty line and 3 the
    // second line. Only the stamp may be blue.
    QVERIFY(blue(1));
    QVERIFY(!blue(0));
    QVERIFY(!blue(3));
    delete editor;
}

void NotesTest::saveActionFollowsPage()
{
    NoteEditor *editor = openEditor(contact("7", "Miller"));
    QVERIFY(!editor->saveAction()->isEnabled());
    editor->currentPage()->editor()->insertPlainText(QStringLiteral("a"));
    QVERIFY(editor->saveAction()->isEnabled());
    editor->save();
    // The action is off as soon as save() returns, without waiting for the text to reach the
    // server.
    QVERIFY(!editor->saveAction()->isEnabled());
    QTRY_COMPARE(m_standin->notes.value("7"), QStringLiteral("a"));
    editor->currentPage()->editor()->insertPlainText(QStringLiteral("b"));
    QSignalSpy notes(m_notes, &NoteManager::sendNoteObject);
    editor->openFor(contact("8", "Baker"));
    QVERIFY(notes.wait(5000));
    // Page 8 is now current and unchanged. Page 7 still holds the unsaved "b", which the action
    // must show again once that page is selected.
    QVERIFY(!editor->saveAction()->isEnabled());
    editor->tabs()->setCurrentIndex(0);
    QVERIFY(editor->saveAction()->isEnabled());
    // A cleared page is a change too.
    editor->tabs()->setCurrentIndex(1);
    editor->clear();
    QVERIFY(!editor->saveAction()->isEnabled()); // already empty
    delete editor;
}

void NotesTest::markupShowsLiterally()
{
    m_standin->notes["7"] = QStringLiteral("<b>x</b>");
    NoteEditor *editor = openEditor(contact("7", "Miller"));
    QTextEdit *text = editor->currentPage()->editor();
    // If the note were read as HTML, the plain text would be "x" and the first block bold.
    QCOMPARE(text->toPlainText(), QStringLiteral("<b>x</b>"));
    QVERIFY(!text->acceptRichText());
    QVERIFY(!text->document()->firstBlock().charFormat().font().bold());
    delete editor;
}

// Saving, directly or through the question on closing, names the
// characters the server would turn into "?": editing again stores nothing
// and keeps the page open with the text; storing anyway sends it.
void NotesTest::saveAsksBeforeTextTheServerCannotKeep_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("onClose");
    QTest::addColumn<QString>("reply"); // "" when no question comes
    QTest::addColumn<QString>("kept");  // what the page shows once stored
    // Has three characters outside Latin-1: the euro sign, an s with cedilla and a telephone
    // symbol. The last takes two UTF-16 units but must become a single question mark, as the
    // expected "5 ?, Ba? ?." shows.
    const QString euro = QString::fromUtf8("5 \xe2\x82\xac, Ba\xc5\x9f \xf0\x9f\x93\x9e.");
    // The literal is split because a hex escape takes in all hex digits that follow: the c of
    // "ckruf" would otherwise become part of it.
    const QString rueckruf = QString::fromUtf8("R\xc3\xbc"
                                               "ckruf");
    QTest::newRow("Latin-1 only") << rueckruf << false << "" << rueckruf;
    QTest::newRow("save, back to editing") << euro << false << "edit_again" << euro;
    QTest::newRow("save, stored anyway") << euro << false << "store_anyway"
                                         << "5 ?, Ba? ?.";
    QTest::newRow("close, back to editing") << euro << true << "edit_again" << euro;
    // kept stays empty here because the page is closed after storing and its text is not compared.
    QTest::newRow("close, stored anyway") << euro << true << "store_anyway"
                                          << "";
}

void NotesTest::saveAsksBeforeTextTheServerCannotKeep()
{
    QFETCH(QString, text);
    QFETCH(bool, onClose);
    QFETCH(QString, reply);
    NoteEditor *editor = openEditor(contact("7", "Miller"));
    openAnother(editor, contact("8", "Baker"));
    editor->tabs()->setCurrentIndex(0);
    editor->currentPage()->editor()->insertPlainText(text);
    // In place before the save, since the question comes up inside save() or quit().
    MessageAnswer box("lost_characters", reply);
    // An empty reply counts as stored too: the text has nothing to lose, so it is saved without a
    // question.
    const bool stored = reply != QLatin1String("edit_again");
    if (onClose) {
        // Closing can raise two questions. This Yes goes to the one about saving; box answers the
        // one about lost characters.
        answer(editor, {QMessageBox::Yes});
        editor->quit();
        // Going back to editing also calls off the closing, so both pages remain.
        QCOMPARE(editor->pages().size(), stored ? 1 : 2);
    } else {
        QCOMPARE(editor->save(), stored);
        QCOMPARE(editor->saveAction()->isEnabled(), !stored);
    }
    QCOMPARE(box.answered(), !reply.isEmpty());
    if (box.answered()) {
        // The question must name the characters concerned, not just say that some will be lost.
        QVERIFY2(box.text().contains(QString::fromUtf8("\xe2\x82\xac")), qPrintable(box.text()));
        QVERIFY2(box.text().contains(QString::fromUtf8("\xc5\x9f")), qPrintable(box.text()));
    }
    // First waits for the save to arrive; the pause and second count then catch a duplicate save,
    // or any save at all after going back to editing.
    if (stored)
        QTRY_COMPARE(m_standin->count("contactPutScratch"), 1);
    QTest::qWait(50);
    QCOMPARE(m_standin->count("contactPutScratch"), stored ? 1 : 0);
    if (!stored)
        QCOMPARE(editor->pages().first()->editor()->toPlainText(), text);
    // Stored from an open page: the page shows what the server keeps, and
    // there is nothing to save.
    QFETCH(QString, kept);
    if (stored && !onClose) {
        // The page changes from the typed text to the stored one, and this change must not count
        // as an edit that needs saving.
        QTRY_COMPARE(editor->pages().first()->editor()->toPlainText(), kept);
        QVERIFY(!editor->saveAction()->isEnabled());
    }
    delete editor;
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(NotesTest)
#include "notes_test.moc"

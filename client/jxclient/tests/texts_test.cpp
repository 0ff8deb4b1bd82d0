// The client's language files against its sources: every key the code
// asks the translator for has a text in the English file, the German file
// has the same keys and the same %N places, a window built with the
// English file installed shows texts instead of keys, and the windows fit
// their texts in either language (the import window's lists, the lists'
// headings).
#include "client/contacts/contactfield.h"
#include "client/contacts/contactobject.h"
#include "client/contacts/fieldassignwidget.h"
#include "client/contacts/fieldmapfile.h"
#include "client/contacts/importexport.h"
#include "client/contacts/importform.h"
#include "client/contacts/lookuptab.h"
#include "client/contacts/qvxtcontactquerylist.h"
#include "client/core/ddlistbox.h"
#include "client/core/globalobjects.h"
#include "client/core/jxsock_session.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsoapclient.h"
#include "client/core/qvxttranslator.h"
#include "client/core/serverprefs.h"
#include "client/core/settingsdefaults.h"
#include "client/jxclient/clientwidget.h"
#include "client/jxclient/mystatusbar.h"
#include "client/jxclient/tests/window_managers.h"
#include "client/status/chatbox.h"
#include "client/status/chatmanager.h"
#include "client/status/filetransfermessagebox.h"
#include "client/status/reminderlisttab.h"
#include "client/telephony/calllisttab.h"
#include "client/telephony/callmanager.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/dialinfofield.h"
#include "client/telephony/telephonyobjects.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QShortcut>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include <algorithm>
#include <jx_test_paths.h>
#include <memory>

namespace
{

// Directory of the two language files, pravik_en.lng and pravik_de.lng, which the tests open by
// appending the name. It comes from the build's JX_CLIENT_DIR, so the tests do not depend on the
// directory they are started from.
const QString kLangDir = QStringLiteral(JX_CLIENT_DIR);

// The entries of a compiled language file in file order, read directly so
// that a key given twice shows up.
QList<QPair<QString, QString>> readEntries(const QString &path)
{
    // The layout read here is a two-byte entry count, then for each entry a two-byte key length,
    // the key, a two-byte text length and the text. The bytes 00 01 00 02 'a' 'b' 00 01 'x' give
    // one entry, ab with the text x.
    QList<QPair<QString, QString>> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QByteArray data = file.readAll();
    qsizetype at = 0;
    // Reads a length at the current position, high byte first, and steps over it: 01 2C is 300. It
    // succeeds when that many bytes still follow, so the mid() calls below cannot come up short.
    // Without the casts to unsigned char, a byte of 0x80 or more would be negative where char is
    // signed and spoil the sum.
    auto length = [&](int &n) {
        if (at + 2 > data.size())
            return false;
        n = (static_cast<unsigned char>(data[at]) << 8) | static_cast<unsigned char>(data[at + 1]);
        at += 2;
        return at + n <= data.size();
    };
    int count = 0;
    // A file too short to hold the count gives an empty list, just as one that cannot be opened
    // does. Callers have to check for that themselves.
    if (at + 2 > data.size())
        return out;
    count = (static_cast<unsigned char>(data[0]) << 8) | static_cast<unsigned char>(data[1]);
    at = 2;
    for (int i = 0; i < count; ++i) {
        int keyLength = 0, valueLength = 0;
        // An entry that runs past the end of the data stops the loop, and the entries before it
        // are kept. The result can therefore be shorter than the count at the head of the file.
        if (!length(keyLength))
            break;
        // Latin-1 maps one byte to one character, so the lengths in the file are character counts
        // as well and no byte can fail to decode.
        const QString key = QString::fromLatin1(data.mid(at, keyLength));
        at += keyLength;
        if (!length(valueLength))
            break;
        out.append({key, QString::fromLatin1(data.mid(at, valueLength))});
        at += valueLength;
    }
    return out;
}

// Every literal key of tr("...") and translate("Context", "...") in the
// client's sources, with the file that asks for it.
QMap<QString, QString> literalKeys()
{
    // The word boundary keeps names that merely end in tr, such as str(, from matching, while
    // QObject::tr( still does. The first group takes the literal up to its closing quote and steps
    // over backslash pairs, so an escaped quote does not end it. Escapes stay as they are spelled
    // in the source, and the context of a translate() call is matched but not kept.
    static const QRegularExpression call(
        QStringLiteral("(?:\\btr\\(\\s*|translate\\(\\s*\"[A-Za-z_:]+\"\\s*,\\s*)"
                       "\"((?:[^\"\\\\]|\\\\.)*)\""));
    // Maps a key to the last two parts of a path, such as core/name.cpp, for the failure message.
    // A key asked for in several files keeps the file scanned last, which is enough to find it.
    QMap<QString, QString> keys;
    QDirIterator it(QStringLiteral(JX_SOURCE_DIR "/client"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys that appear only in test sources are not asked for by the running client, so they
        // need no text.
        if (path.contains(QLatin1String("/tests/")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto m = call.globalMatch(text); m.hasNext();)
            keys.insert(m.next().captured(1), path.section(u'/', -2));
    }
    return keys;
}

// Keys the code builds from tables or names rather than from literals.
const char *const kBuiltKeys[] = {"menu_view_bookmarks",
                                  "menu_view_bookmarks_float",
                                  "menu_view_bookmarks_fix",
                                  "menu_view_monitor",
                                  "menu_view_monitor_float",
                                  "menu_view_monitor_fix",
                                  "noresults",
                                  "lookup",
                                  "firstname",
                                  "title",
                                  "company",
                                  "comm_fields",
                                  "comm_fields_1",
                                  "addr_fields",
                                  "addr_fields_1",
                                  "January",
                                  "December",
                                  "Sunday",
                                  "Saturday",
                                  "all_in_out",
                                  "unreached",
                                  "all_times",
                                  "last_two_days",
                                  "all_extern_intern",
                                  "external",
                                  "show_notify_window",
                                  "show_info_entries",
                                  "max_num_extn",
                                  "set_today",
                                  "add_fifteen_minutes",
                                  "ext_color",
                                  "bookmark_back_color",
                                  "contact_name",
                                  "contact_birthday",
                                  "address_street",
                                  "address_description",
                                  "fon",
                                  "web",
                                  "business",
                                  "private",
                                  "today",
                                  "yesterday",
                                  "tomorrow",
                                  "ldap_field_sn",
                                  "ldap_field_telephoneNumber",
                                  "ldap_path",
                                  "ldap_args",
                                  "enable",
                                  "create_reminder",
                                  "delete",
                                  "copy_number",
                                  "tip_copy_number",
                                  "Ctrl+C",
                                  "Del"};

// The scan in literalKeys does not keep the context of a key, so a key counts as covered in either
// of two ways. The translator finds it under a context name no class has, that is, by the key
// alone, or the file has an entry of the form context:key, whose second half the caller collected
// in contextKeys.
bool hasText(const QvxtTranslator &translator, const QSet<QString> &contextKeys, const QString &key)
{
    const QByteArray utf8 = key.toUtf8();
    return !translator.translate("NoSuchClass", utf8.constData()).isEmpty() || contextKeys.contains(key);
}

// Collects the distinct places %1 to %9 of a text. Being a set, it ignores order and repetition,
// so "%2 of %1" equals "%1: %2" and a translation is free to change its word order, but dropping
// or adding a place shows up.
QSet<QString> placeholders(const QString &text)
{
    static const QRegularExpression place(QStringLiteral("%[1-9]"));
    QSet<QString> out;
    for (auto m = place.globalMatch(text); m.hasNext();)
        out.insert(m.next().captured());
    return out;
}

// Records every key the code asks for while it runs, and answers none, so
// that keys built at run time ("kind_%1") are checked like literal ones.
class RecordingTranslator : public QTranslator
{
  public:
    // Pairs of context and key. A window asks for the same key many times, and the set keeps it
    // once.
    QSet<QPair<QString, QString>> asked;
    // The base class calls a translator without a loaded file empty. This one has no file but must
    // be treated as a working translator, so it says otherwise.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // QTranslator declares translate() const, yet recording is a change to this object, hence
        // the cast.
        const_cast<RecordingTranslator *>(this)->asked.insert(
            {QString::fromUtf8(context), QString::fromUtf8(sourceText)});
        // A null string tells Qt that this translator has no text, so it goes on to the next one
        // and finally falls back to the key itself. The window under test is still built, with
        // keys for captions.
        return QString();
    }
};

// Every field of the import and export lists, in both kinds.
QList<ContactField> everyField()
{
    // Attributes have no kind and are listed once; number types and address parts are listed for
    // business and for private. The numbers get index 1 instead of 0, so that their label also
    // carries its counter: keysAskedAtRunTimeHaveTexts expects "[2]" for it.
    QList<ContactField> fields;
    for (const QString &id : ContactField::attributeIds())
        fields.append(ContactField(id, ContactField::Attribute, QString(), QString(), 0));
    for (const char *kind : {"business", "private"}) {
        for (const QString &type : ContactField::commTypes())
            fields.append(ContactField(type, ContactField::Comm, type, QString::fromLatin1(kind), 1));
        for (const QString &id : ContactField::addressPartIds())
            fields.append(
                ContactField(id, ContactField::AddressPart, QString(), QString::fromLatin1(kind), 0));
    }
    return fields;
}

// The managers a main window needs, with one language installed, forgotten
// again when the test ends.
struct Window : Managers {
    // Construct this before any widget of the test, because widgets ask for their texts while they
    // are being built. If the file does not load, QVERIFY records the failure and leaves the
    // constructor before the translator is installed.
    explicit Window(const QString &language)
    {
        settings->setAutoSave(false);
        QVERIFY(translator.load(kLangDir + QStringLiteral("/pravik_%1.lng").arg(language)));
        QCoreApplication::installTranslator(&translator);
    }
    // The body of the destructor runs before the members are destroyed, so the application lets go
    // of the translator while it still exists. Widgets declared after the Window in a test are
    // gone by then.
    ~Window() { QCoreApplication::removeTranslator(&translator); }
    QvxtTranslator translator;
};

// Every button and check box shows its whole text.
QStringList cutButtons(const QWidget *top)
{
    // Compares the width a button got from its layout with the width it asks for, and reports for
    // instance "Send (60 < 72)". Hidden buttons are passed over because their layout may not have
    // given them a size yet, and buttons without a text have nothing to cut. An empty list means
    // that all is well.
    QStringList cut;
    for (const QAbstractButton *b : top->findChildren<QAbstractButton *>())
        if (b->isVisible() && !b->text().isEmpty() && b->width() < b->sizeHint().width())
            cut << QStringLiteral("%1 (%2 < %3)").arg(b->text()).arg(b->width()).arg(b->sizeHint().width());
    return cut;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase before the
// rest. A slot whose name ends in _data is not a test itself: it fills the table for the slot of
// the same name without that ending, which then runs once per row.
class TextsTest : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void everyKeyHasAnEnglishText();
    void germanHasTheSameKeysAndPlaces();
    void windowShowsTexts();
    void keysAskedAtRunTimeHaveTexts();
    void shippedFieldMapsNameClientFields();
    void loginLineNamesEachVersionOnce_data();
    void loginLineNamesEachVersionOnce();
    void ownCallsReadInTheirDirection_data();
    void ownCallsReadInTheirDirection();
    void textsFitTheirWidgets_data();
    void textsFitTheirWidgets();
    void loginReasonsInTheUsersLanguage_data();
    void loginReasonsInTheUsersLanguage();
    void refusedOfferNamesWhoAndWhich_data();
    void refusedOfferNamesWhoAndWhich();
    void noTwoAltKeysOnOneLetter_data();
    void noTwoAltKeysOnOneLetter();
    void countsReadInTheirNumber_data();
    void countsReadInTheirNumber();
    void serverContactsShowTheClientsWords_data();
    void serverContactsShowTheClientsWords();
    void importWindowKeepsItsLists_data();
    void importWindowKeepsItsLists();
    void listHeadingsFit_data();
    void listHeadingsFit();

  private:
    // A member and not a local of initTestCase, since the directory is deleted together with this
    // object and HOME has to point to it for the whole run.
    QTemporaryDir m_home;
};

// Runs before the first settings manager is created. Code that finds its files through HOME then
// reads and writes an empty temporary directory and not the home of whoever runs the tests, so
// results do not depend on that person's settings.
void TextsTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toUtf8());
}

// Looks at the English file in two ways: through the client's translator, as the client reads it,
// and through readEntries, which also shows duplicates. The file is checked by itself first, then
// the keys found in the sources and those in kBuiltKeys are looked up in it.
void TextsTest::everyKeyHasAnEnglishText()
{
    QvxtTranslator english;
    QVERIFY(english.load(kLangDir + QStringLiteral("/pravik_en.lng")));
    const auto entries = readEntries(kLangDir + QStringLiteral("/pravik_en.lng"));
    QCOMPARE(english.count(), entries.size()); // nothing skipped as too long
    QSet<QString> contextKeys, seen;
    for (const auto &[key, text] : entries) {
        // A lookup by key gives one answer however often the key stands in the file, so a
        // duplicate can be noticed here but not through the translator.
        QVERIFY2(!seen.contains(key), qPrintable(QStringLiteral("key given twice: ") + key));
        seen.insert(key);
        QVERIFY2(!text.isEmpty(), qPrintable(key));
        // Takes the part behind the first colon as a key with a context before it: "Dialog:ok"
        // adds "ok", and "a:b:c" adds "b:c". A key whose first colon is its last character, like
        // "name:", has nothing behind it and is left alone.
        if (key.contains(u':') && key.indexOf(u':') < key.size() - 1)
            contextKeys.insert(key.section(u':', 1));
    }

    const QMap<QString, QString> keys = literalKeys();
    // The scan must see the code, or it proves nothing.
    QVERIFY(keys.contains(QStringLiteral("tab_lookup")));
    QVERIFY(keys.contains(QStringLiteral("enter_password"))); // a translate() call
    // The gaps are collected and reported together, so one run names all the texts that have to be
    // written and, for literal keys, the file that asks for them.
    QStringList missing;
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        if (!hasText(english, contextKeys, it.key()))
            missing << it.key() + QStringLiteral(" (") + it.value() + u')';
    for (const char *key : kBuiltKeys)
        if (!hasText(english, contextKeys, QString::fromLatin1(key)))
            missing << QString::fromLatin1(key);
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("no English text for: ") + missing.join(u' ')));

    // Texts the code fills with .arg() keep their place.
    for (const char *key : {"enter_password", "cannot_read_image %1", "import_contact", "exec_failed"})
        QVERIFY2(english.translate("NoSuchClass", key).contains(QLatin1String("%1")), key);
}

// Both files go into sorted maps, so their entries may stand in a different order. Comparing the
// key lists fails on a key that German lacks as well as on one that only German has.
void TextsTest::germanHasTheSameKeysAndPlaces()
{
    QMap<QString, QString> english, german;
    for (const auto &[key, text] : readEntries(kLangDir + QStringLiteral("/pravik_en.lng")))
        english.insert(key, text);
    for (const auto &[key, text] : readEntries(kLangDir + QStringLiteral("/pravik_de.lng")))
        german.insert(key, text);
    // If neither file could be read, two empty maps would compare equal and the loop over the
    // entries would check nothing.
    QVERIFY(!english.isEmpty());
    QCOMPARE(german.keys(), english.keys());
    // Keys are known to agree at this point, so value() finds a German text for each of them and a
    // difference can only lie in the places.
    for (auto it = english.cbegin(); it != english.cend(); ++it)
        QVERIFY2(placeholders(german.value(it.key())) == placeholders(it.value()), qPrintable(it.key()));

    // ISO-8859-1 throughout: an umlaut arrives as one character.
    QvxtTranslator translator;
    QVERIFY(translator.load(kLangDir + QStringLiteral("/pravik_de.lng")));
    // A file saved as UTF-8 would hold two bytes for this letter, and the text read from it would
    // be one character longer than expected.
    QCOMPARE(translator.translate("ClientWidget", "menu_handset"), QStringLiteral("H\u00f6rer"));
}

// Builds a real main window with the English file installed and reads the captions of its tabs.
// The set-up is spelled out here: the translator first, then settings, connections, calls and
// session, with each manager placed in its global before the next is created, so that it can be
// found there.
void TextsTest::windowShowsTexts()
{
    QvxtTranslator translator;
    QVERIFY(translator.load(kLangDir + QStringLiteral("/pravik_en.lng")));
    QCoreApplication::installTranslator(&translator);

    std::unique_ptr<QvxtSettingsManager> settings(createSettingsManager());
    GlobalObjects::settingsManager = settings.get();
    auto connections = std::make_unique<ConnectionManager>();
    TelephonyObjects::connectionManager = connections.get();
    auto calls = std::make_unique<CallManager>();
    TelephonyObjects::callManager = calls.get();
    auto session = std::make_unique<jxsock_session>();
    GlobalObjects::session = session.get();
    {
        ClientWidget w;
        auto *tabs = w.findChild<QTabWidget *>();
        QVERIFY(tabs);
        QStringList captions;
        for (int i = 0; i < tabs->count(); ++i)
            captions << tabs->tabText(i);
        // Finding one known caption proves that the tabs were filled and translated. The loop
        // after it then looks for raw keys, which for tabs begin with "tab_", as in tab_lookup.
        QVERIFY2(captions.contains(QStringLiteral("Contacts")), qPrintable(captions.join(u',')));
        for (const QString &caption : std::as_const(captions))
            QVERIFY2(!caption.startsWith(QLatin1String("tab_")), qPrintable(caption));
    }
    // The window is already gone at the end of its block, and the managers are destroyed when the
    // function returns. Clearing the globals in between means that nothing started later can reach
    // a destroyed manager through them.
    GlobalObjects::session = nullptr;
    TelephonyObjects::callManager = nullptr;
    TelephonyObjects::connectionManager = nullptr;
    GlobalObjects::settingsManager = nullptr;
    QCoreApplication::removeTranslator(&translator);
}

// Works in two steps. A window is built with the recorder installed, which notes the keys it asks
// for, and afterwards the recorded keys are looked up in both language files. That reaches keys
// put together at run time, which the scan of the sources cannot see.
void TextsTest::keysAskedAtRunTimeHaveTexts()
{
    RecordingTranslator recorder;
    QCoreApplication::installTranslator(&recorder);
    std::unique_ptr<QvxtSettingsManager> settings(createSettingsManager());
    GlobalObjects::settingsManager = settings.get();
    auto connections = std::make_unique<ConnectionManager>();
    TelephonyObjects::connectionManager = connections.get();
    auto calls = std::make_unique<CallManager>();
    TelephonyObjects::callManager = calls.get();
    auto session = std::make_unique<jxsock_session>();
    GlobalObjects::session = session.get();
    {
        ClientWidget w;
        // The labels themselves are thrown away. Calling displayLabel makes the field ask for its
        // keys, and that request is what the recorder keeps.
        for (const ContactField &field : everyField())
            field.displayLabel();
    }
    GlobalObjects::session = nullptr;
    TelephonyObjects::callManager = nullptr;
    TelephonyObjects::connectionManager = nullptr;
    GlobalObjects::settingsManager = nullptr;
    QCoreApplication::removeTranslator(&recorder);
    // The key kind_private is composed at run time, so its presence shows that the recorder was
    // really asked. With an empty record the loop below would pass without checking anything.
    QVERIFY(recorder.asked.contains({QStringLiteral("ContactField"), QStringLiteral("kind_private")}));

    for (const char *language : {"en", "de"}) {
        QvxtTranslator table;
        QVERIFY(table.load(kLangDir + QStringLiteral("/pravik_%1.lng").arg(QLatin1String(language))));
        QStringList missing;
        // A context counts as the toolkit's own when a capital follows its Q: QDockWidget is
        // skipped, while a name like QvxtSoapClient has a small letter there and is checked.
        // QApplication is the exception that is checked despite its name. QT_LAYOUT_DIRECTION is a
        // key Qt itself asks for to learn the writing direction, so the client's files need not
        // have it.
        for (const auto &[context, key] : std::as_const(recorder.asked))
            // The toolkit's own texts (QDockWidget, QShortcut ...) come from its files.
            if (!(context.size() > 1 && context[0] == u'Q' && context[1].isUpper() &&
                  context != QLatin1String("QApplication")) &&
                key != QLatin1String("QT_LAYOUT_DIRECTION") &&
                table.translate(context.toUtf8().constData(), key.toUtf8().constData()).isEmpty())
                missing << context + u':' + key;
        // A QSet has no useful order. Since the strings start with the context, sorting puts the
        // missing keys of one class next to each other.
        missing.sort();
        QVERIFY2(missing.isEmpty(),
                 qPrintable(QLatin1String(language) + QStringLiteral(": no text for ") + missing.join(u' ')));
    }

    // What the field lists show, in English: no key in brackets.
    QvxtTranslator english;
    QVERIFY(english.load(kLangDir + QStringLiteral("/pravik_en.lng")));
    QCoreApplication::installTranslator(&english);
    // Index 1 appears as [2] because the label counts from one. The word for the type and the word
    // for the kind both have to come from the file, or their keys would show here.
    QCOMPARE(ContactField(QStringLiteral("fon"), ContactField::Comm, QStringLiteral("fon"),
                          QStringLiteral("business"), 1)
                 .displayLabel(),
             QStringLiteral("Phone (business) [2]"));
    QCoreApplication::removeTranslator(&english);
}

// The number 3.3.20 stands in both expected lines whatever the server reports, so it belongs to
// the client's side, and a change of the client's version means changing these rows. The server's
// version is added in front of "logged in" when it differs: 3.2.1 appears, a second 3.3.20 does
// not.
void TextsTest::loginLineNamesEachVersionOnce_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("line");
    QTest::newRow("same version")
        << "3.3.20"
        << "ZO-Zivav Eridod 3.3.20 VA-Vorir Urizod: logged in as anna on pbx.example";
    QTest::newRow("other version")
        << "3.2.1"
        << "ZO-Zivav Eridod 3.3.20 VA-Vorir Urizod: 3.2.1 logged in as anna on pbx.example";
}

void TextsTest::loginLineNamesEachVersionOnce()
{
    QFETCH(QString, server);
    QvxtTranslator translator;
    QVERIFY(translator.load(kLangDir + QStringLiteral("/pravik_en.lng")));
    QCoreApplication::installTranslator(&translator);
    std::unique_ptr<QvxtSettingsManager> settings(createSettingsManager());
    settings->setAutoSave(false);
    GlobalObjects::settingsManager = settings.get();
    // The expected line ends in "anna on pbx.example". No server is involved in this test, so both
    // names have to be in the settings before the status is shown.
    settings->writeEntry("server", "host", "pbx.example");
    settings->writeEntry("server", "user", "anna");
    auto connections = std::make_unique<ConnectionManager>();
    TelephonyObjects::connectionManager = connections.get();
    auto calls = std::make_unique<CallManager>();
    TelephonyObjects::callManager = calls.get();
    auto session = std::make_unique<jxsock_session>();
    GlobalObjects::session = session.get();
    QString shown;
    {
        ClientWidget w;
        // With 1 as second argument the text is the server's version and the log-in counts as
        // done. textsFitTheirWidgets passes 0 together with the reason of a refusal.
        w.showLoginStatus(server, 1);
        shown = w.statusText()->text();
    }
    GlobalObjects::session = nullptr;
    TelephonyObjects::callManager = nullptr;
    TelephonyObjects::connectionManager = nullptr;
    GlobalObjects::settingsManager = nullptr;
    QCoreApplication::removeTranslator(&translator);
    // The text was copied out while the window existed. Comparing after the clean-up matters
    // because QTEST leaves the function on a mismatch, and the globals and the translator would
    // otherwise stay behind for the next row.
    QTEST(shown, "line");
}

void TextsTest::ownCallsReadInTheirDirection_data()
{
    // The line under the Calls picture, in both languages: the user's own
    // call ringing at 22 never reads as 22 calling the user.
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("outgoing");
    QTest::addColumn<QString>("text");
    QTest::newRow("en outgoing") << "en" << true << "22 is being called";
    QTest::newRow("en incoming") << "en" << false << "11 is called by 22";
    QTest::newRow("de outgoing") << "de" << true << "22 wird angerufen";
    QTest::newRow("de incoming") << "de" << false << "11 wird angerufen von 22";
}

void TextsTest::ownCallsReadInTheirDirection()
{
    QFETCH(QString, language);
    QFETCH(bool, outgoing);
    QvxtTranslator translator;
    QVERIFY(translator.load(kLangDir + QStringLiteral("/pravik_%1.lng").arg(language)));
    QCoreApplication::installTranslator(&translator);
    // The field is handed its manager directly, so this test needs neither the globals nor a main
    // window.
    ConnectionManager manager;
    DialInfoField field(&manager, QStringLiteral("11"));
    // The same internal call is used for all rows, between the user's own number 11 and the peer
    // 22, and just the outgoing flag changes. The peer is given as "#22" while the expected texts
    // say 22, so the mark must not reach the display.
    Connection call;
    call.setGuid(1);
    call.setUser(QStringLiteral("11"));
    call.setPeer(QStringLiteral("#22"));
    call.setCallId(7);
    call.setState(2);
    call.setOutgoing(outgoing);
    call.setInternal(true);
    // Hands the manager a complete list with this one call in it, the way a server's list would
    // arrive. The label is then built by a direct call, so the test does not have to wait for a
    // signal or a timer.
    manager.new_list_received({call});
    field.setLabelText();
    QCoreApplication::removeTranslator(&translator);
    QTEST(field.text(), "text");
}

// Gathers the names the client's own fields use in map files and checks the left-hand name of each
// entry in the shipped maps against them. A renamed field or a misspelt map entry would otherwise
// leave a column without a field to go to.
void TextsTest::shippedFieldMapsNameClientFields()
{
    QSet<QString> names;
    for (const ContactField &field : everyField())
        names.insert(field.baseMapName());
    const QDir dir(QStringLiteral(JX_CLIENT_DIR));
    const QStringList maps = dir.entryList({QStringLiteral("*.map")}, QDir::Files);
    // Proves that the right directory was listed. With no map found, the loop would have nothing
    // to check and the test would pass.
    QVERIFY2(maps.contains(QStringLiteral("diruzava.map")), qPrintable(maps.join(u' ')));
    for (const QString &name : maps) {
        FieldMapFile map;
        QVERIFY(map.load(dir.filePath(name)));
        QVERIFY2(!map.info().isEmpty(), qPrintable(name));
        // A map without entries would slip through the inner loop unchecked, so it is refused
        // here.
        QVERIFY2(map.count() > 0, qPrintable(name));
        for (int i = 0; i < map.count(); ++i)
            QVERIFY2(names.contains(map.leftAt(i)), qPrintable(name + u' ' + map.leftAt(i)));
    }
}

void TextsTest::textsFitTheirWidgets_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("phoneBusiness");
    QTest::newRow("en") << "en"
                        << "Phone business";
    // The literal is split after \xa4 for a reason: a hex escape takes in as many hex digits as
    // follow, and the f of "ftlich" is one. Joined, the compiler would read \xa4f, which does not
    // fit in a char. The other split literals in these tables are split for the same reason.
    QTest::newRow("de") << "de"
                        << QString::fromUtf8("Telefon gesch\xc3\xa4"
                                             "ftlich");
}

// What a user reads at the first start (450 x 300, no log-in yet) and in
// the chat page, in both languages: no text cut, no empty brackets, one
// word for a number's kind everywhere (the server's contacts say
// "business", so the client's own numbers do too).
void TextsTest::textsFitTheirWidgets()
{
    QFETCH(QString, language);
    QFETCH(QString, phoneBusiness);
    Window m(language);
    {
        ClientWidget w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // All that follows is measured at this size. A window that opened larger would make the
        // texts fit without proving anything about the first start.
        QCOMPARE(w.size(), QSize(450, 300));
        // The refusal of a wrong password, the longest of the log-in texts.
        w.showLoginStatus(QStringLiteral("authentication failed"), 0);
        QListWidget *history = w.statusHistory();
        QVERIFY(history->isVisible());
        // The entry just added by showLoginStatus is the last one in the history.
        QListWidgetItem *item = history->item(history->count() - 1);
        // Guards the measurement: a short text would fit in the cell even if wrapping did not
        // work.
        QVERIFY(item->text().size() > 100);
        const QRect cell = history->visualItemRect(item);
        // Wraps the text at the width of its cell, in a rectangle so high that height never limits
        // it. The result is the space the whole text needs; it is wider than the cell if a single
        // word does not fit on a line.
        const QRect needed =
            QFontMetrics(history->font())
                .boundingRect(QRect(0, 0, cell.width(), 10000), Qt::TextWordWrap, item->text());
        // The cell has to end inside the visible part of the list. A cell wide enough for its text
        // but reaching beyond the edge would still need scrolling sideways.
        QVERIFY2(cell.right() <= history->viewport()->width(), qPrintable(item->text()));
        QVERIFY2(needed.width() <= cell.width() && needed.height() <= cell.height(),
                 qPrintable(QStringLiteral("%1x%2 in %3x%4: %5")
                                .arg(needed.width())
                                .arg(needed.height())
                                .arg(cell.width())
                                .arg(cell.height())
                                .arg(item->text())));
    }
    {
        ChatBox chat;
        chat.resize(450, 300);
        chat.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chat));
        const QStringList cut = cutButtons(&chat);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));
    }
    {
        ServerPrefs page;
        // The caption has a place in brackets for a value, and no value has been set here. Both
        // forms of a bracket left empty are looked for, "()" and one with a label but nothing
        // after it, ": )".
        const QString text = page.locationBasedBox()->text();
        QVERIFY2(!text.contains(QLatin1String(": )")) && !text.contains(QLatin1String("()")),
                 qPrintable(text));
    }
    ContactObject contact;
    // The description argument is left empty, so the words for type and kind have to come from the
    // installed language.
    contact.addComm(QStringLiteral("0301234"), false, QStringLiteral("fon"), QStringLiteral("business"),
                    QString(), 0, 0);
    const Communication &comm = contact.comms().first();
    QCOMPARE(comm.type_desc + u' ' + comm.kind_desc, phoneBusiness);
}

void TextsTest::loginReasonsInTheUsersLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QByteArray>("answer"); // to the log-in line; empty: closed unanswered
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("english");
    const QByteArray busy("err code=\"21\" info=\"server busy\"\n");
    QTest::newRow("en busy") << "en" << busy << "server busy"
                             << "";
    // The last column holds the English wording that must not appear in the line. It is empty in
    // the English row, where the expected reason is itself English and the check has to be
    // skipped.
    QTest::newRow("de busy") << "de" << busy << "Server ausgelastet"
                             << "server busy";
    QTest::newRow("de closed") << "de" << QByteArray()
                               << "Verbindung vor der Antwort auf die Anmeldung geschlossen"
                               << "connection closed";
}

// The reason of a log-in that is tried again is named in the user's
// language, not in the server's or the connection's English.
void TextsTest::loginReasonsInTheUsersLanguage()
{
    // Plays the server on the local machine: it accepts the client's connection, waits for the
    // log-in line and then answers or hangs up as the row says. Server and client share one
    // thread, so neither moves until the event loop runs in QTRY_COMPARE.
    QFETCH(QString, language);
    QFETCH(QByteArray, answer);
    QFETCH(QString, reason);
    QFETCH(QString, english);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    connect(&server, &QTcpServer::newConnection, &server, [&server, answer] {
        QTcpSocket *peer = server.nextPendingConnection();
        connect(peer, &QTcpSocket::readyRead, peer, [peer, answer] {
            // TCP may deliver a line in pieces. Until its end has arrived the data is left in the
            // socket, and the next readyRead tries again; answering earlier could reach the client
            // before its log-in line is complete.
            if (!peer->canReadLine())
                return;
            peer->readAll();
            if (answer.isEmpty())
                peer->disconnectFromHost();
            else
                peer->write(answer);
        });
    });
    Window m(language);
    m.settings->writeEntry("server", "host", "127.0.0.1");
    // listen() was given no port, so the system picked a free one. It is known only after
    // listening, and it has to be in the settings before connectListener is called.
    m.settings->writeNumEntry("server", "port", server.serverPort());
    ClientWidget w;
    QSignalSpy state(m.connections.get(), &ConnectionManager::loginState);
    m.connections->connectListener();
    // Waits for the first loginState signal, which means that the attempt has ended. Reading the
    // status line before that would find the text of an earlier stage.
    QTRY_COMPARE(state.size(), 1);
    const QString shown = w.statusText()->text();
    QVERIFY2(shown.contains(reason), qPrintable(shown));
    if (!english.isEmpty())
        QVERIFY2(!shown.contains(english), qPrintable(shown));
}

void TextsTest::refusedOfferNamesWhoAndWhich_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("unanswered");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("info");
    QTest::newRow("en refused") << "en" << false << "File offer refused"
                                << "bob refused the file.";
    QTest::newRow("en unanswered") << "en" << true << "File offer not answered"
                                   << "bob did not answer in time; the offer was withdrawn.";
    QTest::newRow("de refused") << "de" << false << "Dateiangebot abgelehnt"
                                << "bob hat die Datei abgelehnt.";
    QTest::newRow("de unanswered") << "de" << true << "Dateiangebot nicht beantwortet"
                                   << QString::fromUtf8("bob hat nicht rechtzeitig geantwortet; das Angebot "
                                                        "wurde zur\xc3\xbc"
                                                        "ckgezogen.");
}

// The sender's notice of a refused offer says which file and who refused
// it, by hand or by leaving the question, and is wide enough for its title.
void TextsTest::refusedOfferNamesWhoAndWhich()
{
    QFETCH(QString, language);
    QFETCH(bool, unanswered);
    Window m(language);
    // The box gets a pointer to this record. Declared before the box, the record is destroyed
    // after it and stays valid as long as the box may use it.
    FileTransferInfo record(nullptr);
    record.user = QStringLiteral("bob");
    // A full path with a space in the file's name. The notice is expected to show the name alone,
    // "2026 Q4.pdf", without the sender's directories.
    record.file = QStringLiteral("/home/alice/Reports/2026 Q4.pdf");
    record.direction = QStringLiteral("sent");
    record.unanswered = unanswered;
    FileTransferMessageBox box;
    box.setTransfer(&record);
    QString title, text, info;
    int width = 0, titleWidth = 0;
    // The notice is shown, not run: it waits for the user while the lines
    // of other transfers keep coming.
    box.showRejected();
    // The notice is looked up by its object name among the children of the box, so renaming it or
    // giving it another parent breaks this test.
    auto *notice = box.findChild<QMessageBox *>(QStringLiteral("offer_refused"));
    QVERIFY(notice && notice->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(notice));
    title = notice->windowTitle();
    text = notice->text();
    info = notice->informativeText();
    width = notice->width();
    // Title bars often draw their text in bold, which is wider than the notice's own font, so the
    // bold width is the one to allow for.
    QFont bold = notice->font();
    bold.setBold(true);
    titleWidth = QFontMetrics(bold).horizontalAdvance(title);
    // Everything needed was copied before this call, so the comparisons below do not depend on the
    // notice outliving its closing. A title 160 pixels wide then asks for a notice of at least
    // 280.
    notice->accept();
    QTEST(title, "title");
    QCOMPARE(text, QStringLiteral("2026 Q4.pdf"));
    QTEST(info, "info");
    // Room beside the title for the title bar's icon and buttons.
    QVERIFY2(width >= titleWidth + 120,
             qPrintable(QStringLiteral("%1 < %2 + 120").arg(width).arg(titleWidth)));
}

namespace
{

// A key that Alt opens something with, and where it acts: the menu bar's
// letters and the window's own keys everywhere in the window, a page's
// keys on that page, a menu's items in that menu.
struct AltKey {
    QChar letter;
    const QObject *scope;
    QString what;
    const QObject *owner; // an action shown in two places is one key
};

// Gives the capital letter of a sequence that is a single stroke of Alt and A to Z, and a null
// character for anything else: no key at all, Ctrl+C, Alt+Shift+V, Alt+1 or a sequence of two
// strokes. The count is tested first, so keys[0] is not read from an empty sequence. For Alt+V the
// distance from Key_A is 21, which gives V.
QChar altLetter(const QKeySequence &keys)
{
    if (keys.count() != 1 || keys[0].keyboardModifiers() != Qt::AltModifier)
        return {};
    const int key = keys[0].key();
    return key >= Qt::Key_A && key <= Qt::Key_Z ? QChar(u'A' + (key - Qt::Key_A)) : QChar();
}

// Collects the keys from four places: the menu bar with the items of its menus, the QShortcut
// objects, the shortcuts of actions, and the marked letters of buttons. mnemonic() turns a text
// such as "&View" into Alt+V and gives an empty sequence for a text without a mark, which add()
// then drops.
QList<AltKey> altKeys(ClientWidget &w)
{
    QList<AltKey> keys;
    const auto add = [&keys](const QKeySequence &sequence, const QObject *scope, const QString &what,
                             const QObject *owner) {
        if (const QChar letter = altLetter(sequence); !letter.isNull())
            keys.append({letter, scope, what, owner});
    };
    for (QAction *top : w.menuBar()->actions()) {
        add(QKeySequence::mnemonic(top->text()), &w, QStringLiteral("menu ") + top->text(), top);
        if (QMenu *menu = top->menu())
            for (QAction *item : menu->actions())
                add(QKeySequence::mnemonic(item->text()), menu, QStringLiteral("item ") + item->text(), item);
    }
    // A shortcut bound to a widget acts in its parent, with or without the parent's children, so
    // the parent is its scope. One with any other context is counted as working in the whole
    // window.
    for (QShortcut *shortcut : w.findChildren<QShortcut *>()) {
        const bool local = shortcut->context() == Qt::WidgetWithChildrenShortcut ||
                           shortcut->context() == Qt::WidgetShortcut;
        add(shortcut->key(), local ? shortcut->parent() : &w,
            QStringLiteral("key of ") + shortcut->parent()->metaObject()->className(), shortcut);
    }
    // An action's key acts where the action is shown: in the window for the
    // menu bar's menus and the tool bar, in its own menu for a pop-up menu,
    // else on the page that holds it.
    for (QAction *action : w.findChildren<QAction *>())
        for (QObject *shown : action->associatedObjects()) {
            auto *menu = qobject_cast<QMenu *>(shown);
            const bool window = (menu && menu->menuAction()->associatedObjects().contains(w.menuBar())) ||
                                qobject_cast<QToolBar *>(shown) || shown == &w;
            add(action->shortcut(), window ? &w : shown, QStringLiteral("action ") + action->text(), action);
        }
    // Buttons are given the whole window as scope, whichever page they sit on, so the letter of a
    // button is compared with those of the menu bar and of all pages.
    for (QAbstractButton *button : w.findChildren<QAbstractButton *>())
        add(QKeySequence::mnemonic(button->text()), &w, QStringLiteral("button ") + button->text(), button);
    return keys;
}

// Two scopes meet where one holds the other; a menu's items meet only the
// other items of that menu.
bool meet(const AltKey &a, const AltKey &b)
{
    if (a.scope == b.scope)
        return true;
    if (qobject_cast<const QMenu *>(a.scope) || qobject_cast<const QMenu *>(b.scope))
        return false;
    // Follows the parents upwards from inner, starting with inner itself. The window holds each
    // page inside it, so a menu letter meets a page's key, while two pages side by side hold
    // neither one the other and may use the same letter. Asking in both directions makes the order
    // of the arguments irrelevant.
    const auto holds = [](const QObject *outer, const QObject *inner) {
        for (const QObject *o = inner; o; o = o->parent())
            if (o == outer)
                return true;
        return false;
    };
    return holds(a.scope, b.scope) || holds(b.scope, a.scope);
}

} // namespace

void TextsTest::noTwoAltKeysOnOneLetter_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << "en";
    QTest::newRow("de") << "de";
}

// Alt and a letter does one thing wherever the focus is in the main window:
// no menu's letter is also a key of a page (Alt+V is the reminder, not the
// View menu), and no page has a letter twice.
void TextsTest::noTwoAltKeysOnOneLetter()
{
    QFETCH(QString, language);
    Window m(language);
    ClientWidget w;
    const QList<AltKey> keys = altKeys(w);
    // The walk must see the menus and the pages, or it proves nothing.
    QVERIFY(std::count_if(keys.begin(), keys.end(), [&w](const AltKey &k) { return k.scope == &w; }) >= 4);
    QVERIFY(std::any_of(keys.begin(), keys.end(),
                        [&w](const AltKey &k) { return k.letter == u'V' && k.scope == w.lookupTab(); }));
    QStringList clashes;
    // Starting the second index behind the first looks at a pair once and keeps a key from being
    // compared with itself. A clash needs the same letter, two different owners and scopes that
    // meet.
    for (qsizetype i = 0; i < keys.size(); ++i)
        for (qsizetype j = i + 1; j < keys.size(); ++j)
            if (keys[i].letter == keys[j].letter && keys[i].owner != keys[j].owner && meet(keys[i], keys[j]))
                clashes
                    << QStringLiteral("Alt+%1: %2 / %3").arg(keys[i].letter).arg(keys[i].what, keys[j].what);
    QVERIFY2(clashes.isEmpty(), qPrintable(clashes.join(QStringLiteral("; "))));
}

void TextsTest::countsReadInTheirNumber_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("kind"); // vcf or ldif
    QTest::addColumn<int>("cards");
    QTest::addColumn<QString>("text");
    QTest::newRow("en vCard one") << "en"
                                  << "vcf" << 1 << "vCard file: 1 contact with its own fields.";
    QTest::newRow("en vCard two") << "en"
                                  << "vcf" << 2 << "vCard file: 2 contacts, each with its own fields.";
    QTest::newRow("de vCard one") << "de"
                                  << "vcf" << 1 << "vCard-Datei: 1 Kontakt mit seinen eigenen Feldern.";
    QTest::newRow("de vCard two") << "de"
                                  << "vcf" << 2
                                  << "vCard-Datei: 2 Kontakte, jeder mit seinen eigenen Feldern.";
    QTest::newRow("en LDIF one") << "en"
                                 << "ldif" << 1 << "LDIF file: 1 contact with its own fields.";
    QTest::newRow("de LDIF two") << "de"
                                 << "ldif" << 2
                                 << "LDIF-Datei: 2 Kontakte, jeder mit seinen eigenen Feldern.";
}

// A vCard or LDIF file's count of contacts reads right for one and for more.
void TextsTest::countsReadInTheirNumber()
{
    QFETCH(QString, language);
    QFETCH(QString, kind);
    QFETCH(int, cards);
    Window m(language);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("cards.") + kind);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Writes the smallest cards that count as contacts, numbered from 0 so that no two are alike.
    // The vCard form ends its lines with CR LF, as that format asks, and in the LDIF form the
    // empty line closes an entry. arg() fills both %1 of the LDIF text, giving n0 and Name0 for
    // the first.
    for (int i = 0; i < cards; ++i)
        file.write((kind == QLatin1String("vcf")
                        ? QStringLiteral("BEGIN:VCARD\r\nVERSION:2.1\r\nN:Name%1\r\nEND:VCARD\r\n")
                        : QStringLiteral("dn: cn=n%1\nsn: Name%1\n\n"))
                       .arg(i)
                       .toLatin1());
    // Closing writes out what is still buffered; the form opens the file by its path and would
    // otherwise find it empty or cut short.
    file.close();
    ImportForm form;
    form.chooseFile(path);
    auto *label = form.findChild<QLabel *>(QStringLiteral("cardsLabel"));
    QVERIFY(label);
    // The label is read straight after chooseFile, so the form has to count the contacts before
    // that call returns.
    QTEST(label->text(), "text");
}

void TextsTest::serverContactsShowTheClientsWords_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("shown");
    // The server's words are English here, as a server run in English sends them.
    QTest::newRow("de phone") << "de"
                              << "fon"
                              << "business"
                              << QString::fromUtf8("Telefon gesch\xc3\xa4"
                                                   "ftlich");
    QTest::newRow("de mobile") << "de"
                               << "mobile"
                               << "private"
                               << "Mobil privat";
    QTest::newRow("en phone") << "en"
                              << "fon"
                              << "business"
                              << "Phone business";
    // A type the client has no word for keeps the server's.
    QTest::newRow("de unknown type") << "de"
                                     << "pager"
                                     << "business"
                                     << QString::fromUtf8("Pager gesch\xc3\xa4"
                                                          "ftlich");
}

// A contact from the server shows the kinds of its numbers in the
// client's language, as the numbers of every other source do.
void TextsTest::serverContactsShowTheClientsWords()
{
    QFETCH(QString, language);
    QFETCH(QString, type);
    QFETCH(QString, kind);
    Window m(language);
    // The description an English server would send along with the type. For fon and mobile the
    // client's own word has to replace it; for pager it is what remains on show.
    const QString serverType = type == QLatin1String("fon")      ? QStringLiteral("Phone")
                               : type == QLatin1String("mobile") ? QStringLiteral("Mobile")
                                                                 : QStringLiteral("Pager");
    // Builds by hand the structure that describes one number in a server's answer. The kind's code
    // also serves as its description, so "business" must not come through in the German rows.
    XMLRPC_VALUE value = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    xmlrpcSetQString(xmlrpcAddMember(value, "number"), QStringLiteral("0301234"));
    xmlrpcSetQString(xmlrpcAddMember(value, "type"), type);
    xmlrpcSetQString(xmlrpcAddMember(value, "type_desc"), serverType);
    xmlrpcSetQString(xmlrpcAddMember(value, "kind"), kind);
    xmlrpcSetQString(xmlrpcAddMember(value, "kind_desc"), kind);
    Communication comm;
    comm.fromXmlrpc(value);
    // Frees the structure with its members before anything is compared, so the contact's data has
    // to stand on its own by now.
    XMLRPC_CleanupValue(value);
    QTEST(comm.type_desc + u' ' + comm.kind_desc, "shown");
    // Only the words for display are exchanged. The codes for type and kind must stay as the
    // server sent them, whatever the language.
    QCOMPARE(comm.type, type);
    QCOMPARE(comm.kind, kind);
}

void TextsTest::importWindowKeepsItsLists_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("file");
    for (const char *language : {"de", "en"})
        for (const char *file : {"phonebook.ldif", "two_cards.vcf"})
            QTest::addRow("%s %s", language, file)
                << QString::fromLatin1(language) << QString::fromLatin1(file);
}

// The import window on a 1280x800 screen with a panel at its top, once an
// LDIF or vCard file is chosen: the window stays in the free area, its page
// needs no scroll bar, and both lists keep the look of a list (several rows
// high, wider than a scroll bar) in sight.
void TextsTest::importWindowKeepsItsLists()
{
    QFETCH(QString, language);
    QFETCH(QString, file);
    Window m(language);
    // The test changes the directory of the whole process, so the old one is kept to return to at
    // the end.
    const QString start = QDir::currentPath();
    QTemporaryDir dir;
    QVERIFY(QDir::setCurrent(dir.path()));
    // Relative names are enough because the temporary directory is now the current one. The map is
    // put there to be found by name, and the chosen file is later passed with its full path.
    QVERIFY(QFile::copy(QStringLiteral(JX_CLIENT_DIR "/diruzava.map"), QStringLiteral("diruzava.map")));
    QVERIFY(QFile::copy(QStringLiteral(JX_SOURCE_DIR "/client/contacts/tests/data/") + file, file));
    // The free area of the screen: 32 pixels of panel at the top leave 768 of the 800, so the
    // bottom edge is still that of the screen.
    const QRect available(0, 32, 1280, 768);
    auto *window = new ImportExport;
    window->fitInto(available);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    ImportForm *form = window->importForm();
    form->chooseFile(dir.filePath(file));
    // An enabled start button shows that the file was read and accepted. The sizes below mean
    // something only in that state, and if it is not reached the form's own message says why.
    QVERIFY2(form->startButton()->isEnabled(), qPrintable(form->lastMessage()));

    // The layouts take the new texts in.
    QCoreApplication::sendPostedEvents();
    // geometry() does not include the title bar, so 30 pixels are added at the top for it. To stay
    // inside the free area, which begins at 32, the window's contents may begin no higher than 62.
    const QRect frame = window->geometry().adjusted(0, -30, 0, 0);
    QVERIFY(available.contains(frame));
    // Five lines of text in the form's font, so the limit grows with the font: with a line spacing
    // of 16 a list has to be at least 80 high.
    const int rows = 5 * form->fontMetrics().lineSpacing();
    for (QWidget *list : {static_cast<QWidget *>(form->assignWidget()->columnList()),
                          static_cast<QWidget *>(form->assignWidget()->fieldList())}) {
        const QString size =
            QStringLiteral("%1: %2x%3").arg(list->objectName()).arg(list->width()).arg(list->height());
        QVERIFY2(list->height() >= rows && list->width() >= 100, qPrintable(size));
        // The region that can be seen must cover the whole list; a list cut off by the edge of the
        // scrolled page would show less. The check is repeated for a while because the layout may
        // need a few more rounds of events.
        QTRY_COMPARE(list->visibleRegion().boundingRect(), list->rect());
    }
    // The window can hold several scroll areas. The one wanted is the one whose content is the
    // form, as its scroll bars tell whether the page fits.
    QScrollArea *page = nullptr;
    for (QScrollArea *area : window->findChildren<QScrollArea *>())
        if (area->widget() == form)
            page = area;
    QVERIFY(page);
    QVERIFY2(
        !page->verticalScrollBar()->isVisible() && !page->horizontalScrollBar()->isVisible(),
        qPrintable(QStringLiteral("page %1 high in %2").arg(form->height()).arg(page->viewport()->height())));
    // Waits up to 40 seconds until no request of the SOAP client is under way, so that the window
    // is not deleted while an answer may still be coming for it.
    QTRY_COMPARE_WITH_TIMEOUT(QvxtSoapClient::inFlight(), 0, 40000);
    delete window;
    // The temporary directory is removed when the function ends. Leaving it first keeps later
    // tests from running in a directory that no longer exists, and some systems refuse to remove
    // the current one.
    QVERIFY(QDir::setCurrent(start));
}

void TextsTest::listHeadingsFit_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("list");
    for (const char *language : {"de", "en"})
        for (const char *list : {"journal", "lookup", "reminders"})
            QTest::addRow("%s %s", language, list)
                << QString::fromLatin1(language) << QString::fromLatin1(list);
}

// Every heading of the desk's lists is read whole as the list opens
// ("Angenommen von", not "Angenommen v"): the section holds the text, the
// header's margins and, where the list sorts, the sort arrow.
void TextsTest::listHeadingsFit()
{
    QFETCH(QString, language);
    QFETCH(QString, list);
    Window m(language);
    // Holds the widget that has to be shown and deleted, while tree points to the list inside it.
    // For the lookup they are the same object; for the journal and the reminders the list belongs
    // to its tab and must not be deleted separately.
    std::unique_ptr<QWidget> owner;
    QTreeWidget *tree = nullptr;
    if (list == QLatin1String("journal")) {
        auto *tab = new CallListTab;
        tree = tab->list();
        owner.reset(tab);
    } else if (list == QLatin1String("lookup")) {
        auto *lookup = new DropContactQueryList;
        tree = lookup;
        owner.reset(lookup);
    } else {
        auto *tab = new ReminderListTab(nullptr, "reminders");
        tree = tab->list();
        owner.reset(tab);
    }
    // Shown at a fixed, roomy size before measuring, since the widths to check are those the list
    // has as it opens.
    owner->resize(1280, 700);
    owner->show();
    QVERIFY(QTest::qWaitForWindowExposed(owner.get()));
    QHeaderView *header = tree->header();
    // The metrics come from the header's own font, which can differ from the font of the rows.
    const QFontMetrics metrics(header->font());
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    // Room for the sort arrow is estimated at half the header's height plus a margin on either
    // side. With a header 24 high and margins of 4 that is 12 + 8 = 20; a list that shows no arrow
    // needs none.
    const int arrow = header->isSortIndicatorShown() ? header->height() / 2 + 2 * margin : 0;
    QStringList cut;
    for (int i = 0; i < header->count(); ++i) {
        const QString text = tree->headerItem()->text(i);
        // With the same numbers a heading 90 wide needs 90 + 8 + 20 = 118. Columns without a
        // heading are skipped below, as they have no text to cut.
        const int needed = metrics.horizontalAdvance(text) + 2 * margin + arrow;
        if (!text.isEmpty() && header->sectionSize(i) < needed)
            cut << QStringLiteral("%1 (%2 < %3)").arg(text).arg(header->sectionSize(i)).arg(needed);
    }
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));
}

// Supplies a main() that creates a QApplication, which the widgets here need, and runs the slots
// of TextsTest. The class is declared in a .cpp file, so its moc output has to be included after
// it.
QTEST_MAIN(TextsTest)
#include "texts_test.moc"

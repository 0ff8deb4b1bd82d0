// The "odbc" source: the statement and its bound values for each kind of
// condition, the stored assignment byte for byte, and searches and the two
// dialogs against a real ODBC data source (unixODBC with the SQLite driver
// over a database file, configured in a test directory).
#include "client/contacts/whoisodbc.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxterrorlog.h"
#include "client/core/qvxtsettingsmanager.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLibrary>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

// Checks the database lookup from its pure parts up to its dialogs. The static functions that
// build a statement and store an assignment are compared with exact text and bytes; lookup() then
// runs whole searches against a small SQLite file reached through ODBC. initTestCase() must create
// that file and set the environment before anything touches ODBC, and init() gives each test the
// same settings: the People table with four assigned columns. Tests that expect no access, or a
// failed one, watch the shared error log as well as the result.
Q_DECLARE_METATYPE(WhoIsSearchCondList)
Q_DECLARE_METATYPE(FieldAssignmentList)

namespace
{

// The order of the entries here does not decide the order of the groups in a statement; the row
// "groups in key order" depends on that.
WhoIsSearchCondList conds(std::initializer_list<std::pair<QString, QString>> entries)
{
    WhoIsSearchCondList c;
    for (const auto &e : entries)
        c.insert(e.first, e.second);
    return c;
}

// Makes one column assignment from short arguments by finding out which sort of field the name is.
// Without a field the column is known but unassigned, as in column("Skip").
ColumnAssignment column(const QString &name, const QString &field = QString(),
                        const QString &kind = QString(), int index = 0)
{
    if (field.isEmpty())
        return ColumnAssignment(name);
    // A communication uses its type as field name and type alike, and keeps kind and index:
    // column("F", "fax", "business", 1) is a business fax with index 1.
    if (ContactField::commTypes().contains(field))
        return ColumnAssignment(name, ContactField(field, ContactField::Comm, field, kind, index));
    if (ContactField::addressPartIds().contains(field))
        return ColumnAssignment(name, ContactField(field, ContactField::AddressPart, QString(), kind, index));
    // Whatever is neither a communication type nor an address part ends up here as a plain
    // attribute, a mistyped name included. Kind and index are dropped.
    return ColumnAssignment(name, ContactField(field, ContactField::Attribute, QString(), QString(), 0));
}

// The worked example's table.
FieldAssignmentList people()
{
    // The order matters: it is the order of the selected columns, of the alternatives inside a
    // condition and of a contact's communications.
    return {column("LastName", "contact_name"), column("FirstName", "contact_firstname"),
            column("Phone", "fon", "business"), column("Mobile", "mobile", "business")};
}

// Takes the place of the driver's own quoting, so that the statements can be compared without a
// connection. It does not double quotes inside a name, so the names in the rows must have none.
QString quoted(const QString &name, bool)
{
    return '"' + name + '"';
}

// The file is closed, and so flushed, when the function returns; the configuration files are
// therefore complete before ODBC reads them.
void writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

// Owns the database directory for the whole run. The tests only read the database; what they
// change is the settings, and init() puts those back.
class OdbcTest : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void statements_data();
    void statements();
    void likeValues();
    void storedAssignmentBytes();
    void shortAssignmentReadsWhatIsThere();
    void searchFields();
    void workedExampleFindsSmith();
    void valuesMatchLiterally_data();
    void valuesMatchLiterally();
    void unusableConditionRunsNothing();
    void offOrEmptyNeverTouchesTheSource();
    void openFailureIsLogged();
    void dataSourceDialogListsSourcesAndTables();
    void newTableKeepsAssignmentOfSameColumns();
    void settingsDialogStoresOnAccept();

  private:
    ContactObjectArray lookup(const WhoIsSearchCondList &c);
    void set(const QString &key, const QString &value) { m_settings->writeEntry("odbc", key, value); }

    QvxtSettingsManager *m_settings = nullptr;
    QvxtErrorLog *m_log = nullptr;
    QTemporaryDir m_dir;
};

void OdbcTest::initTestCase()
{
    m_settings = new QvxtSettingsManager(false);
    GlobalObjects::settingsManager = m_settings;
    m_log = new QvxtErrorLog;
    // Published so that failures inside a search arrive in a log whose newError signal the tests
    // can count.
    GlobalObjects::errorLog = m_log;

    // Kept loaded past the driver's unload, so the driver manager's caches
    // are still named when the leak check runs at exit.
    static QLibrary manager(QStringLiteral("odbc"), 2), installer(QStringLiteral("odbcinst"), 2),
        driver(QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"));
    for (QLibrary *library : {&manager, &installer, &driver}) {
        // Set before load(), because the hint is taken into account when the library is loaded.
        library->setLoadHints(QLibrary::PreventUnloadHint);
        library->load();
    }
    // unixODBC reads its configuration paths once per process.
    const QString db = m_dir.filePath("people.db");
    QProcess sqlite;
    sqlite.start("sqlite3", {db});
    QVERIFY(sqlite.waitForStarted());
    // Most rows come in pairs that differ in one character: "100%" and "100x", "a_b" and "axb", or
    // the same name with and without its quote. The second of a pair turns up only if a character
    // is taken as a wildcard or gets lost. The row of NULLs is the ninth in People. The table
    // Other shares just the column LastName with it.
    sqlite.write("CREATE TABLE People (LastName TEXT, FirstName TEXT, Phone TEXT, Mobile TEXT, City TEXT);\n"
                 "INSERT INTO People VALUES ('Smith', 'John', '030 1234', '0171 55', 'Berlin');\n"
                 "INSERT INTO People VALUES ('O''Brien', 'Pat', '040 1', '', 'Hamburg');\n"
                 "INSERT INTO People VALUES ('OBrien', 'Sam', '', '', '');\n"
                 "INSERT INTO People VALUES ('100%', 'Per', '', '', '');\n"
                 "INSERT INTO People VALUES ('100x', 'Cent', '', '', '');\n"
                 "INSERT INTO People VALUES ('%Rate', 'Pro', '', '', '');\n"
                 "INSERT INTO People VALUES ('a_b', 'Under', '', '', '');\n"
                 "INSERT INTO People VALUES ('axb', 'Line', '', '', '');\n"
                 "INSERT INTO People VALUES (NULL, NULL, NULL, NULL, NULL);\n"
                 "CREATE TABLE Other (LastName TEXT, Fax TEXT);\n");
    // sqlite3 reads its commands until the end of its input, so without this it would not finish.
    sqlite.closeWriteChannel();
    QVERIFY(sqlite.waitForFinished());
    QCOMPARE(sqlite.exitCode(), 0);
    writeFile(m_dir.filePath("odbcinst.ini"),
              "[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=libsqlite3odbc.so\n");
    // This source goes into the system-wide list and "spare" into the user's, so the dialog test
    // can see that both lists are read.
    writeFile(m_dir.filePath("odbc.ini"), "[contacts]\nDriver=SQLite3\nDatabase=" + db.toUtf8() + "\n");
    writeFile(m_dir.filePath("user.ini"),
              "[spare]\nDriver=SQLite3\nDatabase=" + m_dir.filePath("spare.db").toUtf8() + "\n");
    // ODBCSYSINI names a directory, in which odbcinst.ini and odbc.ini are looked up, while
    // ODBCINI names a single file.
    qputenv("ODBCSYSINI", m_dir.path().toLocal8Bit());
    qputenv("ODBCINI", m_dir.filePath("user.ini").toLocal8Bit());
}

void OdbcTest::init()
{
    m_settings->values().clear();
    set("enable", "1");
    set("dsn", "contacts");
    set("table", "People");
    // Written after the clear above, which would otherwise remove it. Tests that need other
    // columns overwrite this entry.
    m_settings->writeBinaryEntry("odbc", "assignment", WhoIsODBC::writeAssignment(people()));
}

// Runs one search and checks that it reported exactly once. That check stands in a lambda because
// a failing QCOMPARE executes a plain return, which a function with a result cannot contain. A
// failure is recorded, but the caller still gets whatever arrived.
ContactObjectArray OdbcTest::lookup(const WhoIsSearchCondList &c)
{
    WhoIsODBC odbc;
    ContactObjectArray got;
    int reports = 0;
    connect(&odbc, &WhoIs::result, [&](ContactObjectArray &a) {
        got = a;
        ++reports;
    });
    odbc.search(c);
    // The search runs to its end inside search().
    [&] { QCOMPARE(reports, 1); }();
    return got;
}

void OdbcTest::statements_data()
{
    QTest::addColumn<WhoIsSearchCondList>("conditions");
    QTest::addColumn<FieldAssignmentList>("assignment");
    QTest::addColumn<bool>("upper");
    QTest::addColumn<bool>("canonize");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("values");
    // The doubled backslash is C++ notation; the statement holds a single one, the character that
    // likePrefix() puts before wildcards. The blanks around the text belong to the comparison.
    const QString like = " LIKE ? ESCAPE '\\' ";
    // "name" asks both name columns, joined by OR, so the same value is bound twice. With upper
    // case on, column and value are both converted: "smi" is bound as "SMI%". Phone and Mobile are
    // selected although no condition uses them.
    QTest::newRow("worked example")
        << conds({{"name", "smi"}}) << people() << true << false
        << "SELECT \"LastName\", \"FirstName\", \"Phone\", \"Mobile\" FROM \"People\" WHERE "
           " ({fn UCASE(\"LastName\")}" +
               like + " OR {fn UCASE(\"FirstName\")}" + like + ") "
        << QStringList{"SMI%", "SMI%"};
    QTest::newRow("no upper case")
        << conds({{"name", "smi"}}) << people() << false << false
        << "SELECT \"LastName\", \"FirstName\", \"Phone\", \"Mobile\" FROM \"People\" WHERE "
           " (\"LastName\"" +
               like + " OR \"FirstName\"" + like + ") "
        << QStringList{"smi%", "smi%"};
    // The unassigned column Skip must not appear in the SELECT list.
    const FieldAssignmentList numbers{column("P1", "fon", "business"),   column("P2", "fon", "private"),
                                      column("M", "mobile", "private"),  column("Mail", "email", "business"),
                                      column("F", "fax", "business", 1), column("Skip")};
    // Of several columns with the same communication type only the first is searched: P1 but not
    // P2. The kind plays no part, since the private mobile is used, and the mail column is no
    // number.
    QTest::newRow("number: first fon, mobile, fax")
        << conds({{"number", "030"}}) << numbers << false << false
        << "SELECT \"P1\", \"P2\", \"M\", \"Mail\", \"F\" FROM \"People\" WHERE "
           " (\"P1\"" +
               like + " OR \"M\"" + like + " OR \"F\"" + like + ") "
        << QStringList{"030%", "030%", "030%"};
    // Blanks and hyphen go and the leading 0 is replaced by +49: "030 12-34" is bound as
    // "+49301234%". Only the value is rewritten, not the column, so this finds numbers stored in
    // that form.
    QTest::newRow("canonized number")
        << conds({{"number", "030 12-34"}}) << numbers.mid(0, 1) << false << true
        << "SELECT \"P1\" FROM \"People\" WHERE  (\"P1\"" + like + ") " << QStringList{"+49301234%"};
    const FieldAssignmentList fields{column("N", "contact_name"), column("C", "contact_company"),
                                     column("Town", "address_city", "business")};
    // The groups follow the sorted keys, address_city, contact_company, contact_name, and the
    // bound values follow the groups. The SELECT list keeps the order of the assignment.
    QTest::newRow("groups in key order")
        << conds({{"contact_name", "a"}, {"address_city", "b"}, {"contact_company", "c"}}) << fields << false
        << false
        << "SELECT \"N\", \"C\", \"Town\" FROM \"People\" WHERE  (\"Town\"" + like + ")  AND  (\"C\"" + like +
               ")  AND  (\"N\"" + like + ") "
        << QStringList{"b%", "c%", "a%"};
    // Where no column holds the last name, "name" falls back to the first name alone instead of
    // failing.
    QTest::newRow("name with first name only")
        << conds({{"name", "x"}}) << FieldAssignmentList{column("F", "contact_firstname")} << false << false
        << "SELECT \"F\" FROM \"People\" WHERE  (\"F\"" + like + ") " << QStringList{"x%"};
}

void OdbcTest::statements()
{
    QFETCH(WhoIsSearchCondList, conditions);
    QFETCH(FieldAssignmentList, assignment);
    QFETCH(bool, upper);
    QFETCH(bool, canonize);
    QFETCH(QString, text);
    QFETCH(QStringList, values);
    // The %1 in the upper-case pattern is the place for the quoted column name.
    const ODBCStatement st = WhoIsODBC::buildStatement(conditions, assignment, "People", upper, canonize,
                                                       "{fn UCASE(%1)}", quoted);
    QVERIFY(st.valid);
    QCOMPARE(st.text, text);
    // The values belong to the question marks by position, so their order is compared too, not
    // just their content.
    QStringList bound;
    for (const QVariant &v : st.values)
        bound << v.toString();
    QCOMPARE(bound, values);
}

void OdbcTest::likeValues()
{
    // A wildcard in the input gets a backslash and one open "%" is added at the end: "100%"
    // becomes "100\%%", whose first percent sign is literal. A quote needs no treatment, because
    // the value is bound and not written into the statement. Empty input leaves just "%".
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"O'Brien", "O'Brien%"}, {"100%", "100\\%%"}, {"a_b", "a\\_b%"}, {"c:\\x", "c:\\\\x%"}, {"", "%"}};
    for (const auto &c : cases)
        QCOMPARE(WhoIsODBC::likePrefix(c.in), QString(c.out));
    // A condition no assigned column answers, and no assigned column at
    // all, make no statement.
    QVERIFY(!WhoIsODBC::buildStatement(conds({{"address_zip", "1"}}), people(), "People", false, false, "%1",
                                       quoted)
                 .valid);
    QVERIFY(!WhoIsODBC::buildStatement(conds({{"name", "1"}}), {column("A"), column("B")}, "People", false,
                                       false, "%1", quoted)
                 .valid);
}

void OdbcTest::storedAssignmentBytes()
{
    const FieldAssignmentList list{column("Name", "contact_name"), column("X")};
    // Numbers take four bytes, high byte first. A text is its length in bytes followed by two
    // bytes per character, so "Name" has length 8; ffffffff in place of the length marks a null
    // text.
    const QByteArray golden = QByteArray::fromHex(
        "00000002"
        // first entry: 1, "Name", 1, "contact_name" twice (name, label), two null texts, 1, 0
        "00000001"
        "00000008004e0061006d0065"
        "00000001"
        "000000180063006f006e0074006100630074005f006e0061006d0065"
        "000000180063006f006e0074006100630074005f006e0061006d0065"
        "ffffffffffffffff"
        "0000000100000000"
        // second entry, unassigned: 1, "X", 1, four null texts, 0, 0
        "00000001"
        "000000020058"
        "00000001"
        "ffffffffffffffffffffffffffffffff"
        "0000000000000000");
    QCOMPARE(WhoIsODBC::writeAssignment(list).toHex(), golden.toHex());
    // Reading is checked against the fixed bytes as well, because a round trip alone would still
    // pass if writer and reader changed in the same way.
    QCOMPARE(WhoIsODBC::readAssignment(golden), list);
    // Through the settings, as base64 text.
    m_settings->writeBinaryEntry("odbc", "assignment", WhoIsODBC::writeAssignment(list));
    // Checks the way through the settings on its own, so that a fault there is told apart from one
    // in loadAssignment().
    QCOMPARE(m_settings->readBinaryEntry("odbc", "assignment").toHex(), golden.toHex());
    QCOMPARE(WhoIsODBC::loadAssignment(), list);
}

void OdbcTest::shortAssignmentReadsWhatIsThere()
{
    QByteArray bytes = WhoIsODBC::writeAssignment(people());
    // The count is the first number, high byte first, so index 3 is its lowest byte.
    bytes[3] = 9; // count 9, four entries present
    QCOMPARE(WhoIsODBC::readAssignment(bytes), people());
    // Cut inside the third entry: the first two remain.
    const QByteArray two = WhoIsODBC::writeAssignment(people().mid(0, 2));
    // The first two entries and the count take up two.size() bytes. The 10 bytes after them hold
    // the third entry's leading number, the length of its column name and one character, so that
    // entry is begun but not complete and must be dropped.
    QCOMPARE(WhoIsODBC::readAssignment(bytes.left(two.size() + 10)), people().mid(0, 2));
    QVERIFY(WhoIsODBC::readAssignment(QByteArray()).isEmpty());
    // Two bytes are not even enough for the count.
    QVERIFY(WhoIsODBC::readAssignment("xx").isEmpty());
}

void OdbcTest::searchFields()
{
    WhoIsODBCFactory factory;
    QStringList keys;
    for (const WhoIsSearchField &f : factory.searchFields())
        keys << f.key + '|' + f.commonKey;
    // Phone and Mobile together offer a single "number" field, since a search by number covers
    // both.
    QCOMPARE(keys, (QStringList{"contact_name|name", "contact_firstname|firstname", "number|number"}));
    // The columns are deliberately out of order: the fields come in an order of their own, not in
    // that of the columns. A mobile column is enough for "number" to be offered.
    m_settings->writeBinaryEntry(
        "odbc", "assignment",
        WhoIsODBC::writeAssignment({column("M", "mobile"), column("T", "address_city"),
                                    column("Z", "address_zip"), column("C", "contact_company")}));
    keys.clear();
    // The same factory answers with the new fields, so it must look at the stored assignment on
    // each call and not keep the first one.
    for (const WhoIsSearchField &f : factory.searchFields())
        keys << f.key;
    QCOMPARE(keys, (QStringList{"contact_company", "number", "address_city", "address_zip"}));
    QCOMPARE(factory.capabilities(), 7);
}

void OdbcTest::workedExampleFindsSmith()
{
    set("to_upper", "1");
    // With upper case on, "smi" is bound as "SMI%" and compared with the upper-cased column, so it
    // finds "Smith".
    const ContactObjectArray got = lookup(conds({{"name", "smi"}}));
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].name, QString("Smith"));
    QCOMPARE(got[0].firstname, QString("John"));
    QCOMPARE(got[0].source, QString("odbc"));
    QVERIFY(!got[0].unknown);
    // One communication for each filled column, in column order: Phone, then Mobile.
    QCOMPARE(got[0].communications.size(), 2);
    QCOMPARE(got[0].communications[0].type, QString("fon"));
    QCOMPARE(got[0].communications[0].number, QString("030 1234"));
    QCOMPARE(got[0].communications[1].type, QString("mobile"));
    // By number, through the mobile column.
    const ContactObjectArray byNumber = lookup(conds({{"number", "0171"}}));
    // "0171" does not match the phone "030 1234", but the alternative on Mobile matches "0171 55".
    QCOMPARE(byNumber.size(), 1);
    QCOMPARE(byNumber[0].name, QString("Smith"));
}

void OdbcTest::valuesMatchLiterally_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("quote") << "O'Brien" << QStringList{"O'Brien"};
    // Taken as a wildcard, this value would find all eight rows that have a last name.
    QTest::newRow("percent") << "%" << QStringList{"%Rate"};
    QTest::newRow("percent inside") << "100%" << QStringList{"100%"};
    // An underscore stands for any one character in LIKE, so without the escape "axb" would be
    // found as well.
    QTest::newRow("underscore") << "a_" << QStringList{"a_b"};
    // The quotes remain part of the value, and no last name begins with it.
    QTest::newRow("injection") << "x' OR '1'='1" << QStringList{};
}

void OdbcTest::valuesMatchLiterally()
{
    QFETCH(QString, name);
    QFETCH(QStringList, found);
    // Only the last name is assigned, so a match in a first name cannot blur the result.
    m_settings->writeBinaryEntry("odbc", "assignment",
                                 WhoIsODBC::writeAssignment({column("LastName", "contact_name")}));
    // Run with and without upper case, because the escape has to work on the converted column and
    // value too.
    for (const char *upper : {"0", "1"}) {
        set("to_upper", upper);
        QStringList names;
        for (const ContactObject &c : lookup(conds({{"name", name}})))
            names << c.name;
        QCOMPARE(names, found);
    }
}

void OdbcTest::unusableConditionRunsNothing()
{
    QSignalSpy shown(m_log, &QvxtErrorLog::newError);
    // The default assignment has no zip column, so this condition cannot be asked.
    QVERIFY(lookup(conds({{"address_zip", "10115"}})).isEmpty());
    // One condition that cannot be asked stops the whole search. Leaving it out would return Smith
    // although the zip was never compared.
    QVERIFY(lookup(conds({{"name", "Smith"}, {"address_zip", "10115"}})).isEmpty());
    QCOMPARE(shown.size(), 0);
    // A row of nothing but empty values still makes a contact.
    m_settings->writeBinaryEntry("odbc", "assignment",
                                 WhoIsODBC::writeAssignment({column("City", "address_city", "business")}));
    // An empty value is bound as "%", which also matches empty text. City is empty in six of the
    // rows found, and each of them still counts as a contact.
    QCOMPARE(lookup(conds({{"address_city", ""}})).size(), 9 - 1); // LIKE never matches NULL
}

void OdbcTest::offOrEmptyNeverTouchesTheSource()
{
    set("dsn", "no-such-source");
    // The source name above does not exist, so an attempt to open it would be logged, as
    // openFailureIsLogged() shows. A silent log therefore means that no attempt was made.
    QSignalSpy shown(m_log, &QvxtErrorLog::newError);
    QVERIFY(lookup(WhoIsSearchCondList()).isEmpty());
    set("enable", "0");
    QVERIFY(lookup(conds({{"name", "Smith"}})).isEmpty());
    QCOMPARE(shown.size(), 0);
}

void OdbcTest::openFailureIsLogged()
{
    set("dsn", "no-such-source");
    QSignalSpy shown(m_log, &QvxtErrorLog::newError);
    QVERIFY(lookup(conds({{"name", "Smith"}})).isEmpty());
    // One failed search gives one message, not one for each step that could not go on.
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0][0].toString().startsWith("ODBC: "), qPrintable(shown[0][0].toString()));
    QCOMPARE(shown[0][1].toInt(), 2);
    // With no argument, contains() asks for Qt's default connection; a failed open must not leave
    // one behind.
    QVERIFY(!QSqlDatabase::contains());
}

void OdbcTest::dataSourceDialogListsSourcesAndTables()
{
    QProcess odbcinst;
    // The expected list comes from unixODBC's own tool, so the test takes over the order of the
    // sources instead of fixing it.
    odbcinst.start("odbcinst", {"-q", "-s"});
    QVERIFY(odbcinst.waitForFinished(10000));
    QStringList expected;
    // Sources are printed one to a line in brackets; cutting the first and last character turns
    // "[contacts]" into "contacts".
    for (const QByteArray &line : odbcinst.readAllStandardOutput().split('\n'))
        if (line.startsWith('[') && line.endsWith(']'))
            expected << QString::fromLatin1(line.mid(1, line.size() - 2));
    // "contacts" and "spare". Without this check, a configuration that was not picked up would
    // leave two empty lists that compare as equal.
    QCOMPARE(expected.size(), 2);

    ODBCDataSource dialog(nullptr);
    QStringList listed;
    for (int i = 0; i < dialog.sourceList()->count(); ++i)
        listed << dialog.sourceList()->item(i)->text();
    QCOMPARE(listed, expected);
    QVERIFY(!dialog.okButton()->isEnabled());
    // Selecting a source fills the table list before the call returns, so it can be read straight
    // away.
    dialog.sourceList()->setCurrentRow(int(listed.indexOf("contacts")));
    QStringList tables;
    for (int i = 0; i < dialog.tableList()->count(); ++i)
        tables << dialog.tableList()->item(i)->text();
    // Compared as a set, because the order in which the tables are listed is not part of the
    // check.
    QCOMPARE(QSet<QString>(tables.begin(), tables.end()), (QSet<QString>{"Other", "People"}));
    QCOMPARE(dialog.dataSource(), QString("contacts"));
    // A source alone is not enough; OK becomes available only once a table is selected too.
    QVERIFY(!dialog.okButton()->isEnabled());
    dialog.tableList()->setCurrentRow(int(tables.indexOf("People")));
    QVERIFY(dialog.okButton()->isEnabled());
    QCOMPARE(dialog.table(), QString("People"));
    // The connection used to list the tables must be gone while the dialog is still open.
    QVERIFY(!QSqlDatabase::contains());
}

void OdbcTest::newTableKeepsAssignmentOfSameColumns()
{
    ODBCSettings settings(nullptr);
    // A new dialog starts from the stored source and assignment.
    QCOMPARE(settings.assignWidget()->assignment().columns, people());
    QCOMPARE(settings.sourceLabel()->text(), QString("contacts.People"));
    // The new table's columns are LastName and Fax. Columns are matched by name, so LastName keeps
    // its field, Fax starts unassigned, and the three others from People disappear.
    settings.useSource("contacts", "Other");
    QCOMPARE(settings.assignWidget()->assignment().columns,
             (FieldAssignmentList{column("LastName", "contact_name"), column("Fax")}));
    QCOMPARE(settings.sourceLabel()->text(), QString("contacts.Other"));
    // Nothing is stored before the dialog is accepted.
    QCOMPARE(m_settings->readEntry("odbc", "table"), QString("People"));
}

void OdbcTest::settingsDialogStoresOnAccept()
{
    ODBCSettings settings(nullptr);
    settings.useSource("contacts", "Other");
    settings.upperBox()->setChecked(true);
    settings.canonizeBox()->setChecked(true);
    // Created after the changes above, so it counts only what accept() causes. The signal is
    // overloaded, and qOverload picks the form with the list argument.
    QSignalSpy announced(m_settings, qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged));
    // Called directly in place of a click, so the dialog needs no event loop of its own.
    settings.accept();
    QCOMPARE(settings.result(), int(QDialog::Accepted));
    // All entries are stored under one announcement, so listeners do not see a new table together
    // with an old assignment.
    QCOMPARE(announced.size(), 1);
    QCOMPARE(m_settings->readEntry("odbc", "table"), QString("Other"));
    QCOMPARE(m_settings->readEntry("odbc", "to_upper"), QString("1"));
    QCOMPARE(m_settings->readEntry("odbc", "canonize"), QString("1"));
    QCOMPARE(WhoIsODBC::loadAssignment(),
             (FieldAssignmentList{column("LastName", "contact_name"), column("Fax")}));
}

// The dialogs need a widget application, which this macro creates along with main(). The moc
// output follows because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(OdbcTest)
#include "whoisodbc_test.moc"

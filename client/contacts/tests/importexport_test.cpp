// The import and export window offscreen: the map choice from "*.map" files
// in the working directory, the shared separator and header settings, the
// import page's columns after a map or separator change, and the export
// page's line layout.
#include "client/contacts/delimitedtext.h"
#include "client/contacts/exportform.h"
#include "client/contacts/fieldassignwidget.h"
#include "client/contacts/fieldmapfile.h"
#include "client/contacts/importexport.h"
#include "client/contacts/importform.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsoapclient.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

namespace
{

void writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

QStringList entries(QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out.append(box->itemText(i));
    return out;
}

QStringList columns(ImportForm *form)
{
    QStringList out;
    for (const ColumnAssignment &c : form->assignWidget()->assignment().columns)
        out.append(c.name + "=" + c.field.mapName());
    return out;
}

} // namespace

class ImportExportTest : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanup();
    void mapChoiceAndSharedSettings();
    void noMapFiles();
    void windowFitsASmallScreen();
    void windowFitsCommonScreens_data();
    void windowFitsCommonScreens();
    void exportLineLayout();
    void escapeClosesTheWindow();

  private:
    QString m_start;
};

void ImportExportTest::initTestCase()
{
    m_start = QDir::currentPath();
    // No server: the export page's field request fails quietly.
    GlobalObjects::settingsManager = new QvxtSettingsManager(false);
}

void ImportExportTest::cleanup()
{
    // Message boxes a window left open (they have no parent) are closed,
    // as the user would, so that they end with the test that made them.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(w) && w->isVisible())
            w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void ImportExportTest::mapChoiceAndSharedSettings()
{
    QTemporaryDir dir;
    QVERIFY(QDir::setCurrent(dir.path()));
    writeFile("a.map", "#info:Alpha\ncontact_name=A\n");
    writeFile("B.map", "XXXXXXBeta\n");
    writeFile("c.map", "#info:Alpha\ncontact_name=C\n");
    writeFile("diruzava.map", "#info:Standard\n#sep:,\n#header:0\n#mode:pos\ncontact_name=Nachname\n"
                              "fon_business=Tel\n");
    writeFile("data.csv", "x,y|z,w\n");
    auto *window = new ImportExport(nullptr, "impexp");
    QCOMPARE(window->windowTitle(), QString("import_export_title"));
    QCOMPARE(entries(window->mapChoice()),
             (QStringList{"Alpha", "Beta", "Alpha", "Standard", "text_no_mapping"}));
    QCOMPARE(window->mapChoice()->currentText(), QString("Standard"));
    QCOMPARE(window->separatorBox()->currentText(), QString(","));
    QVERIFY(!window->fieldNames()->isChecked());
    QVERIFY(window->lastMessage().isEmpty());

    ImportForm *form = window->importForm();
    // Before any file: the import fails at opening and leaves nothing to undo.
    form->import();
    QCOMPARE(form->lastMessage(), QString("error_file_open"));
    QVERIFY(!form->undoButton()->isEnabled());

    // "pos" without a header line: columns named by the pairs, the third none.
    form->chooseFile("data.csv");
    QCOMPARE(columns(form), (QStringList{"Nachname=contact_name", "Tel=fon_business", "="}));
    QVERIFY(form->startButton()->isEnabled());

    // Either "Alpha" entry loads the file later in the listing.
    window->mfSelected("Alpha");
    QCOMPARE(currentFieldMap.mapped("contact_name"), QString("C"));
    QCOMPARE(window->separatorBox()->currentText(), QString(";"));
    QVERIFY(window->fieldNames()->isChecked());

    // No mapping: defaults; key mode leaves the columns unassigned here.
    window->mfSelected("text_no_mapping");
    QCOMPARE(currentFieldMap.count(), 0);
    QCOMPARE(currentFieldMap.mode(), QString("key"));
    QCOMPARE(currentFieldMap.separator(), QString(";"));
    QVERIFY(currentFieldMap.header());
    QCOMPARE(columns(form), (QStringList{"x,y|z,w="}));

    // A typed separator re-reads the columns; an emptied box keeps ";".
    window->separatorBox()->setEditText("|");
    QCOMPARE(columns(form), (QStringList{"x,y=", "z,w="}));
    window->separatorBox()->setEditText("");
    QCOMPARE(currentFieldMap.separator(), QString(";"));
    window->separatorBox()->setEditText("<tab>");
    QCOMPARE(currentFieldMap.separator(), QString("\t"));

    // The header flag is taken over without re-reading.
    window->fieldNames()->setChecked(false);
    QVERIFY(!currentFieldMap.header());

    // Key mode: a column named by a map's right name gets that field.
    writeFile("data.csv", "C;Other\n");
    window->mfSelected("Alpha");
    form->chooseFile("data.csv");
    QCOMPARE(columns(form), (QStringList{"C=contact_name", "Other="}));
    QTRY_COMPARE_WITH_TIMEOUT(QvxtSoapClient::inFlight(), 0, 40000);
    delete window;
    QDir::setCurrent(m_start);
}

void ImportExportTest::windowFitsASmallScreen()
{
    QTemporaryDir dir;
    QVERIFY(QDir::setCurrent(dir.path()));
    auto *window = new ImportExport;
    // A 1000-pixel screen (less its panels) holds the whole window.
    QVERIFY2(window->minimumSizeHint().height() <= 900,
             qPrintable(QString::number(window->minimumSizeHint().height())));
    QVERIFY2(window->height() <= 1000, qPrintable(QString::number(window->height())));
    QTRY_COMPARE_WITH_TIMEOUT(QvxtSoapClient::inFlight(), 0, 40000);
    delete window;
    QDir::setCurrent(m_start);
}

void ImportExportTest::windowFitsCommonScreens_data()
{
    // The free area of a screen with a 32-pixel panel at its top.
    QTest::addColumn<QRect>("available");
    QTest::newRow("1600x1000") << QRect(0, 32, 1600, 968);
    QTest::newRow("1280x800") << QRect(0, 32, 1280, 768);
}

void ImportExportTest::windowFitsCommonScreens()
{
    QFETCH(QRect, available);
    QTemporaryDir dir;
    QVERIFY(QDir::setCurrent(dir.path()));
    writeFile("diruzava.map", "#info:Standard\n#sep:;\n#mode:key\n#header:1\ncontact_name=Name\n");
    writeFile("data.csv",
              "Name;First name;Company;Phone;Mobile;E-mail;Street;City\nMeier;Ann;Acme;1;2;a@b;S;C\n");
    auto *window = new ImportExport;
    window->fitInto(available);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The file chosen in the open window widens its column list.
    window->importForm()->chooseFile("data.csv");
    // The window and a title bar above it inside the free area.
    const QRect frame = window->geometry().adjusted(0, -30, 0, 0);
    QVERIFY2(
        available.contains(frame),
        qPrintable(
            QString("%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
    // The import button and the whole field list in sight, without scrolling.
    for (QWidget *w : {static_cast<QWidget *>(window->importForm()->startButton()),
                       static_cast<QWidget *>(window->importForm()->assignWidget())}) {
        QTRY_COMPARE(w->visibleRegion().boundingRect(), w->rect());
        QVERIFY(window->rect().contains(QRect(w->mapTo(window, QPoint()), w->size())));
    }
    QTRY_COMPARE_WITH_TIMEOUT(QvxtSoapClient::inFlight(), 0, 40000);
    delete window;
    QDir::setCurrent(m_start);
}

void ImportExportTest::noMapFiles()
{
    QTemporaryDir dir;
    QVERIFY(QDir::setCurrent(dir.path()));
    auto *window = new ImportExport;
    QCOMPARE(entries(window->mapChoice()), QStringList{"text_no_mapping"});
    QCOMPARE(window->lastMessage(), QString("error_read_map"));
    QCOMPARE(currentFieldMap.separator(), QString(";"));
    QTRY_COMPARE_WITH_TIMEOUT(QvxtSoapClient::inFlight(), 0, 40000);
    delete window;
    QDir::setCurrent(m_start);
}

void ImportExportTest::exportLineLayout()
{
    QTemporaryDir dir;
    QVERIFY(QDir::setCurrent(dir.path()));
    writeFile("pos.map", "#info:Pos\n#sep:,\n#mode:pos\ncontact_name=Nachname\nfon_business=Tel\n");
    writeFile("key.map", "#info:Key\n#sep:;\ncontact_name=Nachname\n");
    ExportForm form;
    const auto line = [&form](const QMap<int, QString> &values, int n) {
        QString text;
        QTextStream stream(&text);
        form.writeResultLine(values, n, stream);
        stream.flush();
        return text;
    };
    QVERIFY(currentFieldMap.load("pos.map"));
    // "pos": exactly count() fields; a value at position 1 only.
    QCOMPARE(line({{1, "Meier"}}, 1), QString(",Meier"));
    QCOMPARE(line({}, 0), QString(","));
    QVERIFY(currentFieldMap.load("key.map"));
    QCOMPARE(line({{0, "a;b"}, {1, "6\" pipe"}, {2, "plain"}}, 3), QString("\"a;b\";\"6\"\" pipe\";plain"));
    QCOMPARE(line({}, 0), QString(""));
    // A separator of two characters: values holding either one are quoted
    // and come back whole.
    writeFile("colons.map", "#info:Colons\n#sep:::\ncontact_name=Nachname\n");
    QVERIFY(currentFieldMap.load("colons.map"));
    QCOMPARE(currentFieldMap.separator(), QString("::"));
    const QString written = line({{0, "a:"}, {1, ":b"}}, 2);
    QCOMPARE(written, QString("\"a:\"::\":b\""));
    QCOMPARE(delimited::split(written, "::"), (QStringList{"a:", ":b"}));

    // A double quote as the separator cannot be read back (an empty field
    // looks like a quoted one): the export refuses it and writes nothing.
    for (const QByteArray &sep : {QByteArray("\""), QByteArray(";\"")}) {
        writeFile("quote.map", "#info:Quote\n#sep:" + sep + "\ncontact_name=Nachname\n");
        QVERIFY(currentFieldMap.load("quote.map"));
        QCOMPARE(currentFieldMap.separator(), QString::fromLatin1(sep));
        const QString out = dir.filePath("quote.csv");
        QVERIFY(!form.saveTo(out));
        QVERIFY(!QFile::exists(out));
        QCOMPARE(form.lastMessage(), QStringLiteral("error_separator_quote"));
    }
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("export_message"))
            delete w;
    QDir::setCurrent(m_start);
}

// Escape closes the window as it closes a dialog, also from a field that
// has the focus (the separator's text).
void ImportExportTest::escapeClosesTheWindow()
{
    QTemporaryDir dir;
    QVERIFY(QDir::setCurrent(dir.path()));
    writeFile("diruzava.map", "#info:Standard\n#sep:;\n#header:1\n#mode:key\ncontact_name=Name\n");
    QPointer<ImportExport> window = new ImportExport(nullptr, "impexp");
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    window->separatorBox()->setFocus();
    QTest::keyClick(window->separatorBox(), Qt::Key_Escape);
    QTRY_VERIFY(!window); // closed, and gone with it (deleted on close)
    // The field catalogue's call outlives the window; it ends on its own.
    QTRY_COMPARE_WITH_TIMEOUT(QvxtSoapClient::inFlight(), 0, 40000);
    QVERIFY(QDir::setCurrent(m_start));
}

QTEST_MAIN(ImportExportTest)
#include "importexport_test.moc"

// The main window's actions toward the server, offscreen: the web
// applications through a stand-in browser.sh, the pushed lines from a
// stand-in "cti" service (who may make the client dial, the delayed and
// collected reloads), the contact picture sent to a stand-in /soap, and the
// update questions.
#include "client/contacts/contactobject.h"
#include "client/core/cfgmanager.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtaction.h"
#include "client/core/qvxtbrowser.h"
#include "client/core/qvxtobjectcache.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"
#include "client/core/tests/heldport.h"
#include "client/core/tests/soap_standin.h"
#include "client/core/updatecheck.h"
#include "client/jxclient/clientwidget.h"
#include "client/telephony/callmanager.h"
#include "client/telephony/connectiontab.h"
#include "client/telephony/telephonyobjects.h"
#include "client/telephony/tests/callfixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using callfixture::CtiStandin;

namespace
{

// Counts the reloads by the lines their objects log.
QStringList g_log;
// The handler that was active before; recordMessage() hands each line on to it, so the test's
// normal output is kept.
QtMessageHandler g_previous = nullptr;
void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // changedLinesCollectOneReloadEach() counts whole entries of this list, so a reworded log line
    // in the cache or the configuration manager changes its result.
    g_log << text;
    if (g_previous)
        g_previous(type, context, text);
}

// Answers every message box that opens with the button of the given text
// (or closes it) and keeps the box texts.
class BoxAnswerer : public QObject
{
  public:
    explicit BoxAnswerer(const QString &button = QString()) : m_button(button)
    {
        // Polling works although a modal box blocks the code that opened it: the box runs an event
        // loop of its own, in which this timer still fires.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            texts << box->text();
            for (QAbstractButton *b : box->buttons())
                if (!m_button.isEmpty() && b->text() == m_button) {
                    b->click();
                    return;
                }
            // No button matched, or none was asked for: the box is closed with result 0 so that
            // the test does not hang in it.
            box->done(0);
        });
        m_timer.start(20);
    }
    // One entry for each box met, added before it is answered, so the size also shows that no box
    // came up.
    QStringList texts;

  private:
    QString m_button;
    QTimer m_timer;
};

} // namespace

class ActionsTest : public QObject
{
    Q_OBJECT
  private slots:
    // Runs once before the tests, while init() and cleanup() run around every test and every data
    // row.
    void initTestCase();
    void init();
    void cleanup();
    void webApplications_data();
    void webApplications();
    void appActionsFollowTheServer();
    void importExportWindowIsOne();
    void pushedDial_data();
    void pushedDial();
    void clickToDialKeepsLockedNumbers();
    void changedLinesCollectOneReloadEach();
    void ownChangeIsIgnored();
    void imageIsScaled_data();
    void imageIsScaled();
    void imageUpload();
    void updateQuestions();

  private:
    QStringList browserArguments(const std::function<void()> &request);

    // Home directory and working directory of the run, deleted together with the test object.
    QTemporaryDir m_dir;
    QString m_oldDir;
    std::unique_ptr<QvxtSettingsManager> m_settings;
    std::unique_ptr<ConnectionManager> m_connections;
    std::unique_ptr<CallManager> m_calls;
    std::unique_ptr<QvxtBrowser> m_browser;
};

void ActionsTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Set before init() creates the first settings manager, so that whatever looks up HOME from
    // then on finds the temporary directory.
    qputenv("HOME", m_dir.path().toUtf8());
    m_oldDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
    QFile script(QStringLiteral("browser.sh"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Writes each argument with a NUL behind it, which keeps spaces and line breaks apart from
    // separators. The output goes to args.tmp first and is then renamed: browserArguments() reads
    // args.out as soon as it exists, so it must never appear half written.
    script.write("#!/bin/sh\nprintf '%s\\0' \"$@\" > args.tmp && mv args.tmp args.out\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Installed once for the whole run; init() empties the list instead of installing the handler
    // again.
    g_previous = qInstallMessageHandler(recordMessage);
}

void ActionsTest::init()
{
    // Each object is put into its global before the next one is built, so a later constructor can
    // already find the earlier ones.
    m_settings.reset(createSettingsManager());
    GlobalObjects::settingsManager = m_settings.get();
    m_settings->writeEntry("server", "host", "h");
    m_settings->writeEntry("server", "user", "u");
    // Host h and port 5080 appear again in the addresses that webApplications_data() expects;
    // change them together.
    m_settings->writeNumEntry("server", "http_port", 5080);
    m_connections = std::make_unique<ConnectionManager>();
    TelephonyObjects::connectionManager = m_connections.get();
    m_calls = std::make_unique<CallManager>();
    TelephonyObjects::callManager = m_calls.get();
    m_browser = std::make_unique<QvxtBrowser>(nullptr, "DE-Vezer", QPixmap());
    GlobalObjects::browser = m_browser.get();
    // Emptied last, so that lines logged while the managers were built do not count in the test.
    g_log.clear();
}

void ActionsTest::cleanup()
{
    // The globals are cleared before any object goes, so a destructor that looks one up finds null
    // and not a deleted object. The objects then go in the reverse order of init().
    GlobalObjects::browser = nullptr;
    TelephonyObjects::callManager = nullptr;
    TelephonyObjects::connectionManager = nullptr;
    GlobalObjects::settingsManager = nullptr;
    m_browser.reset();
    m_calls.reset();
    m_connections.reset();
    m_settings.reset();
}

// Deletes the previous output, runs the request and waits up to ten seconds for the script's new
// file. If none comes, the marker text is returned, so the caller's comparison fails with a
// readable reason.
QStringList ActionsTest::browserArguments(const std::function<void()> &request)
{
    QFile::remove(QStringLiteral("args.out"));
    request();
    QFile out(QStringLiteral("args.out"));
    if (!QTest::qWaitFor([&] { return out.exists(); }, 10000) || !out.open(QIODevice::ReadOnly))
        return {QStringLiteral("<script not run>")};
    QByteArray bytes = out.readAll();
    // The script ends the last argument with a NUL too. Without the chop, two arguments would be
    // split into three, the last one empty.
    bytes.chop(1);
    QStringList args;
    for (const QByteArray &arg : bytes.split('\0'))
        args << QString::fromUtf8(arg);
    return args;
}

void ActionsTest::webApplications_data()
{
    // which is the index into the action table of webApplications(), kind the browser type set
    // before the call, and expected the complete argument list that the script must receive.
    QTest::addColumn<int>("which");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("expected");
    // Without a session the id is empty and the application asks for a login.
    QTest::newRow("set") << 0 << 0 << QStringList{"http://h:5080/jxset?JXSID=", "k"};
    QTest::newRow("bill") << 1 << 0 << QStringList{"http://h:5080/bill?JXSID=", "k"};
    // Same address as the row above; browser type 1 changes only the second argument, from k to m.
    QTest::newRow("bill, browser 1") << 1 << 1 << QStringList{"http://h:5080/bill?JXSID=", "m"};
    QTest::newRow("contact") << 2 << 2 << QStringList{"http://h:5080/contact?JXSID=", "k"};
    QTest::newRow("menu") << 3 << 0 << QStringList{"http://h:5080/menu?JXSID=", "k"};
    QTest::newRow("settings") << 4 << 0 << QStringList{"http://h:5080/settings?JXSID=", "k"};
    QTest::newRow("one contact") << 5 << 0 << QStringList{"http://h:5080/contact?JXSID=&contactid=17", "k"};
    // Put in raw, the & of the id 1&2#x would begin a new parameter and the # would cut off the
    // rest. Encoded they become %26 and %23, and the id stays one value.
    QTest::newRow("hostile id") << 6 << 0
                                << QStringList{"http://h:5080/contact?JXSID=&contactid=1%262%23x", "k"};
}

void ActionsTest::webApplications()
{
    QFETCH(int, which);
    QFETCH(int, kind);
    QFETCH(QStringList, expected);
    ClientWidget w;
    m_browser->setBrowserType(kind);
    ContactObject contact(false);
    contact.id = which == 5 ? QStringLiteral("17") : QStringLiteral("1&2#x");
    // Indexed by which. The last two entries are the same call; rows 5 and 6 differ only in the id
    // given to the contact above.
    const std::function<void()> actions[] = {[&] { w.appSet(); },
                                             [&] { w.appBill(); },
                                             [&] { w.appContact(); },
                                             [&] { w.appMenu(); },
                                             [&] { w.appSettings(); },
                                             [&] { w.editContact(contact); },
                                             [&] { w.editContact(contact); }};
    QCOMPARE(browserArguments(actions[which]), expected);
}

void ActionsTest::appActionsFollowTheServer()
{
    ClientWidget w;
    w.show();
    // Hidden and disabled until the session is ready.
    const QList<QvxtAction *> actions = w.applicationActions();
    for (int i = 0; i < 4; ++i) {
        QVERIFY(!actions[i]->isEnabled());
        // isHidden() tells whether the button itself was hidden, independent of whether its
        // parents are on screen.
        QVERIFY(actions[i]->pushButton()->isHidden());
        QVERIFY(actions[i]->toolButton()->isHidden());
    }
    // The fifth action is enabled before any login, unlike the four that follow the server.
    QVERIFY(actions[4]->isEnabled());
    // The server offers only "set"; the user is no administrator.
    CtiStandin cti;
    // The login alone is not relied on for the change: enableAppActions() is called directly, so
    // the checks below need no waiting.
    QVERIFY(cti.login(m_connections.get()));
    w.enableAppActions();
    const bool expected[] = {true, false, false, false};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(actions[i]->isEnabled(), expected[i]);
        QCOMPARE(actions[i]->pushButton()->isHidden(), !expected[i]);
        QCOMPARE(actions[i]->toolButton()->isHidden(), !expected[i]);
    }
}

void ActionsTest::importExportWindowIsOne()
{
    BoxAnswerer noMaps; // the window complains about its missing field maps
    ClientWidget w;
    w.appImportExport();
    // A QPointer becomes null when its object is deleted, which is how the test notices that the
    // closed window is gone.
    QPointer<ImportExport> first = w.importExportWindow();
    QVERIFY(first && first->isVisible());
    w.appImportExport();
    QCOMPARE(w.importExportWindow(), first.data());
    first->close(); // deletes itself
    // Waited for, since the deletion may come only on a later pass of the event loop. After it the
    // window must no longer hand out the old pointer, and the next request has to build a new one.
    QTRY_VERIFY(!first);
    QVERIFY(!w.importExportWindow());
    w.appImportExport();
    QVERIFY(w.importExportWindow());
    w.importExportWindow()->close();
    // Leaves time for the last window's deletion while the main window and the box answerer still
    // exist.
    QTest::qWait(200);
}

void ActionsTest::pushedDial_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("params");
    QTest::addColumn<int>("comms"); // of the dialled contact; -1 nothing dialled
    // 0 expects the signal newActivityCo, -2 the signal stapleState; in rows with comms -1 it is
    // not looked at.
    QTest::addColumn<int>("index"); // the index dialled
    QString forty;
    // Builds num1="0301201" rings1="1" up to num40="0301240" rings40="0". The last two digits of a
    // number give its place in the line, and the rings repeat as 1, 2, 3, 4, 0.
    for (int i = 1; i <= 40; ++i)
        forty +=
            QStringLiteral(" num%1=\"03012%2\" rings%1=\"%3\"").arg(i).arg(i, 2, 10, QChar('0')).arg(i % 5);
    QTest::newRow("server, one number") << "#127.0.0.1"
                                        << " num=\"1\" num1=\"0301234\"" << 1 << 0;
    QTest::newRow("click-to-dial") << "@"
                                   << " num=\"1\" num1=\"0301234\"" << 1 << 0;
    QTest::newRow("own user") << "@u"
                              << " num=\"2\" num1=\"0301234\" num2=\"0305678\"" << 2 << -2;
    QTest::newRow("forty read as 32") << "#127.0.0.1"
                                      << " num=\"40\"" + forty << 32 << -2;
    // The count decides, not the numbers present: with num 0, missing or unreadable, num1 is
    // ignored and nothing is dialled.
    QTest::newRow("zero") << "#127.0.0.1"
                          << " num=\"0\" num1=\"0301234\"" << -1 << 0;
    QTest::newRow("no count") << "#127.0.0.1"
                              << " num1=\"0301234\"" << -1 << 0;
    QTest::newRow("not a number") << "#127.0.0.1"
                                  << " num=\"x\" num1=\"0301234\"" << -1 << 0;
    QTest::newRow("another user") << "@other"
                                  << " num=\"1\" num1=\"0301234\"" << -1 << 0;
    // The sender's name begins with the own user's name u, so a comparison by prefix alone would
    // let this line dial.
    QTest::newRow("a user named like the own one") << "@uu"
                                                   << " num=\"1\" num1=\"0301234\"" << -1 << 0;
}

void ActionsTest::pushedDial()
{
    QFETCH(QString, from);
    QFETCH(QString, params);
    QFETCH(int, comms);
    QFETCH(int, index);
    ClientWidget w;
    CtiStandin cti;
    QTcpSocket *peer = cti.login(m_connections.get());
    QVERIFY(peer);
    // Starts on the first tab, so that a switch to the connection tab, or its absence, can be seen
    // at the end.
    w.tabWidget()->setCurrentIndex(0);
    // The spies must exist before the line is written, or a signal could pass unseen.
    QSignalSpy dialled(m_connections.get(), &ConnectionManager::newActivityCo);
    QSignalSpy stapled(m_connections.get(), &ConnectionManager::stapleState);
    QSignalSpy dispatched(m_connections.get(), &ConnectionManager::dispatch);
    peer->write(("||" + from + "|@u|dial id=\"7\" name=\"N\" firstname=\"F\"" + params + " \n").toUtf8());
    // Waiting for dispatch makes the rows that expect no dial meaningful: they are checked after
    // the line has arrived, not before.
    QVERIFY(dispatched.wait(3000));
    const QStringList sent = cti.sent();
    // A refused line must leave no trace: neither signal, no command to the service and no change
    // of tab.
    if (comms < 0) {
        QCOMPARE(dialled.count() + stapled.count(), 0);
        QVERIFY2(sent.isEmpty(), qPrintable(sent.join('|')));
        QCOMPARE(w.tabWidget()->currentIndex(), 0);
        return;
    }
    // One number is dialled directly, several by staple dialling.
    QSignalSpy &spy = index == -2 ? stapled : dialled;
    // Exactly one of the two signals may come, and once; the next check makes sure that the other
    // kind of dialling was not started as well.
    QCOMPARE(spy.count(), 1);
    QCOMPARE((index == -2 ? dialled : stapled).count(), 0);
    const auto contact = spy[0][0].value<ContactObject>();
    QCOMPARE(contact.comms().size(), comms);
    QCOMPARE(contact.id, QString("7"));
    QCOMPARE(contact.name, QString("N"));
    QCOMPARE(contact.source, QString("devezer"));
    // num1 has the highest staple position, the last number 1.
    QMap<QString, int> positions;
    QMap<QString, int> rings;
    for (const Communication &c : contact.comms()) {
        positions[c.number] = c.powerdial;
        rings[c.number] = c.rings;
    }
    // Positions count down from the number of entries: of two numbers num1 has 2 and num2 has 1,
    // of 32 numbers 0301201 has 32 and 0301232 has 1.
    QCOMPARE(positions.value(comms == 32 ? "0301201" : "0301234"), comms);
    if (comms == 32) {
        QCOMPARE(positions.value("0301232"), 1);
        // pushedDial_data() gave number 32 the value 32 % 5 = 2, so this shows that rings stay
        // with their own number.
        QCOMPARE(rings.value("0301232"), 32 % 5);
        QVERIFY(!positions.contains("0301233")); // beyond 32
    }
    // Only several numbers may switch the manager to staple dialling; after a single one the mode
    // has to be None.
    QCOMPARE(m_connections->dialMode(),
             index == -2 ? ConnectionManager::DialMode::StapleDialling : ConnectionManager::DialMode::None);
    QVERIFY2(!sent.isEmpty(), "no dial command");
    QCOMPARE(w.tabWidget()->currentWidget(), static_cast<QWidget *>(w.connectionTab()));
}

// The web port's click-to-dial ("/contact?call=") reaches the client as the
// server's dial line: a locked number is refused like any other dial.
void ActionsTest::clickToDialKeepsLockedNumbers()
{
    // The prefix is a global that outlives this test, so the old value is kept and put back after
    // the last row.
    const QString oldPrefix = lineAccessPrefix;
    lineAccessPrefix = QStringLiteral("0");
    m_settings->writeEntry("system", "locked_numbers", "0190123|0900555");
    // The manager was built in init(), before this list was written, so it is told that the
    // section has changed.
    m_connections->settings_changed({QStringLiteral("system")});
    const struct {
        const char *number;
        bool locked;
    } rows[] = {{"0190123", true}, {"0900555", true}, {"0301234", false}};
    for (const auto &row : rows) {
        BoxAnswerer answer; // the connection tab's warning about a locked number
        // Created after the answerer and therefore destroyed before it, so a box that opens while
        // the window lives still finds its answer.
        ClientWidget w;
        CtiStandin cti;
        QTcpSocket *peer = cti.login(m_connections.get());
        QVERIFY(peer);
        QSignalSpy locked(m_connections.get(), &ConnectionManager::number_locked);
        QSignalSpy dispatched(m_connections.get(), &ConnectionManager::dispatch);
        // The sender is a bare @, the same as in the "click-to-dial" row of pushedDial_data().
        peer->write(QStringLiteral("||@|127.0.0.1|dial num=\"1\" num1=\"%1\"\n").arg(row.number).toUtf8());
        QVERIFY(dispatched.wait(3000));
        // A command could still be on its way to the service; without the pause the check for a
        // locked number might pass too early.
        QTest::qWait(100);
        const QStringList sent = cti.sent();
        if (row.locked) {
            QCOMPARE(locked.count(), 1);
            // The signal reports the number as it was pushed, without the line access prefix 0 set
            // above.
            QCOMPARE(locked[0][0].toString(), QString::fromLatin1(row.number));
            QVERIFY2(sent.isEmpty(), qPrintable(sent.join('|')));
            QTRY_COMPARE(answer.texts.size(), 1);
        } else {
            QCOMPARE(locked.count(), 0);
            QVERIFY2(!sent.isEmpty(), "no dial command");
        }
        // Called by name through the meta-object, which reaches the slot whatever its access, so
        // that no lock timer runs on into the next row.
        QVERIFY(QMetaObject::invokeMethod(m_connections.get(), "stop_lock_timer"));
    }
    lineAccessPrefix = oldPrefix;
}

void ActionsTest::changedLinesCollectOneReloadEach()
{
    // Cache and configuration manager are locals that the globals point to during this test only.
    // The inner block ends the window's life before the globals are cleared and the locals go.
    QvxtObjectCache cache;
    GlobalObjects::objectCache = &cache;
    CfgManager cfg;
    GlobalObjects::cfgManager = &cfg;
    // The configuration read goes nowhere: a port held, never listening.
    HeldPort closed;
    QVERIFY(closed.ok());
    m_settings->writeEntry("server", "host", "127.0.0.1");
    m_settings->writeNumEntry("server", "port", closed.port());
    {
        ClientWidget w;
        // The token differs from the client's own, so the line counts as somebody else's change;
        // ownChangeIsIgnored() covers the other case.
        auto line = [&](const char *key) {
            ParamstrParser p;
            p.parse(QStringLiteral("changed token=\"other\" key=\"%1\"").arg(key));
            w.dispatch(p, "@x", "@u");
        };
        // config comes twice and one key is unknown: the pending list keeps all five as they came,
        // and merging happens only when the timer's handler runs.
        for (const char *key : {"config", "ext_images", "config", "con_images", "unknown"}) {
            line(key);
            QVERIFY(w.dispatchTimer()->isActive());
            // The delay is a whole number of seconds from 10 to 29. The test checks the range and
            // the step, as no single value is promised.
            QVERIFY2(w.dispatchTimer()->interval() >= 10000 && w.dispatchTimer()->interval() <= 29000,
                     qPrintable(QString::number(w.dispatchTimer()->interval())));
            QCOMPARE(w.dispatchTimer()->interval() % 1000, 0);
        }
        QCOMPARE(w.pendingChangeKeys(),
                 (QStringList{"config", "ext_images", "config", "con_images", "unknown"}));
        g_log.clear();
        // The handler is called by hand instead of waiting ten seconds or more; the timer is
        // stopped so that it cannot run a second time.
        w.dispatchTimer()->stop();
        w.dispatchDelayTimeout();
        // Five collected keys lead to two cache clearings and one configuration read, so the
        // repeated config costs nothing extra.
        QCOMPARE(g_log.count("QvxtObjectCache: clearCache"), 2);
        QCOMPARE(g_log.count("cfg_manger: updateCfg"), 1);
        QVERIFY(w.pendingChangeKeys().isEmpty());
        // Nothing collected: nothing reloaded.
        g_log.clear();
        w.dispatchDelayTimeout();
        QCOMPARE(g_log.count("QvxtObjectCache: clearCache"), 0);
        QCOMPARE(g_log.count("cfg_manger: updateCfg"), 0);
    }
    GlobalObjects::cfgManager = nullptr;
    GlobalObjects::objectCache = nullptr;
}

void ActionsTest::ownChangeIsIgnored()
{
    ClientWidget w;
    ParamstrParser own;
    // This line carries the client's own token and its own user as sender, as an echo of a change
    // made here. It must neither start the timer nor be collected.
    own.parse(QStringLiteral("changed token=\"%1\" key=\"setting\"").arg(GlobalObjects::clientToken()));
    w.dispatch(own, "@u", "@u");
    QVERIFY(!w.dispatchTimer()->isActive());
    QVERIFY(w.pendingChangeKeys().isEmpty());
    // A foreign change without a token (the server's) counts.
    ParamstrParser server;
    server.parse(QStringLiteral("changed key=\"setting\""));
    w.dispatch(server, "@", "@u");
    QVERIFY(w.dispatchTimer()->isActive());
    QCOMPARE(w.pendingChangeKeys(), QStringList{"setting"});
}

void ActionsTest::imageIsScaled_data()
{
    // The longer side becomes 50 and the ratio is kept: 200 x 100 is divided by 4 and gives 50 x
    // 25, while 30 x 30 grows to 50 x 50.
    QTest::addColumn<QSize>("given");
    QTest::addColumn<QSize>("stored");
    QTest::newRow("wide") << QSize(200, 100) << QSize(50, 25);
    QTest::newRow("tall") << QSize(100, 200) << QSize(25, 50);
    QTest::newRow("small is scaled up") << QSize(30, 30) << QSize(50, 50);
}

void ActionsTest::imageIsScaled()
{
    QFETCH(QSize, given);
    QFETCH(QSize, stored);
    QImage image(given, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QByteArray png = ClientWidget::contactImagePng(image);
    // Looks at the signature with which every PNG file starts, so the format is checked apart from
    // the decoding below.
    QVERIFY(png.startsWith("\x89PNG"));
    QImage back;
    QVERIFY(back.loadFromData(png, "PNG"));
    QCOMPARE(back.size(), stored);
}

void ActionsTest::imageUpload()
{
    SoapStandin soap;
    // Every request gets the same empty result; the test judges what was sent, not what the client
    // makes of the reply.
    soap.setHandler([](QTcpSocket *socket, const StandinRequest &) {
        XMLRPC_VALUE v = XMLRPC_CreateVector("response", xmlrpc_vector_struct);
        socket->write(SoapStandin::httpReply(SoapStandin::soapResponse("contactSetImageResponse", v)));
    });
    // Replaces the host and port from init() before the window is created, so the upload goes to
    // the local service.
    m_settings->writeEntry("server", "host", "127.0.0.1");
    m_settings->writeNumEntry("server", "http_port", soap.port());
    ClientWidget w;
    // Cancelled: nothing sent, nothing changed.
    w.setImageFileChooser([] { return QString(); });
    w.assignImageToContact("42");
    // There is no event to wait for when nothing should happen, so a short pause gives an unwanted
    // request time to arrive.
    QTest::qWait(100);
    QVERIFY(soap.requests.isEmpty());
    QVERIFY(!w.immediateDispatch());

    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::blue);
    const QString file = m_dir.filePath("face.png");
    QVERIFY(image.save(file));
    w.setImageFileChooser([file] { return file; });
    w.assignImageToContact("42");
    // Checked before the request is awaited: the flag has to be set by the time the call returns.
    QVERIFY(w.immediateDispatch());
    QTRY_COMPARE_WITH_TIMEOUT(soap.requests.size(), 1, 10000);
    const QByteArray body = soap.requests[0].body;
    QVERIFY(body.contains("contactSetImage"));
    QVERIFY(body.contains(">png<"));
    QVERIFY(body.contains(">42<"));
    // The opening tag may carry attributes, so the content is taken from behind the first > after
    // "<image" and not from a fixed distance.
    const qsizetype open = body.indexOf('>', body.indexOf("<image")) + 1;
    QByteArray base64 = body.mid(open, body.indexOf("</image>") - open);
    // Line breaks and blanks inside the encoded text are no part of the picture and are removed
    // before decoding.
    base64.replace("\n", "").replace("\r", "").replace(" ", "");
    QImage stored;
    QVERIFY(stored.loadFromData(QByteArray::fromBase64(base64), "PNG"));
    // The file holds 200 x 100 pixels, so 50 x 25 shows that the picture is scaled before it is
    // sent.
    QCOMPARE(stored.size(), QSize(50, 25));

    // The next foreign change is acted on at once, the one after that later.
    ParamstrParser changed;
    changed.parse(QStringLiteral("changed key=\"con_images\""));
    w.dispatch(changed, "@", "@u");
    QCOMPARE(w.dispatchTimer()->interval(), 1);
    // One line uses the flag up; if it stayed set, every later change would be acted on after 1 ms
    // instead of being collected.
    QVERIFY(!w.immediateDispatch());
    w.dispatch(changed, "@", "@u");
    QVERIFY(w.dispatchTimer()->interval() >= 10000);
}

void ActionsTest::updateQuestions()
{
    SoapStandin soap;
    // Each check receives the same offer of version 3.4.0. What differs between the blocks below
    // is the ignored version in the settings, the way the check is started and the button pressed.
    soap.setHandler([](QTcpSocket *socket, const StandinRequest &) {
        XMLRPC_VALUE v = XMLRPC_CreateVector("result", xmlrpc_vector_struct);
        XMLRPC_VectorAppendString(v, "url", "http://127.0.0.1:1/updates/p-3.4.0.tgz", 0);
        XMLRPC_VectorAppendString(v, "info", "New", 0);
        XMLRPC_VectorAppendString(v, "version", "3.4.0", 0);
        XMLRPC_VectorAppendInt(v, "mode", 0);
        XMLRPC_VectorAppendInt(v, "update_code", 4);
        socket->write(SoapStandin::httpReply(SoapStandin::soapResponse("devezerUpdateCheckResponse", v)));
    });
    m_settings->writeEntry("server", "host", "127.0.0.1");
    m_settings->writeNumEntry("server", "http_port", soap.port());
    UpdateCheck check;
    GlobalObjects::updateCheck = &check;
    {
        ClientWidget w;
        // Queued, so a modal box opens from the event loop and not in the middle of the check's
        // own signal.
        connect(&check, &UpdateCheck::updateState, &w, &ClientWidget::updateState, Qt::QueuedConnection);
        // Nothing found without a request: no box; after one, one box.
        {
            BoxAnswerer answerer;
            w.updateState(UpdateCheck::Idle);
            QTest::qWait(100);
            QVERIFY2(answerer.texts.isEmpty(), qPrintable(answerer.texts.join('|')));
        }
        // The offered version is ignored: the next automatic check is
        // silent, a requested one offers it again.
        {
            BoxAnswerer answerer("ignore_version");
            // Created before the first check and kept over both, so the count of 2 below means one
            // report for each check.
            QSignalSpy states(&check, &UpdateCheck::updateState);
            check.performCheck();
            QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, 10000);
            QCOMPARE(answerer.texts[0], QString("install_update"));
            QCOMPARE(m_settings->readEntry("update", "ignore_version"), QString("3.4.0"));
            check.performCheck();
            // Waits for the second check's report; an unchanged box count proves something only
            // after that.
            QVERIFY(states.wait(10000));
            QTRY_COMPARE(states.count(), 2);
            QCOMPARE(check.state(), UpdateCheck::Idle);
            QTest::qWait(100); // the queued report reaches the window
            QCOMPARE(answerer.texts.size(), 1);
        }
        {
            // Requested: the ignored version is cleared and offered; "not now"
            // keeps it offered.
            BoxAnswerer answerer("not_install");
            w.checkForUpdates();
            QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, 10000);
            QCOMPARE(m_settings->readEntry("update", "ignore_version"), QString());
            QCOMPARE(check.state(), UpdateCheck::Available);
            // Declining must not open the progress window, which belongs to an accepted
            // installation.
            QVERIFY(!w.updateDialog());
        }
        {
            // Install: the progress window shows the failed download
            // (nothing listens at port 1).
            BoxAnswerer answerer("install");
            w.checkForUpdates();
            QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(w.updateDialog() && w.updateDialog()->isVisible(), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(check.state(), UpdateCheck::Failed, 10000);
            // isVisibleTo() asks whether the button is shown within its dialog, so the failed
            // download has to leave the user a button to close it.
            QVERIFY(w.updateDialog()->okButton()->isVisibleTo(w.updateDialog()));
        }
    }
    // Cleared after the block has destroyed the window and before check itself goes out of scope.
    GlobalObjects::updateCheck = nullptr;
}

// Creates the QApplication that the widgets need and runs the test slots in the order of their
// declaration.
QTEST_MAIN(ActionsTest)
#include "actions_test.moc"

#include "client/jxclient/clientwidget.h"

#include "client/contacts/contactobject.h"
#include "client/contacts/contactwizard.h"
#include "client/contacts/importexport.h"
#include "client/contacts/lookuptab.h"
#include "client/contacts/mfvwindow.h"
#include "client/contacts/mybookmarks.h"
#include "client/contacts/notifywindow.h"
#include "client/contacts/qvxttransparentwindow.h"
#include "client/core/cfgmanager.h"
#include "client/core/globalobjects.h"
#include "client/core/info_contact.h"
#include "client/core/jxsock_listener.h"
#include "client/core/jxsock_proc.h"
#include "client/core/jxsock_session.h"
#include "client/core/paramstrparser.h"
#include "client/core/qvxtaction.h"
#include "client/core/qvxtbrowser.h"
#include "client/core/qvxtidle.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsettingsstorageserver.h"
#include "client/core/qvxtsoapclient.h"
#include "client/core/trayicon.h"
#include "client/status/reminderlisttab.h"
#include "client/status/remindermanager.h"
#include "client/telephony/calllisttab.h"
#include "client/telephony/callmanager.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/connectiontab.h"
#include "client/telephony/dialinfofield.h"

#include <QActionGroup>
#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QDebug>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QRandomGenerator>
#include <QShortcut>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

QString brandedText(const QString &text)
{
    return text;
}

namespace
{

QvxtSettingsManager *settings()
{
    return GlobalObjects::settingsManager;
}

int numSetting(const char *group, const char *key, int def)
{
    return settings() ? settings()->readNumEntry(QString::fromLatin1(group), QString::fromLatin1(key), def)
                      : def;
}

QWidget *vbox(QWidget *parent, int margin = 0)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(margin, margin, margin, margin);
    if (parent && parent->layout())
        parent->layout()->addWidget(box);
    return box;
}

} // namespace

ClientWidget::ClientWidget(QWidget *parent, const char *name) : QMainWindow(parent, Qt::Window)
{
    if (name)
        setObjectName(QString::fromLatin1(name));

    // Idle detection hides the window; a call in progress holds it.
    m_idle = new QvxtIdle(this);
    connect(m_idle, &QvxtIdle::timeout, this, &ClientWidget::hide);
    ConnectionManager *cm = GlobalObjects::connectionManager;
    if (cm)
        connect(cm, &ConnectionManager::activity, m_idle, &QvxtIdle::suspend);

    setContextMenuPolicy(Qt::NoContextMenu);
    setWindowTitle(brandedText(QStringLiteral("ZO-Zivav Eridod")));
    setWindowIcon(QIcon(GlobalObjects::pixmap(QStringLiteral("app_monitor_icon.png"))));

    auto *hideCheck = new QTimer(this);
    connect(hideCheck, &QTimer::timeout, this, &ClientWidget::checkHide);
    hideCheck->start(2000);
    m_dispatchTimer = new QTimer(this);
    m_dispatchTimer->setSingleShot(true);
    connect(m_dispatchTimer, &QTimer::timeout, this, &ClientWidget::dispatchDelayTimeout);

    m_toolBar = new QToolBar(tr("toolbar"), this);
    m_toolBar->setMovable(false);
    m_toolBar->setMinimumHeight(25);
    addToolBar(Qt::TopToolBarArea, m_toolBar);

    setStatusBar(new QStatusBar(this));

    auto *central = new QWidget(this);
    auto *centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(central);
    m_tabsBox = vbox(central);
    m_tabsBox->hide();
    m_applicationBox = vbox(central, 5);
    m_applicationBox->hide();
    m_statusBox = vbox(central);
    m_statusBox->hide();

    // The docks exist from the start; hook: the extension monitor
    // (StatusMonitor) becomes its widget.
    m_monitorDock = new QDockWidget(tr("cap_status"), this);
    m_monitorDock->setObjectName(QStringLiteral("monitorDock"));
    addDockWidget(Qt::BottomDockWidgetArea, m_monitorDock);
    m_monitorDock->hide();
    m_bookmarksDock = new QDockWidget(tr("bookmarks"), this);
    m_bookmarksDock->setObjectName(QStringLiteral("bookmarksDock"));
    m_bookmarksDock->setFixedWidth(150);
    addDockWidget(Qt::LeftDockWidgetArea, m_bookmarksDock);
    m_bookmarksDock->hide();
    m_bookmarks = new MyBookmarks(m_bookmarksDock, "bookmarks");
    m_bookmarksDock->setWidget(m_bookmarks);
    connect(m_bookmarks, &MyBookmarks::dial, this, &ClientWidget::dial);
    if (settings())
        connect(settings(), qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged),
                m_bookmarks, &MyBookmarks::settingsChanged);

    QMenu *fileMenu = menuBar()->addMenu(tr("menu_file"));
    QMenu *appMenu = menuBar()->addMenu(tr("menu_app"));
    QMenu *viewMenu = menuBar()->addMenu(tr("menu_view"));
    QMenu *helpMenu = menuBar()->addMenu(tr("menu_help"));

    // View menu: each action's state is set after its connection, so a
    // setting that switches it on is written back through toggled(true).
    struct ViewRow {
        const char *text;
        const char *key;
        int def;
        QDockWidget *dock;
        int kind; // 0 view, 1 float, 2 fix
    };
    const ViewRow rows[] = {
        {"menu_view_bookmarks", "view_bookmarks", 1, m_bookmarksDock, 0},
        {"menu_view_bookmarks_float", "view_bookmarks_float", 1, m_bookmarksDock, 1},
        {"menu_view_bookmarks_fix", "view_bookmarks_fix", 0, m_bookmarksDock, 2},
        {"menu_view_monitor", "view_monitor", 1, m_monitorDock, 0},
        {"menu_view_monitor_float", "view_monitor_float", 1, m_monitorDock, 1},
        {"menu_view_monitor_fix", "view_monitor_fix", 0, m_monitorDock, 2},
    };
    for (const ViewRow &row : rows) {
        if (row.kind == 0 && row.dock == m_monitorDock)
            viewMenu->addSeparator();
        auto *action = new QAction(tr(row.text), this);
        action->setCheckable(true);
        const QString key = QString::fromLatin1(row.key);
        QDockWidget *dock = row.dock;
        const int kind = row.kind;
        connect(action, &QAction::toggled, this, [key, dock, kind](bool on) {
            if (settings())
                settings()->writeEntry(QStringLiteral("window"), key,
                                       on ? QStringLiteral("1") : QStringLiteral("0"));
            if (kind == 2)
                dock->setFeatures(on ? QDockWidget::NoDockWidgetFeatures
                                     : QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                                           QDockWidget::DockWidgetFloatable);
        });
        action->setChecked(numSetting("window", row.key, row.def) != 0);
        if (row.kind == 1) {
            action->setEnabled(dock->isFloating());
            connect(dock, &QDockWidget::topLevelChanged, action, &QAction::setEnabled);
            (dock == m_monitorDock ? m_monitorFloatAction : m_bookmarksFloatAction) = action;
        }
        viewMenu->addAction(action);
    }

    fileMenu->addSeparator();
    QAction *prefs = fileMenu->addAction(tr("menu_preferences"), this, &ClientWidget::preferences);
    prefs->setToolTip(tr("tip_preferences"));
    prefs->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    fileMenu->addSeparator();
    QAction *quit = fileMenu->addAction(tr("menu_quit"), this, &ClientWidget::quitClient);
    quit->setToolTip(tr("tip_quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    struct AppRow {
        QString text;
        QString tip;
        const char *icon;
        void (ClientWidget::*slot)();
    };
    const AppRow apps[] = {
        {brandedText(QStringLiteral("DE-Vezer Set")), tr("tip_app_set"), "app_set_off.png",
         &ClientWidget::appSet},
        {brandedText(QStringLiteral("DE-Vezer Bill")), tr("tip_app_bill"), "app_bill_off.png",
         &ClientWidget::appBill},
        {brandedText(QStringLiteral("DE-Vezer Contact")), tr("tip_app_contact"), "app_phone_off.png",
         &ClientWidget::appContact},
        {tr("devezer_settings"), tr("tip_app_settings"), "app_settings_off.png", &ClientWidget::appSettings},
        {tr("menu_app_import_export"), tr("tip_app_import_export"), nullptr, &ClientWidget::appImportExport},
    };
    for (const AppRow &row : apps) {
        const QIcon icon = row.icon ? QIcon(GlobalObjects::pixmap(QString::fromLatin1(row.icon))) : QIcon();
        auto *action = new QvxtAction(this, row.tip, icon, row.text);
        connect(action, &QvxtAction::activated, this, row.slot);
        if (row.icon) {
            // Hidden and disabled until the session says which apps exist.
            action->setHideMode(true);
            m_appToolItems.append(m_toolBar->addWidget(action->createMainToolButton(m_toolBar, true, true)));
            action->addToMenu(appMenu);
            action->setEnabled(false);
        } else {
            appMenu->addSeparator();
            action->addToMenu(appMenu);
        }
        m_appActions.append(action);
    }

    helpMenu->addAction(tr("menu_help_client"), this, &ClientWidget::helpClient);
    helpMenu->addAction(tr("menu_help_devezer"), this, &ClientWidget::helpDeVezer);
    helpMenu->addSeparator();
    helpMenu->addAction(tr("menu_about"), this, &ClientWidget::about)->setToolTip(tr("tip_about"));

    // Exactly one of handset and headset is on.
    m_toolBar->addSeparator();
    auto *headsetGroup = new QActionGroup(this);
    headsetGroup->setObjectName(QStringLiteral("headsetToggle"));
    headsetGroup->setExclusive(true);
    const bool headset = numSetting("callsettings", "headset", 0) != 0;
    m_handsetAction = new QAction(QIcon(GlobalObjects::iconPixmap(QStringLiteral("0055"), 24)),
                                  tr("menu_handset"), headsetGroup);
    m_handsetAction->setObjectName(QStringLiteral("handset"));
    m_handsetAction->setShortcut(Qt::Key_F11);
    m_handsetAction->setCheckable(true);
    m_handsetAction->setChecked(!headset);
    connect(m_handsetAction, &QAction::triggered, this, &ClientWidget::useHandset);
    m_headsetAction = new QAction(QIcon(GlobalObjects::iconPixmap(QStringLiteral("0056"), 24)),
                                  tr("menu_headset"), headsetGroup);
    m_headsetAction->setObjectName(QStringLiteral("headset"));
    m_headsetAction->setShortcut(Qt::Key_F12);
    m_headsetAction->setCheckable(true);
    m_headsetAction->setChecked(headset);
    connect(m_headsetAction, &QAction::triggered, this, &ClientWidget::useHeadset);
    m_toolBar->addActions(headsetGroup->actions());

    m_toolBar->addWidget(new QLabel(QStringLiteral(" "), m_toolBar));
    m_toolBar->addWidget(new QLabel(tr("dial_for_extn_label"), m_toolBar));
    m_toolBar->addWidget(new QLabel(QStringLiteral(" "), m_toolBar));
    // hook: the own-extension chooser (ExtensionClientSelect) and the dial
    // pad (MFVWindow) with its F9 action belong here.
    // The dial pad opens and closes with F9; the action shows its state.
    m_mfv = new MFVWindow(this, "mfv");
    m_mfvAction =
        new QAction(QIcon(GlobalObjects::iconPixmap(QStringLiteral("0069"), 24)), tr("menu_view_mfv"), this);
    m_mfvAction->setObjectName(QStringLiteral("mfvAction"));
    m_mfvAction->setCheckable(true);
    m_mfvAction->setShortcut(Qt::Key_F9);
    connect(m_mfvAction, &QAction::toggled, m_mfv, &MFVWindow::toggleVisibility);
    connect(m_mfv, &MFVWindow::visibilityChanged, m_mfvAction, &QAction::setChecked);
    m_toolBar->addAction(m_mfvAction);
    viewMenu->addSeparator();
    viewMenu->addAction(m_mfvAction);
    if (cm)
        connect(cm, &ConnectionManager::ctiStatusChanged, this, &ClientWidget::setMode);

    m_tabWidget = new QTabWidget(m_tabsBox);
    m_tabsBox->layout()->addWidget(m_tabWidget);
    connect(m_tabWidget, &QTabWidget::currentChanged, this, &ClientWidget::tabChanged);
    m_lookupTab = new LookupTab(m_tabsBox, "lookupTab");
    m_tabWidget->addTab(m_lookupTab, QIcon(GlobalObjects::pixmap(QStringLiteral("24_0028.png"))),
                        tr("tab_lookup"));
    connect(m_lookupTab, &LookupTab::dial, this, &ClientWidget::dial);
    connect(m_lookupTab, &LookupTab::newNoteEdit, this, &ClientWidget::openNoteEdit);
    connect(m_lookupTab, qOverload<const ContactObject &>(&LookupTab::editContact), this,
            &ClientWidget::editContact);
    connect(m_lookupTab, &LookupTab::createContact, this, &ClientWidget::createContact);
    connect(m_lookupTab, &LookupTab::createReminder, this, &ClientWidget::createReminder);
    connect(m_lookupTab, &LookupTab::addBookmark, m_bookmarks, &MyBookmarks::addNewBookmark);
    connect(m_lookupTab, &LookupTab::assignImage, this, &ClientWidget::assignImageToContact);
    connect(m_lookupTab, qOverload<const QString &>(&LookupTab::editNumber), this, &ClientWidget::editNumber);
    if (cm) {
        m_connectionTab = new ConnectionTab(cm, m_tabsBox);
        m_tabWidget->addTab(m_connectionTab, QIcon(GlobalObjects::pixmap(QStringLiteral("24_0026.png"))),
                            tr("tab_connection"));
        connect(m_connectionTab, &ConnectionTab::reDial, this, &ClientWidget::reDial);
        connect(m_connectionTab, &ConnectionTab::disconnect, this, &ClientWidget::disconnect);
        connect(m_connectionTab, &ConnectionTab::newNoteEdit, this, &ClientWidget::openNoteEdit);
        connect(m_connectionTab, &ConnectionTab::createReminder, this, &ClientWidget::createReminder);
        connect(cm, &ConnectionManager::update, m_connectionTab, &ConnectionTab::update);
        // The debug output tells what the tab says about the own line.
        connect(cm, &ConnectionManager::update, this, [this] {
            QTimer::singleShot(0, this, [this] {
                const QString text = m_connectionTab->dialInfo()->text();
                if (text != m_loggedDialInfo)
                    qDebug().noquote() << QStringLiteral("connection tab: %1").arg(text);
                m_loggedDialInfo = text;
            });
        });
        if (settings())
            connect(settings(), qOverload<const QString &>(&QvxtSettingsManager::settingsChanged),
                    m_connectionTab, &ConnectionTab::settingsChanged);
    }
    m_callListTab = new CallListTab(m_tabsBox);
    m_tabWidget->addTab(m_callListTab, QIcon(GlobalObjects::pixmap(QStringLiteral("24_0016.png"))),
                        tr("tab_callerlist"));
    if (CallManager *calls = GlobalObjects::callManager) {
        connect(calls, &CallManager::newCallObjectArray, m_callListTab, &CallListTab::update);
        connect(calls, &CallManager::oneNewEntry, m_callListTab, &CallListTab::addNewEntry);
    }
    connect(m_callListTab, qOverload<const ContactObject &, int>(&CallListTab::dial), this,
            &ClientWidget::dial);
    connect(m_callListTab, &CallListTab::disconnect, this, &ClientWidget::disconnect);
    connect(m_callListTab, &CallListTab::newNoteEdit, this, &ClientWidget::openNoteEdit);
    connect(m_callListTab, &CallListTab::createReminder, this, &ClientWidget::createReminder);
    connect(m_callListTab, qOverload<const ContactObject &>(&CallListTab::editContact), this,
            &ClientWidget::editContact);
    connect(m_callListTab, &CallListTab::createContact, this, &ClientWidget::createContact);
    if (settings())
        connect(settings(), qOverload<const QString &>(&QvxtSettingsManager::settingsChanged), m_callListTab,
                &CallListTab::settingsChanged);
    m_reminderTab = new ReminderListTab(m_tabsBox);
    m_tabWidget->addTab(m_reminderTab, QIcon(GlobalObjects::pixmap(QStringLiteral("24_0012.png"))),
                        tr("tab_reminder"));
    connect(m_reminderTab, &ReminderListTab::createReminder, this, &ClientWidget::createReminder);
    if (GlobalObjects::reminderManager)
        connect(GlobalObjects::reminderManager, &ReminderManager::update, m_reminderTab,
                &ReminderListTab::update);
    connect(m_reminderTab, &ReminderListTab::dial, this, &ClientWidget::dial);
    connect(m_reminderTab, &ReminderListTab::disconnect, this, &ClientWidget::disconnect);
    connect(m_reminderTab, &ReminderListTab::newNoteEdit, this, &ClientWidget::openNoteEdit);
    connect(m_reminderTab, &ReminderListTab::createContact, this, &ClientWidget::createContact);
    connect(m_reminderTab, &ReminderListTab::editContact, this, &ClientWidget::editContact);
    // hook: the chat room (ChatBox) is created here, hidden, and becomes a
    // tab when the session is ready.

    auto *hintBox = vbox(m_applicationBox);
    hintBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *hint = new QLabel(tr("no_cti_hint"), hintBox);
    hint->setAlignment(Qt::AlignHCenter);
    hintBox->layout()->addWidget(hint);
    connect(new QShortcut(Qt::Key_F3, this), &QShortcut::activated, this, &ClientWidget::ignore);
    for (int i = 0; i < 4; ++i)
        m_applicationBox->layout()->addWidget(m_appActions[i]->createPushButton(m_applicationBox));

    m_statusHistory = new QListWidget(m_statusBox);
    m_statusBox->layout()->addWidget(m_statusHistory);

    m_toolBar->addSeparator();
    auto *hideButton = new QToolButton(m_toolBar);
    hideButton->setText(tr("tip_hide"));
    hideButton->setIcon(QIcon(GlobalObjects::pixmap(QStringLiteral("hide.png"))));
    hideButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    hideButton->setMinimumWidth(50);
    auto *stretch = new QWidget(m_toolBar);
    stretch->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolBar->addWidget(stretch);
    m_toolBar->addWidget(hideButton);
    connect(hideButton, &QToolButton::clicked, this, &ClientWidget::hide);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this), &QShortcut::activated, this,
            &ClientWidget::hide);

    m_statusLamp = new QLabel(QStringLiteral("  "));
    m_statusText = new QLabel;
    m_durationLabel = new QLabel(tr("connection_duration"));
    statusBar()->addWidget(m_statusText, 1);
    statusBar()->addWidget(m_durationLabel, 0);
    statusBar()->addPermanentWidget(m_statusLamp, 0);
    m_statusLamp->setAutoFillBackground(true);
    m_durationLabel->setToolTip(tr("connection_duration"));
    m_durationLabel->setText(QStringLiteral("00:00:00"));
    setConnectionDuration(false, 0, 0, 0);

    if (cm) {
        connect(cm, &ConnectionManager::loginState, this, &ClientWidget::showLoginStatus);
        connect(cm, &ConnectionManager::connectionDuration, this, &ClientWidget::setConnectionDuration);
        connect(cm, &ConnectionManager::dispatch, this, &ClientWidget::dispatch);
    }
    if (GlobalObjects::session)
        connect(GlobalObjects::session, &jxsock_session::sessionReady, this, &ClientWidget::enableAppActions);
    if (settings())
        connect(settings(), qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged), this,
                &ClientWidget::settingsChanged);
    if (GlobalObjects::cfgManager)
        connect(GlobalObjects::cfgManager, &CfgManager::progress, this, &ClientWidget::cfgProgress);

    connect(new QShortcut(Qt::Key_F5, this), &QShortcut::activated, this, &ClientWidget::showLookupTab);
    connect(new QShortcut(Qt::Key_F6, this), &QShortcut::activated, this,
            &ClientWidget::showConnectionViewerTab);
    connect(new QShortcut(Qt::Key_F7, this), &QShortcut::activated, this, &ClientWidget::showCallListTab);
    connect(new QShortcut(Qt::Key_F8, this), &QShortcut::activated, this, &ClientWidget::showReminderTab);
    if (QFileInfo::exists(QStringLiteral("dovar.ini")))
        connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F12), this), &QShortcut::activated, this,
                &ClientWidget::enableSettingsSaving);

    // hook: the file-transfer question box.
    m_constructed = true;

    m_notifyWindow = new NotifyWindow(nullptr, "notifyWindow");
    connect(m_notifyWindow, &NotifyWindow::openEdit, this, &ClientWidget::openNoteEdit);
    connect(m_notifyWindow, &NotifyWindow::showConnectionViewer, this,
            &ClientWidget::showConnectionViewerTab);
    // The two notice windows: bottom left and bottom right.
    m_messageWindowLeft = new QvxtMessageWindow;
    m_messageWindowLeft->setObjectName(QStringLiteral("messageWindowLeft"));
    m_messageWindowLeft->setCorner(3);
    m_messageWindowRight = new QvxtMessageWindow;
    m_messageWindowRight->setObjectName(QStringLiteral("messageWindowRight"));
    m_messageWindowRight->setCorner(2);
    // hook: the chat announcer.

    setMode();

    if (GlobalObjects::serverProcess)
        connect(GlobalObjects::serverProcess, &jxsock_proc::processExitError, this,
                &ClientWidget::warnJxSock);
    if (GlobalObjects::errorLog)
        connect(GlobalObjects::errorLog, &QvxtErrorLog::newError, this, &ClientWidget::errorLogMessage);
}

ClientWidget::~ClientWidget()
{
    // Children destroyed by QWidget's destructor still cause signals (the
    // tab widget losing its tabs, the journal saving its header): by then
    // this is no ClientWidget any more.
    const QList<QObject *> children = findChildren<QObject *>();
    for (QObject *child : children)
        QObject::disconnect(child, nullptr, this, nullptr);
    const QObject *managers[] = {GlobalObjects::settingsManager, GlobalObjects::connectionManager,
                                 GlobalObjects::session,         GlobalObjects::cfgManager,
                                 GlobalObjects::callManager,     GlobalObjects::reminderManager,
                                 GlobalObjects::serverProcess,   GlobalObjects::errorLog};
    for (const QObject *manager : managers)
        if (manager)
            QObject::disconnect(manager, nullptr, this, nullptr);
    // The lookup views follow settings changes, and other tabs still write
    // settings while they are destroyed: these go first, while the window
    // is whole.
    delete m_lookupTab;
    delete m_bookmarks;
    delete m_notifyWindow;
    delete m_messageWindowLeft;
    delete m_messageWindowRight;
}

void ClientWidget::setupTrayMenu()
{
    TrayIcon *tray = GlobalObjects::trayIcon;
    if (!tray)
        return;
    QMenu *menu = tray->popup();
    if (menu)
        menu->clear();
    else
        menu = new QMenu;
    auto *client = new QvxtAction(this, tr("tip_devezer_client"),
                                  QIcon(GlobalObjects::pixmap(QStringLiteral("app_client.png"))),
                                  brandedText(QStringLiteral("ZO-Zivav Eridod")));
    connect(client, &QvxtAction::activated, this, &ClientWidget::showLookupTab);
    auto *devezerMenu = new QvxtAction(this, tr("tip_devezer_menu"),
                                       QIcon(GlobalObjects::pixmap(QStringLiteral("devezer.png"))),
                                       brandedText(QStringLiteral("DE-Vezer Menu")));
    connect(devezerMenu, &QvxtAction::activated, this, &ClientWidget::appMenu);
    client->addToMenu(menu);
    menu->addSeparator();
    devezerMenu->addToMenu(menu);
    menu->addSeparator();
    for (int i = 0; i < 3; ++i)
        m_appActions[i]->addToMenu(menu);
    menu->addSeparator();
    menu->addAction(QApplication::translate("QApplication", "menu_quit"), this, &ClientWidget::quitClient);
    tray->setPopup(menu);
}

void ClientWidget::quitClient()
{
    // Qt 6's quit() first asks every window to close, and this one only
    // hides on close: end the loop directly.
    m_quitting = true;
    QCoreApplication::exit(0);
}

void ClientWidget::hide()
{
    hideOrMinimise();
}

void ClientWidget::hideOrMinimise()
{
    if (QSystemTrayIcon::isSystemTrayAvailable() && GlobalObjects::trayIcon)
        QWidget::hide();
    else
        showMinimized();
}

void ClientWidget::closeEvent(QCloseEvent *event)
{
    if (m_quitting) {
        event->accept();
        return;
    }
    event->ignore();
    hideOrMinimise();
}

// Which of the three boxes fills the central area: the status history
// until a session exists, the tabs while the call-control link works (or
// the user chose to go on without it), the application box otherwise.
void ClientWidget::setMode()
{
    if (!m_constructed)
        return;
    ConnectionManager *cm = GlobalObjects::connectionManager;
    const bool session = GlobalObjects::session && !GlobalObjects::session->sid().isEmpty();
    QWidget *shown = m_statusBox;
    if (session)
        shown = (cm && cm->isCtiEnabled()) || m_noCtiOverride ? m_tabsBox : m_applicationBox;
    for (QWidget *box : {m_tabsBox, m_applicationBox, m_statusBox})
        box->setVisible(box == shown);
    m_toolBar->setVisible(shown != m_statusBox);
}

void ClientWidget::ignore()
{
    m_noCtiOverride = true;
    setMode();
}

void ClientWidget::showLookupTab()
{
    showNormal();
    raise();
    m_tabWidget->setCurrentWidget(m_lookupTab);
    m_lookupTab->selectInput();
    m_lookupTab->setFocus();
}

void ClientWidget::showLookupOrConnectionTab()
{
    ConnectionManager *cm = GlobalObjects::connectionManager;
    if (cm && cm->hasOwnCall())
        showConnectionViewerTab();
    else
        showLookupTab();
}

void ClientWidget::showConnectionViewerTab()
{
    showNormal();
    raise();
    if (m_connectionTab) {
        m_tabWidget->setCurrentWidget(m_connectionTab);
        m_connectionTab->setFocus();
    }
}

void ClientWidget::showCallListTab()
{
    showNormal();
    m_tabWidget->setCurrentWidget(m_callListTab);
    m_callListTab->focusList();
}

void ClientWidget::showReminderTab()
{
    showNormal();
    m_tabWidget->setCurrentWidget(m_reminderTab);
    m_reminderTab->focusList();
}

void ClientWidget::checkHide() {}

void ClientWidget::preferences()
{
    // hook: the preferences dialog.
}

QUrl ClientWidget::webApplicationUrl(const QString &path, const QList<QPair<QString, QString>> &extra)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(GlobalObjects::serverHost());
    url.setPort(GlobalObjects::serverHttpPort());
    url.setPath(QLatin1Char('/') + path);
    // The web applications log the browser in with this id ("JXSID=" even
    // when it is empty).
    QByteArray query = "JXSID=" + QUrl::toPercentEncoding(GlobalObjects::sessionId());
    for (const auto &item : extra)
        query += '&' + QUrl::toPercentEncoding(item.first) + '=' + QUrl::toPercentEncoding(item.second);
    url.setQuery(QString::fromLatin1(query));
    return url;
}

void ClientWidget::openWebApplication(const QString &path)
{
    if (GlobalObjects::browser)
        GlobalObjects::browser->openUrl(webApplicationUrl(path));
}

void ClientWidget::appSet()
{
    openWebApplication(QStringLiteral("jxset"));
}

void ClientWidget::appBill()
{
    openWebApplication(QStringLiteral("bill"));
}

void ClientWidget::appContact()
{
    openWebApplication(QStringLiteral("contact"));
}

void ClientWidget::appMenu()
{
    openWebApplication(QStringLiteral("menu"));
}

void ClientWidget::appSettings()
{
    openWebApplication(QStringLiteral("settings"));
}

void ClientWidget::editContact(const ContactObject &contact)
{
    if (GlobalObjects::browser)
        GlobalObjects::browser->openUrl(
            webApplicationUrl(QStringLiteral("contact"), {{QStringLiteral("contactid"), contact.id}}));
}

// At most one import/export window; it deletes itself when closed.
void ClientWidget::appImportExport()
{
    if (m_importExport) {
        m_importExport->show();
        m_importExport->raise();
        m_importExport->activateWindow();
        return;
    }
    m_importExport = new ImportExport(nullptr, nullptr);
    m_importExport->setAttribute(Qt::WA_DeleteOnClose);
    m_importExport->show();
}

void ClientWidget::appServiceCtl() {}

void ClientWidget::helpClient()
{
    GlobalObjects::openDocument(
        GlobalObjects::localizedFileName(QStringLiteral("help/devezer_3_client"), QStringLiteral("pdf")));
}

void ClientWidget::helpDeVezer()
{
    GlobalObjects::openDocument(
        GlobalObjects::localizedFileName(QStringLiteral("help/devezer_3"), QStringLiteral("pdf")));
}

void ClientWidget::about()
{
    QString text = tr("about");
    if (text.contains(QLatin1String("%1")))
        text = text.arg(GlobalObjects::version());
    QMessageBox::about(this, brandedText(QStringLiteral("ZO-Zivav Eridod")), text);
}

void ClientWidget::enableAppActions()
{
    ConnectionManager *cm = GlobalObjects::connectionManager;
    const QStringList apps = cm ? cm->serverApps() : QStringList();
    const bool admin = GlobalObjects::session && GlobalObjects::session->isAdmin();
    const bool enabled[] = {apps.contains(QStringLiteral("set")), apps.contains(QStringLiteral("bill")),
                            apps.contains(QStringLiteral("contact")), admin};
    for (int i = 0; i < 4; ++i) {
        m_appActions[i]->setEnabled(enabled[i]);
        m_appToolItems[i]->setVisible(enabled[i]);
    }
    // hook: the chat room's page follows the chat right here.
    setMode();
}

// A hidden switch for trade-fair installations.
void ClientWidget::enableSettingsSaving()
{
    if (!settings())
        return;
    const bool on = !settings()->savingEnabled();
    settings()->setSavingEnabled(on);
    QMessageBox::information(this, QStringLiteral("DoVar"),
                             QStringLiteral("Speichern aktiv: %1").arg(on ? 1 : 0), QMessageBox::Ok);
}

bool ClientWidget::trustedSender(const QString &from)
{
    if (from.isEmpty() || from.startsWith(u'#') || from == QLatin1String("@"))
        return true;
    ConnectionManager *cm = GlobalObjects::connectionManager;
    QString user = cm && cm->listener() ? cm->listener()->user() : QString();
    if (user.isEmpty())
        user = GlobalObjects::serverUser();
    return !user.isEmpty() && from == QLatin1Char('@') + user;
}

void ClientWidget::dispatch(ParamstrParser &line, const QString &from, const QString &)
{
    const QString command = line.command();
    if (command == QLatin1String("dial") || command == QLatin1String("image_upload")) {
        // Only the server or the user's own clients may make this one act.
        if (!trustedSender(from)) {
            qDebug().noquote() << QStringLiteral("ClientWidget: %1 from %2 ignored").arg(command, from);
            return;
        }
    }
    if (command == QLatin1String("dial")) {
        int count = line.value(QStringLiteral("num")).toInt();
        ContactObject contact;
        contact.source = QStringLiteral("devezer");
        contact.id = line.value(QStringLiteral("id"));
        contact.name = line.value(QStringLiteral("name"));
        contact.firstname = line.value(QStringLiteral("firstname"));
        count = qMin(count, 32);
        if (count < 1)
            return;
        for (int i = 1; i <= count; ++i)
            contact.addComm(line.value(QStringLiteral("num%1").arg(i)), true, QStringLiteral("fon"),
                            QStringLiteral("business"), QString(), count - i + 1,
                            line.value(QStringLiteral("rings%1").arg(i)).toInt());
        dial(contact, count > 1 ? -2 : 0);
        showConnectionViewerTab();
    } else if (command == QLatin1String("image_upload")) {
        showNormal();
        raise();
        activateWindow();
        assignImageToContact(line.value(QStringLiteral("id")));
    } else if (command == QLatin1String("contact_modified")) {
        InformationItemContactInfos::forget(GlobalObjects::objectCache, QStringLiteral("devezer"),
                                            line.value(QStringLiteral("id")));
    } else if (command == QLatin1String("callinglog")) {
        if (GlobalObjects::callManager)
            GlobalObjects::callManager->update();
    } else if (command == QLatin1String("changed")) {
        // This client's own change needs no reload.
        if (line.value(QStringLiteral("token")) == GlobalObjects::clientToken())
            return;
        m_pendingChangeKeys.append(line.value(QStringLiteral("key")));
        // Clients spread their reloads over 10 to 29 s; a burst gives one,
        // timed from its last line.
        m_dispatchTimer->start(m_immediateDispatch ? 1
                                                   : QRandomGenerator::global()->bounded(20) * 1000 + 10000);
        m_immediateDispatch = false;
    }
}

void ClientWidget::dispatchDelayTimeout()
{
    const QStringList keys = m_pendingChangeKeys;
    m_pendingChangeKeys.clear();
    QvxtObjectCache *cache = GlobalObjects::objectCache;
    if (keys.contains(QStringLiteral("ext_images")) && cache)
        cache->clearCache();
    if (keys.contains(QStringLiteral("con_images"))) {
        if (cache)
            cache->clearCache();
        m_bookmarks->update();
    }
    if (keys.contains(QStringLiteral("config")) && GlobalObjects::cfgManager)
        GlobalObjects::cfgManager->updateCfg();
    if (keys.contains(QStringLiteral("setting")) && settings())
        if (auto *server =
                qobject_cast<QvxtSettingsStorageServer *>(settings()->storage(QStringLiteral("server"))))
            server->reload();
    if (keys.contains(QStringLiteral("rights")) && GlobalObjects::session)
        GlobalObjects::session->update_rights();
}

QByteArray ClientWidget::contactImagePng(const QImage &image)
{
    const QImage scaled =
        image.isNull() ? image : image.scaled(50, 50, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    scaled.save(&buffer, "PNG");
    return bytes;
}

void ClientWidget::assignImageToContact(const QString &contactId)
{
    const QString file =
        m_chooseImageFile ? m_chooseImageFile()
                          : QFileDialog::getOpenFileName(this, tr("choose_pixmap"), QString(),
                                                         QStringLiteral("Images (*.png *.xpm *.jpg *.gif)"));
    if (file.isEmpty())
        return;
    const QByteArray png = contactImagePng(QPixmap(file).toImage());
    // The server's notice about this picture carries no token: act on it at once.
    m_immediateDispatch = true;
    auto *call = new QvxtSoapClient(GlobalObjects::soapUrl(), QStringLiteral("contactSetImage"), nullptr);
    xmlrpcSetQString(call->param("sid"), GlobalObjects::sessionId());
    xmlrpcSetByteArray(call->param("image"), png);
    xmlrpcSetQString(call->param("imagetype"), QStringLiteral("png"));
    xmlrpcSetQString(call->param("id"), contactId);
    call->call();
}

void ClientWidget::checkForUpdates()
{
    UpdateCheck *check = GlobalObjects::updateCheck;
    if (!check)
        return;
    m_updateRequested = true;
    check->clearIgnoreVersion();
    check->performCheck();
}

void ClientWidget::updateState(UpdateCheck::UpdateState state)
{
    UpdateCheck *check = GlobalObjects::updateCheck;
    if (!check)
        return;
    switch (state) {
    case UpdateCheck::Idle:
        if (m_updateRequested) {
            QString text = tr("no_update");
            if (text.contains(QLatin1String("%1")))
                text = text.arg(check->infoText());
            QMessageBox::information(this, brandedText(QStringLiteral("ZO-Zivav Eridod")), text,
                                     QMessageBox::Ok);
            m_updateRequested = false;
        }
        break;
    case UpdateCheck::Available: {
        QString text = tr("install_update");
        if (text.contains(QLatin1String("%1")))
            text = text.arg(check->offeredVersion());
        QMessageBox box(QMessageBox::Information, brandedText(QStringLiteral("ZO-Zivav Eridod")), text,
                        QMessageBox::NoButton, this);
        box.setObjectName(QStringLiteral("updateQuestion"));
        QPushButton *install = box.addButton(tr("install"), QMessageBox::YesRole);
        box.addButton(tr("not_install"), QMessageBox::RejectRole);
        QPushButton *ignore = box.addButton(tr("ignore_version"), QMessageBox::NoRole);
        box.setDefaultButton(install);
        box.exec();
        if (box.clickedButton() == install) {
            showUpdateDialog();
            check->startUpdate();
        } else if (box.clickedButton() == ignore) {
            check->ignoreVersion();
        }
        break;
    }
    case UpdateCheck::Failed:
        if (m_updateRequested)
            showUpdateDialog();
        break;
    default:
        break;
    }
}

void ClientWidget::showUpdateDialog()
{
    if (!m_updateDialog) {
        m_updateDialog = new UpdateDialog(GlobalObjects::updateCheck, this, "updateDialog");
        if (GlobalObjects::updateCheck)
            m_updateDialog->updateState(GlobalObjects::updateCheck->state());
    }
    m_updateDialog->show();
    m_updateDialog->raise();
}

void ClientWidget::addStatus(const QString &text)
{
    // A stopping local server takes its connections with it: not news.
    if (GlobalObjects::serverProcess && GlobalObjects::serverProcess->isShuttingDown())
        return;
    m_statusHistory->addItem(text);
    m_statusText->setText(text);
}

void ClientWidget::showLoginStatus(const QString &text, int state)
{
    QPalette palette = m_statusLamp->palette();
    palette.setColor(QPalette::Window, state < 0 ? Qt::red : state == 0 ? Qt::yellow : Qt::green);
    m_statusLamp->setPalette(palette);
    addStatus(state < 0    ? tr("connection_failed")
              : state == 0 ? tr("login_refused")
                           : tr("logged_in %1").arg(text));
    setMode();
}

void ClientWidget::cfgProgress(int, int) {}

void ClientWidget::setConnectionDuration(bool running, int seconds, int minutes, int hours)
{
    m_durationLabel->setEnabled(running);
    m_durationLabel->setText(QStringLiteral("%1:%2:%3")
                                 .arg(hours, 2, 10, QLatin1Char('0'))
                                 .arg(minutes, 2, 10, QLatin1Char('0'))
                                 .arg(seconds, 2, 10, QLatin1Char('0')));
}

void ClientWidget::errorLogMessage(const QString &text, QvxtErrorLog::ErrorClass)
{
    statusBar()->showMessage(text, 5000);
}

void ClientWidget::warnJxSock()
{
    addStatus(tr("jxsock_shutdown_unexpected"));
}

void ClientWidget::settingsChanged(const QStringList &) {}

void ClientWidget::dial(const ContactObject &contact, int index)
{
    if (index == -1)
        return;
    reDial(contact, index);
}

void ClientWidget::reDial(const ContactObject &contact, int index)
{
    if (index == -1)
        return;
    ConnectionManager *cm = GlobalObjects::connectionManager;
    if (!cm)
        return;
    // The own extension, as the manager read it from preferences:client.
    cm->dial(cm->ownExtension(), contact, index);
    // Mail and web addresses leave the current tab.
    if (index == -2 || (index >= 0 && contact.getComm(index).isTelephone()) || contact.isInternal())
        showConViewer();
}

void ClientWidget::showConViewer()
{
    if (m_connectionTab)
        m_tabWidget->setCurrentWidget(m_connectionTab);
}

void ClientWidget::editNumber(const QString &number)
{
    m_lookupTab->setText(number);
    m_lookupTab->setFocus();
}

void ClientWidget::disconnect()
{
    if (ConnectionManager *cm = GlobalObjects::connectionManager)
        cm->hangUp(0);
}

void ClientWidget::useHeadset()
{
    if (settings())
        settings()->writeEntry(QStringLiteral("callsettings"), QStringLiteral("headset"),
                               QStringLiteral("1"));
}

void ClientWidget::useHandset()
{
    if (settings())
        settings()->writeEntry(QStringLiteral("callsettings"), QStringLiteral("headset"),
                               QStringLiteral("0"));
}

// The wizard changes the contact in place; the lookup then shows it anew.
void ClientWidget::createContact(ContactObject &contact, int index)
{
    ContactWizard wizard(contact, index, this, "contactWizard", true);
    wizard.exec();
    if (m_lookupTab)
        m_lookupTab->update();
}

// The request is handled on the next event-loop turn, after the event
// that carried it is complete.
void ClientWidget::openNoteEdit(ContactObject &contact, int index)
{
    m_pendingNoteContact = contact;
    m_pendingNoteMode = index;
    QTimer::singleShot(0, this, &ClientWidget::doOpenNoteEdit);
}

void ClientWidget::doOpenNoteEdit()
{
    ContactObject &contact = m_pendingNoteContact;
    if (contact.isInternal()) {
        // Notes belong to the server's contacts; an extension has none.
        statusBar()->showMessage(tr("no_note_internal"), 5000);
        return;
    }
    if (contact.isExternal() || !contact.isKnown()) {
        createContact(contact, m_pendingNoteMode);
        if (!contact.isServerContact())
            return;
    }
    // hook: the note editor (NoteEditor): created once, its
    // noteEditorClosed() forgets it; openFor(contact, mode), then it
    // becomes the active window.
}

// hook: the reminder dialog (ReminderCreator) for createReminder and
// editReminder.
void ClientWidget::createReminder(const ContactObject &) {}

void ClientWidget::tabChanged(int) {}

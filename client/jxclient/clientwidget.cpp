#include "client/jxclient/clientwidget.h"

#include "client/contacts/contactobject.h"
#include "client/contacts/contactsobjects.h"
#include "client/contacts/contactwizard.h"
#include "client/contacts/importexport.h"
#include "client/contacts/info_contact.h"
#include "client/contacts/lookuptab.h"
#include "client/contacts/mybookmarks.h"
#include "client/contacts/qvxttransparentwindow.h"
#include "client/contacts/remindermanager.h"
#include "client/contacts/whoissearchdialog.h"
#include "client/core/cfgmanager.h"
#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/info_extension.h"
#include "client/core/jxsock_listener.h"
#include "client/core/jxsock_proc.h"
#include "client/core/jxsock_session.h"
#include "client/core/paramstrparser.h"
#include "client/core/popupkeys.h"
#include "client/core/qvxtaction.h"
#include "client/core/qvxtbrowser.h"
#include "client/core/qvxtidle.h"
#include "client/core/qvxtobjectcache.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsettingsstorageserver.h"
#include "client/core/qvxtsoapclient.h"
#include "client/core/screenfit.h"
#include "client/core/settingsdefaults.h"
#include "client/core/trayicon.h"
#include "client/jxclient/mystatusbar.h"
#include "client/jxclient/mytabdialog.h"
#include "client/jxclient/preferencepages.h"
#include "client/status/chatannouncer.h"
#include "client/status/chatbox.h"
#include "client/status/chatmanager.h"
#include "client/status/extensionselect.h"
#include "client/status/filetransfermessagebox.h"
#include "client/status/noteeditor.h"
#include "client/status/remindercreator.h"
#include "client/status/reminderlisttab.h"
#include "client/status/statusmonitor.h"
#include "client/status/statusobjects.h"
#include "client/telephony/calllisttab.h"
#include "client/telephony/callmanager.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/connectiontab.h"
#include "client/telephony/dialinfofield.h"
#include "client/telephony/mfvwindow.h"
#include "client/telephony/notifywindow.h"
#include "client/telephony/repeatmenu.h"
#include "client/telephony/telephonyobjects.h"

#include <QActionGroup>
#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QRandomGenerator>
#include <QScopedValueRollback>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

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

int numSetting(const char *group, const char *key)
{
    return settingNum(settings(), group, key);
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

    // The steps run in this order: later ones use what earlier ones made,
    // and the order of the connections is the order their slots run in.
    setupWindow();
    setupDocks();
    QMenu *viewMenu = setupMenus();
    setupToolBar(viewMenu);
    setupTabs();
    setupApplicationView();
    setupHideButton();
    setupStatusBar();
    setupConnections();
    setupFileTransfer();
    restoreGeometryAndDocks();
    m_constructed = true;

    setupPopups();
    setMode();
    setupErrorReports();
}

// The frame: idle hiding, title, timers, tool bar, status bar and the three
// central boxes (tabs, application buttons, status history).
void ClientWidget::setupWindow()
{
    ConnectionManager *cm = TelephonyObjects::connectionManager;
    // Idle detection hides the window; a call in progress holds it.
    m_idle = new QvxtIdle(this);
    connect(m_idle, &QvxtIdle::timeout, this, &ClientWidget::hide);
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
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
    m_toolBar->setMovable(false);
    m_toolBar->setMinimumHeight(25);
    addToolBar(Qt::TopToolBarArea, m_toolBar);

    m_statusBar = new MyStatusBar(this);
    setStatusBar(m_statusBar);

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
}

void ClientWidget::setupDocks()
{
    ConnectionManager *cm = TelephonyObjects::connectionManager;
    // The docks exist from the start, with the extension monitor and the
    // bookmarks as their widgets.
    m_monitorDock = new MyDockWindow(tr("cap_status"), this);
    m_monitorDock->setObjectName(QStringLiteral("monitorDock"));
    m_statusMonitor = new StatusMonitor(m_monitorDock, cm);
    m_monitorDock->setWidget(m_statusMonitor);
    connect(m_statusMonitor, &StatusMonitor::dial, this, &ClientWidget::dial);
    connect(m_statusMonitor, &StatusMonitor::pickupAction, this, &ClientWidget::showConnectionViewerTab);
    connect(m_statusMonitor, &StatusMonitor::typed, this, &ClientWidget::typeIntoLookup);
    if (settings())
        connect(settings(), qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged),
                m_statusMonitor, &StatusMonitor::settingsChanged);
    if (GlobalObjects::objectCache)
        connect(GlobalObjects::objectCache, &QvxtObjectCache::update, m_statusMonitor,
                &StatusMonitor::update);
    if (cm)
        connect(cm, &ConnectionManager::update, m_statusMonitor, &StatusMonitor::updateBusyExtensions);
    addDockWidget(Qt::BottomDockWidgetArea, m_monitorDock);
    m_monitorDock->hide();
    m_bookmarksDock = new MyDockWindow(tr("bookmarks"), this);
    m_bookmarksDock->setObjectName(QStringLiteral("bookmarksDock"));
    m_bookmarksDock->setFixedWidth(150);
    addDockWidget(Qt::LeftDockWidgetArea, m_bookmarksDock);
    m_bookmarksDock->hide();
    m_bookmarks = new MyBookmarks(m_bookmarksDock, "bookmarks");
    m_bookmarksDock->setWidget(m_bookmarks);
    connect(m_bookmarks, &MyBookmarks::dial, this, &ClientWidget::dial);
    connect(m_bookmarks, &MyBookmarks::typed, this, &ClientWidget::typeIntoLookup);
    if (settings())
        connect(settings(), qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged),
                m_bookmarks, &MyBookmarks::settingsChanged);
}

// The menus File, Applications, View and Help with their actions; the View
// menu is returned for the dial pad's switch.
QMenu *ClientWidget::setupMenus()
{
    QMenu *fileMenu = menuBar()->addMenu(tr("menu_file"));
    QMenu *appMenu = menuBar()->addMenu(tr("menu_app"));
    QMenu *viewMenu = menuBar()->addMenu(tr("menu_view"));
    QMenu *helpMenu = menuBar()->addMenu(tr("menu_help"));
    menuBar()->installEventFilter(this);
    for (QMenu *menu : {fileMenu, appMenu, viewMenu, helpMenu}) {
        // A menu closed without an item (Escape, a click elsewhere) can
        // leave the application's active window the menu that is gone: the
        // keys typed next would reach nothing.  The window takes them back,
        // its focus where it was; an item's own window keeps the keys.
        connect(menu, &QMenu::triggered, this, [this] { m_menuItemTaken = true; });
        connect(menu, &QMenu::aboutToShow, this, [this] { m_menuItemTaken = false; });
        connect(menu, &QMenu::aboutToHide, this,
                [this] { QTimer::singleShot(0, this, &ClientWidget::keysBackAfterMenu); });
    }
    // The window system may hand the activation to the closed menu after it
    // is gone.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *window) {
        if (window && !window->isVisible())
            QTimer::singleShot(0, this, &ClientWidget::keysBackAfterMenu);
    });

    // View menu: each action's state is set after its connection, so a
    // setting that switches it on is written back through toggled(true).
    struct ViewRow {
        const char *text;
        const char *key;
        MyDockWindow *dock;
        void (ClientWidget::*slot)(bool);
        void (MyDockWindow::*dockSlot)(bool); // float and fix switches
    };
    const ViewRow rows[] = {
        {"menu_view_bookmarks", "view_bookmarks", m_bookmarksDock, &ClientWidget::viewBookmarks, nullptr},
        {"menu_view_bookmarks_float", "view_bookmarks_float", m_bookmarksDock,
         &ClientWidget::viewBookmarksFloat, &MyDockWindow::makeFloating},
        {"menu_view_bookmarks_fix", "view_bookmarks_fix", m_bookmarksDock, &ClientWidget::viewBookmarksFix,
         &MyDockWindow::toggleFixing},
        {"menu_view_monitor", "view_monitor", m_monitorDock, &ClientWidget::viewMonitor, nullptr},
        {"menu_view_monitor_float", "view_monitor_float", m_monitorDock, &ClientWidget::viewMonitorFloat,
         &MyDockWindow::makeFloating},
        {"menu_view_monitor_fix", "view_monitor_fix", m_monitorDock, &ClientWidget::viewMonitorFix,
         &MyDockWindow::toggleFixing},
    };
    for (const ViewRow &row : rows) {
        if (row.slot == &ClientWidget::viewMonitor)
            viewMenu->addSeparator();
        auto *action = new QAction(tr(row.text), this);
        action->setObjectName(QString::fromLatin1(row.key));
        action->setCheckable(true);
        // The float and fix switches reach their dock at once, also with the
        // stored state; the show switches connect afterwards, so that the
        // docks stay hidden until setMode() shows the full view.
        if (row.dockSlot) {
            connect(action, &QAction::toggled, row.dock, row.dockSlot);
            connect(action, &QAction::toggled, this, row.slot);
        }
        action->setChecked(numSetting("window", row.key) != 0);
        if (!row.dockSlot)
            connect(action, &QAction::toggled, this, row.slot);
        if (row.dockSlot == &MyDockWindow::makeFloating) {
            action->setEnabled(row.dock->isFloating());
            const bool monitor = row.dock == m_monitorDock;
            connect(row.dock, &QDockWidget::topLevelChanged, this,
                    monitor ? &ClientWidget::enableViewMonitorFloat
                            : &ClientWidget::enableViewBookmarksFloat);
            (monitor ? m_monitorFloatAction : m_bookmarksFloatAction) = action;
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
    return viewMenu;
}

// The tool bar's own actions: handset or headset, the extension dialled for
// and the dial pad.
void ClientWidget::setupToolBar(QMenu *viewMenu)
{
    ConnectionManager *cm = TelephonyObjects::connectionManager;
    // Exactly one of handset and headset is on.
    m_toolBar->addSeparator();
    auto *headsetGroup = new QActionGroup(this);
    headsetGroup->setObjectName(QStringLiteral("headsetToggle"));
    headsetGroup->setExclusive(true);
    const bool headset = numSetting("callsettings", "headset") != 0;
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
    m_clientSelect = new ExtensionClientSelect(m_toolBar);
    m_clientSelect->setObjectName(QStringLiteral("clientSelect"));
    m_clientSelect->setFocusPolicy(Qt::NoFocus);
    m_clientSelect->setMinimumWidth(150);
    m_toolBar->addWidget(m_clientSelect);
    if (settings())
        connect(settings(), qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged),
                m_clientSelect, &ExtensionClientSelect::settingsChanged);
    if (GlobalObjects::objectCache)
        connect(GlobalObjects::objectCache, &QvxtObjectCache::update, m_clientSelect,
                &ExtensionClientSelect::fillList);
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
}

// The pages of the tab widget and their wiring.
void ClientWidget::setupTabs()
{
    ConnectionManager *cm = TelephonyObjects::connectionManager;
    m_tabWidget = new QTabWidget(m_tabsBox);
    m_tabsBox->layout()->addWidget(m_tabWidget);
    connect(m_tabWidget, &QTabWidget::currentChanged, this, &ClientWidget::tabChanged);
    m_lookupTab = new LookupTab(m_tabsBox, "lookupTab");
    m_tabWidget->addTab(m_lookupTab, QIcon(GlobalObjects::pixmap(QStringLiteral("24_0028.png"))),
                        tr("tab_lookup"));
    // The lookup field has the focus by default; its line-editing keys must
    // not swallow the menus' keys (Ctrl+E ends the line there on X11).
    m_lookupTab->searchField()->lineEdit()->installEventFilter(this);
    connect(m_lookupTab, &LookupTab::dial, this, &ClientWidget::dial);
    connect(m_lookupTab, &LookupTab::newNoteEdit, this, &ClientWidget::openNoteEdit);
    connect(m_lookupTab, qOverload<const ContactObject &>(&LookupTab::editContact), this,
            &ClientWidget::editContact);
    connect(m_lookupTab, &LookupTab::createContact, this, &ClientWidget::createContact);
    connect(m_lookupTab, &LookupTab::createReminder, this, &ClientWidget::createReminder);
    connect(m_lookupTab, &LookupTab::addBookmark, m_bookmarks, &MyBookmarks::addNewBookmark);
    connect(m_lookupTab, &LookupTab::assignImage, this, &ClientWidget::assignImageToContact);
    connect(m_lookupTab, qOverload<const QString &>(&LookupTab::editNumber), this, &ClientWidget::editNumber);
    connect(m_lookupTab, &LookupTab::ignoreClipboardOnce, this, &ClientWidget::ignoreClipboardOnce);
    auto *lookupRepeatMenu = new RepeatMenu(cm, m_lookupTab);
    m_lookupTab->setRepeatMenu(lookupRepeatMenu);
    connect(lookupRepeatMenu, &RepeatMenu::reDial, m_lookupTab, &LookupTab::repeat);
    if (cm) {
        m_connectionTab = new ConnectionTab(cm, m_tabsBox);
        m_tabWidget->addTab(m_connectionTab, QIcon(GlobalObjects::pixmap(QStringLiteral("24_0026.png"))),
                            tr("tab_connection"));
        connect(m_connectionTab, &ConnectionTab::reDial, this, &ClientWidget::reDial);
        connect(m_connectionTab, &ConnectionTab::disconnect, this, &ClientWidget::disconnect);
        connect(m_connectionTab, &ConnectionTab::newNoteEdit, this, &ClientWidget::openNoteEdit);
        connect(m_connectionTab, &ConnectionTab::createReminder, this, &ClientWidget::createReminder);
        connect(m_connectionTab, &ConnectionTab::typed, this, &ClientWidget::typeIntoLookup);
        connect(cm, &ConnectionManager::update, m_connectionTab, &ConnectionTab::update);
        // The debug output tells what the tab says about the own line.
        connect(cm, &ConnectionManager::update, this, [this] {
            QTimer::singleShot(0, this, [this] {
                const QString text = m_connectionTab->dialInfo()->text();
                if (text != m_loggedDialInfo)
                    qCDebug(lcClient).noquote() << QStringLiteral("connection tab: %1").arg(text);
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
    if (CallManager *calls = TelephonyObjects::callManager) {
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
    connect(m_callListTab, &CallListTab::typed, this, &ClientWidget::typeIntoLookup);
    if (settings())
        connect(settings(), qOverload<const QString &>(&QvxtSettingsManager::settingsChanged), m_callListTab,
                &CallListTab::settingsChanged);
    m_reminderTab = new ReminderListTab(m_tabsBox);
    m_tabWidget->addTab(m_reminderTab, QIcon(GlobalObjects::pixmap(QStringLiteral("24_0012.png"))),
                        tr("tab_reminder"));
    connect(m_reminderTab, &ReminderListTab::createReminder, this, &ClientWidget::createReminder);
    connect(m_reminderTab, qOverload<ReminderObject &>(&ReminderListTab::editReminder), this,
            &ClientWidget::editReminder);
    if (ContactsObjects::reminderManager)
        connect(ContactsObjects::reminderManager, &ReminderManager::update, m_reminderTab,
                &ReminderListTab::update);
    connect(m_reminderTab, qOverload<const ContactObject &, int>(&ReminderListTab::dial), this,
            &ClientWidget::dial);
    connect(m_reminderTab, &ReminderListTab::disconnect, this, &ClientWidget::disconnect);
    connect(m_reminderTab, &ReminderListTab::newNoteEdit, this, &ClientWidget::openNoteEdit);
    connect(m_reminderTab, qOverload<ContactObject &, int>(&ReminderListTab::createContact), this,
            &ClientWidget::createContact);
    connect(m_reminderTab, &ReminderListTab::editContact, this, &ClientWidget::editContact);
    connect(m_reminderTab, &ReminderListTab::typed, this, &ClientWidget::typeIntoLookup);
    // The chat room is created here, hidden; it becomes a page when a
    // session with the chat right is ready (enableAppActions).
    m_chatBox = new ChatBox(m_tabsBox);
    m_chatBox->hide();
    if (GlobalObjects::session) {
        connect(GlobalObjects::session, &jxsock_session::usersOnline, m_chatBox,
                qOverload<const QStringList &>(&ChatBox::getOnlineUsers));
        connect(GlobalObjects::session, &jxsock_session::newUserList, m_chatBox, &ChatBox::getNewUsers);
    }
    connect(m_chatBox, &ChatBox::incomingMessage, this, &ClientWidget::incomingMessage);
    connect(m_chatBox, &ChatBox::typed, this, &ClientWidget::typeIntoLookup);
    connect(m_tabWidget, &QTabWidget::currentChanged, this, [this](int index) {
        if (m_tabWidget->widget(index) == m_chatBox)
            m_chatBox->focusInput();
    });
}

// The view without call control: the hint, the application buttons and the
// status history.
void ClientWidget::setupApplicationView()
{
    auto *hintBox = vbox(m_applicationBox);
    hintBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // What is missing, and that F3 goes on without it: the key is shown
    // nowhere else.
    auto *hint = new QLabel(tr("no_cti_hint") + u'\n' + tr("no_cti_howto"), hintBox);
    hint->setObjectName(QStringLiteral("no_cti_hint"));
    hint->setAlignment(Qt::AlignHCenter);
    hint->setWordWrap(true);
    hintBox->layout()->addWidget(hint);
    connect(new QShortcut(Qt::Key_F3, this), &QShortcut::activated, this, &ClientWidget::ignore);
    for (int i = 0; i < 4; ++i)
        m_applicationBox->layout()->addWidget(m_appActions[i]->createPushButton(m_applicationBox));

    m_statusHistory = new QListWidget(m_statusBox);
    // Each text whole at any window width: a long one wraps.
    m_statusHistory->setWordWrap(true);
    m_statusHistory->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_statusHistory->setResizeMode(QListView::Adjust);
    m_statusBox->layout()->addWidget(m_statusHistory);
}

void ClientWidget::setupHideButton()
{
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
}

void ClientWidget::setupStatusBar()
{
    m_statusLamp = new QLabel(QStringLiteral("  "));
    m_statusText = new StatusTextLabel;
    m_durationLabel = new QLabel(tr("connection_duration"));
    statusBar()->addWidget(m_statusText, 1);
    statusBar()->addWidget(m_durationLabel, 0);
    statusBar()->addPermanentWidget(m_statusLamp, 0);
    m_statusLamp->setAutoFillBackground(true);
    m_statusLamp->installEventFilter(this);
    m_durationLabel->setAutoFillBackground(true);
    m_durationLabel->setToolTip(tr("connection_duration"));
    m_durationLabel->setText(QStringLiteral("00:00:00"));
    setConnectionDuration(false, 0, 0, 0);
}

// The window's own slots on the managers' signals, and the page keys.
void ClientWidget::setupConnections()
{
    ConnectionManager *cm = TelephonyObjects::connectionManager;
    if (cm) {
        connect(cm, &ConnectionManager::loginState, this, &ClientWidget::showLoginStatus);
        // The server's CTI link to the PBX comes and goes while logged in;
        // what it was before the log-in ended counts again only once the
        // server names it anew.
        connect(cm, &ConnectionManager::ctiStatusChanged, this, [this, cm] {
            if (!cm->isLoggedIn()) {
                m_ctiReported = false;
                m_ctiDownShown = false;
            }
            updateStatusLamp();
        });
        connect(cm->listener(), &jxsock_listener::cti_enable_status, this, [this] {
            m_ctiReported = true;
            updateStatusLamp();
            showCtiState();
        });
        connect(cm, &ConnectionManager::connectionDuration, this, &ClientWidget::setConnectionDuration);
        connect(cm, &ConnectionManager::dispatch, this, &ClientWidget::dispatch);
    }
    if (jxsock_session *session = GlobalObjects::session) {
        connect(session, &jxsock_session::sessionReady, this, &ClientWidget::enableAppActions);
        connect(session, &jxsock_connection::retrying, this,
                [this](jxsock_connection::Failure failure, const QString &text) {
                    showPartMissing(QStringLiteral("ses"), tr("part_session"), failure, text);
                });
        connect(session, &jxsock_session::sessionReady, this,
                [this] { showPartWhole(QStringLiteral("ses")); });
    }
    if (StatusObjects::chatManager) {
        chat_sender *chat = StatusObjects::chatManager->connection();
        connect(chat, &jxsock_connection::retrying, this,
                [this](jxsock_connection::Failure failure, const QString &text) {
                    showPartMissing(QStringLiteral("dis"), tr("part_chat"), failure, text);
                });
        connect(chat, &jxsock_connection::jxsock_login_ok, this,
                [this] { showPartWhole(QStringLiteral("dis")); });
    }
    if (settings())
        connect(settings(), qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged), this,
                &ClientWidget::settingsChanged);
    if (GlobalObjects::cfgManager) {
        connect(GlobalObjects::cfgManager, &CfgManager::progress, this, &ClientWidget::cfgProgress);
        // The extensions, names and ports come from the configuration: a new
        // one (a read after a server restart) refills "Dial for" and the monitor.
        if (GlobalObjects::objectCache)
            connect(GlobalObjects::cfgManager, &CfgManager::requestFinished, GlobalObjects::objectCache,
                    &QvxtObjectCache::clearCache);
        // The port's remote-dial flag is known only now.
        connect(GlobalObjects::cfgManager, &CfgManager::requestFinished, this,
                [] { GlobalObjects::checkOwnExtension(); });
    }

    // No key of the window or its pages is taken from an open list or menu.
    keepKeysForPopups();
    connect(new QShortcut(Qt::Key_F5, this), &QShortcut::activated, this, &ClientWidget::showLookupTab);
    connect(new QShortcut(Qt::Key_F6, this), &QShortcut::activated, this,
            &ClientWidget::showConnectionViewerTab);
    connect(new QShortcut(Qt::Key_F7, this), &QShortcut::activated, this, &ClientWidget::showCallListTab);
    connect(new QShortcut(Qt::Key_F8, this), &QShortcut::activated, this, &ClientWidget::showReminderTab);
    if (QFileInfo::exists(QStringLiteral("dovar.ini")))
        connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F12), this), &QShortcut::activated, this,
                &ClientWidget::enableSettingsSaving);
}

void ClientWidget::setupFileTransfer()
{
    m_fileTransferBox = new FileTransferMessageBox;
    connect(this, &QObject::destroyed, [box = m_fileTransferBox] { delete box; });
    if (StatusObjects::chatManager) {
        connect(StatusObjects::chatManager, &ChatManager::incomingFileTransferRequest, this,
                &ClientWidget::showFileTransferMessageBox);
        connect(StatusObjects::chatManager, &ChatManager::rejectFileTransferRequest, this,
                &ClientWidget::rejectFileTransferRequest);
        connect(StatusObjects::chatManager, &ChatManager::fileTransactionError, this,
                &ClientWidget::transactionError);
    }
}

// The windows outside the main window: the call pop-up, the two notices and
// the chat announcer.
void ClientWidget::setupPopups()
{
    m_notifyWindow = new NotifyWindow(nullptr, "notifyWindow");
    connect(m_notifyWindow, &NotifyWindow::openEdit, this, &ClientWidget::openNoteEdit);
    connect(m_notifyWindow, &NotifyWindow::showConnectionViewer, this,
            &ClientWidget::showConnectionViewerTab);
    // The pop-up sits in the top left corner, where a main window near it
    // has its menu bar; in a short window its rows reach the status line
    // too: it stays clear of both, and moves with the window as the notices do.
    keepClear(m_notifyWindow, true);
    // The two notice windows: bottom left and bottom right.
    m_messageWindowLeft = new QvxtMessageWindow;
    m_messageWindowLeft->setObjectName(QStringLiteral("messageWindowLeft"));
    m_messageWindowLeft->setCorner(3);
    m_messageWindowRight = new QvxtMessageWindow;
    m_messageWindowRight->setObjectName(QStringLiteral("messageWindowRight"));
    m_messageWindowRight->setCorner(2);
    keepStatusLineClear(m_messageWindowLeft);
    keepStatusLineClear(m_messageWindowRight);
    connect(m_messageWindowLeft, &QvxtMessageWindow::closed, this, &ClientWidget::hideOldCallMessageWindow);
    connect(m_messageWindowLeft, &QvxtMessageWindow::activated, this, &ClientWidget::markOldCall);
    connect(m_messageWindowLeft, &QvxtMessageWindow::activatedRight, this, &ClientWidget::showCallList);
    connect(m_messageWindowRight, &QvxtMessageWindow::closed, this,
            &ClientWidget::hideOldReminderMessageWindow);
    connect(m_messageWindowRight, &QvxtMessageWindow::activated, this, &ClientWidget::markOldReminder);
    if (CallManager *calls = TelephonyObjects::callManager) {
        connect(calls, &CallManager::missedCalls, this, &ClientWidget::showOldCallMessageWindow);
        connect(calls, &CallManager::noMissedCalls, this, &ClientWidget::hideOldCallMessageWindow);
    }
    if (ContactsObjects::reminderManager)
        connect(ContactsObjects::reminderManager, &ReminderManager::remindersDue, this,
                &ClientWidget::showOldReminderMessageWindow);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &ClientWidget::aboutToQuit);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && now->window() == this && isVisible() && !now->isVisible())
            focusShownView();
    });
    m_chatAnnouncer = new ChatAnnouncer;
    connect(this, &QObject::destroyed, [window = m_chatAnnouncer] { delete window; });
    connect(m_chatAnnouncer, &ChatAnnouncer::showChatRoom, this, &ClientWidget::showChatRoom);
}

void ClientWidget::setupErrorReports()
{
    if (GlobalObjects::serverProcess)
        connect(GlobalObjects::serverProcess, &jxsock_proc::processExitError, this,
                &ClientWidget::warnJxSock);
    if (GlobalObjects::errorLog)
        connect(GlobalObjects::errorLog, &QvxtErrorLog::newError, this, &ClientWidget::errorLogMessage);
}

ClientWidget::~ClientWidget()
{
    saveSettings();
    // Children destroyed by QWidget's destructor still cause signals (the
    // tab widget losing its tabs, the journal saving its header): by then
    // this is no ClientWidget any more.
    const QList<QObject *> children = findChildren<QObject *>();
    for (QObject *child : children)
        QObject::disconnect(child, nullptr, this, nullptr);
    const QObject *managers[] = {GlobalObjects::settingsManager,
                                 TelephonyObjects::connectionManager,
                                 GlobalObjects::session,
                                 GlobalObjects::cfgManager,
                                 TelephonyObjects::callManager,
                                 ContactsObjects::reminderManager,
                                 GlobalObjects::serverProcess,
                                 GlobalObjects::errorLog,
                                 qApp};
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
    delete m_noteEditor;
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
    // The client lives in the tray: closing hides it, unless it runs its own
    // server (then closing ends both) or the program is quitting.
    if (GlobalObjects::localServerMode || m_quitting) {
        event->accept();
        // The program does not quit on its own when its last window
        // closes: this close ends it.
        if (GlobalObjects::localServerMode && !m_quitting)
            emit closedForGood();
        return;
    }
    event->ignore();
    hideOrMinimise();
}

void ClientWidget::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    for (QvxtTransparentWindow *notice : std::as_const(m_notices))
        if (notice)
            notice->placeAgain();
    if (m_noteEditor)
        m_noteEditor->show();
    setMode();
}

void ClientWidget::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    if (m_noteEditor)
        m_noteEditor->hide();
}

namespace
{
// Where the bar is on the screen; empty while the window does not show it.
QRect screenArea(const QWidget *window, const QWidget *bar)
{
    if (!window->isVisible() || window->isMinimized() || !bar->isVisible())
        return {};
    return {bar->mapToGlobal(QPoint(0, 0)), bar->size()};
}
} // namespace

QRect ClientWidget::statusLineArea() const
{
    return screenArea(this, m_statusBar);
}

QRect ClientWidget::menuBarArea() const
{
    return screenArea(this, menuBar());
}

void ClientWidget::keepStatusLineClear(QvxtTransparentWindow *notice)
{
    keepClear(notice, false);
}

void ClientWidget::keepClear(QvxtTransparentWindow *popup, bool menuBarToo)
{
    popup->setKeepClear([window = QPointer<ClientWidget>(this), menuBarToo] {
        QList<QRect> areas;
        if (window) {
            areas.append(window->statusLineArea());
            if (menuBarToo)
                areas.append(window->menuBarArea());
        }
        return areas;
    });
    m_notices.append(popup);
}

void ClientWidget::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    for (QvxtTransparentWindow *notice : std::as_const(m_notices))
        if (notice)
            notice->placeAgain();
}

void ClientWidget::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    for (QvxtTransparentWindow *notice : std::as_const(m_notices))
        if (notice)
            notice->placeAgain();
}

// Which of the three boxes fills the central area: the status history
// until the client is logged in, the tabs while the call-control link works
// (or the user chose to go on without it), the application box otherwise.
void ClientWidget::setMode()
{
    ConnectionManager *cm = TelephonyObjects::connectionManager;
    const bool noLogin =
        !GlobalObjects::session || GlobalObjects::session->sid().isEmpty() || !cm || !cm->isLoggedIn();
    const bool cti = cm && cm->isCtiEnabled();
    bool full = !noLogin && cti;
    bool application = !noLogin && !cti;
    if (m_noCtiOverride && !noLogin) {
        full = true;
        application = false;
    }
    if (!m_constructed)
        return;
    // The box that goes hides before the one that comes shows: both in the
    // central area for a moment would make the window's minimum the sum of
    // theirs, and the window would grow to it for good.
    if (!application)
        m_applicationBox->hide();
    if (!noLogin)
        m_statusBox->hide();
    if (full) {
        const bool wasHidden = m_tabsBox->isHidden();
        const QSize before = size();
        m_tabsBox->show();
        if (isVisible()) {
            m_toolBar->show();
            if (numSetting("window", "view_monitor") != 0)
                m_monitorDock->show();
            if (numSetting("window", "view_bookmarks") != 0)
                m_bookmarksDock->show();
            // A window too small for the tabs (the first start's) grows to
            // the least they need; it grows on to their full size, within
            // the screen, so that a call's picture fits.  A window that
            // holds them keeps its size.
            layout()->activate();
            if (wasHidden && size() != before && !isMaximized()) {
                resize(size().expandedTo(sizeHint()));
                keepOnScreen(this);
            }
        }
        // The lookup tab takes the focus only where it shows: a hidden
        // page would take the keys typed next.  Tabs the program brings
        // back give the keys back where the user left them on the page.
        if (wasHidden) {
            qCDebug(lcClient).noquote() << QStringLiteral("main window: tabs shown");
            QWidget *page = m_tabWidget->currentWidget();
            if (m_tabsFocus && m_tabsFocus->isVisible() && page && page->isAncestorOf(m_tabsFocus))
                m_tabsFocus->setFocus(Qt::OtherFocusReason);
            else
                tabPageChanged(page);
            m_tabsFocus = nullptr;
        }
    } else {
        if (QWidget *focus = focusWidget(); focus && !m_tabsBox->isHidden() && m_tabsBox->isAncestorOf(focus))
            m_tabsFocus = focus;
        m_tabsBox->hide();
        m_toolBar->hide();
        m_monitorDock->hide();
        m_bookmarksDock->hide();
        m_messageWindowLeft->hide();
        m_messageWindowRight->hide();
    }
    m_applicationBox->setVisible(application);
    m_statusBox->setVisible(noLogin);
    if (!full)
        focusShownView();
}

void ClientWidget::focusShownView()
{
    // Qt leaves the focus on a widget that was hidden with its box (and
    // sets it there when asked): typed keys would edit and dial in a view
    // the user cannot see.
    QWidget *focus = focusWidget();
    if (focus && focus->isVisible())
        return;
    // A page whose own focus target is hidden must not bring us back here.
    static bool placing = false;
    if (placing)
        return;
    const QScopedValueRollback<bool> guard(placing, true);
    if (m_statusBox->isVisible())
        m_statusHistory->setFocus();
    else if (m_applicationBox->isVisible())
        m_applicationBox->setFocus();
    else if (m_tabsBox->isVisible())
        tabPageChanged(m_tabWidget->currentWidget());
}

void ClientWidget::ignore()
{
    const bool first = !m_noCtiOverride;
    m_noCtiOverride = true;
    setMode();
    // The status line stops pointing at F3 once it was pressed.
    if (first && m_ctiDownShown && m_missingParts.isEmpty())
        addStatusText(loggedInStatus(), true);
}

void ClientWidget::showAndRaise()
{
    if (isHidden())
        show();
    if (isMinimized())
        showNormal();
    raise();
    QWidget::activateWindow();
}

void ClientWidget::activateWindow()
{
    raise();
    QWidget::activateWindow();
}

void ClientWidget::aboutToQuit()
{
    m_quitting = true;
}

void ClientWidget::openPage(QWidget *page)
{
    showAndRaise();
    if (m_tabWidget->currentWidget() == page)
        showPageAnew(page);
    else
        m_tabWidget->setCurrentWidget(page); // tabChanged shows it anew
}

void ClientWidget::showPageAnew(QWidget *page)
{
    if (auto *tab = qobject_cast<CallListTab *>(page))
        tab->showAnew();
    else if (auto *tab = qobject_cast<ReminderListTab *>(page))
        tab->showAnew();
    else if (auto *tab = qobject_cast<LookupTab *>(page))
        tab->showAnew();
    // Hidden tabs (not logged in) take no key; the log-in places it.
    if (m_tabsBox->isVisible())
        tabPageChanged(page);
}

void ClientWidget::showLookupTab()
{
    openPage(m_lookupTab);
    m_lookupTab->selectInput();
}

void ClientWidget::showLookupOrConnectionTab()
{
    ConnectionManager *cm = TelephonyObjects::connectionManager;
    if (cm && cm->hasOwnCall()) {
        showConnectionViewerTab();
        m_notifyWindow->showAllItems();
    } else {
        showLookupTab();
    }
}

void ClientWidget::showConnectionViewerTab()
{
    showAndRaise();
    if (m_connectionTab)
        m_tabWidget->setCurrentWidget(m_connectionTab);
}

void ClientWidget::showCallListTab()
{
    openPage(m_callListTab);
}

void ClientWidget::showReminderTab()
{
    openPage(m_reminderTab);
}

void ClientWidget::checkHide()
{
    // A minimised window leaves the task bar; the tray brings it back.
    // Without a tray it stays minimised, where the user can still find it.
    if (isMinimized() && isVisible() && QSystemTrayIcon::isSystemTrayAvailable() && GlobalObjects::trayIcon)
        QWidget::hide();
}

bool ClientWidget::preferences()
{
    const bool session = !GlobalObjects::sessionId().isEmpty();
    MyTabDialog dialog(this, "settings", true);
    dialog.setWindowTitle(brandedText(QStringLiteral("ZO-Zivav Eridod")));
    const QList<PreferencePage> pages = preferencePages(&dialog);
    for (const PreferencePage &page : pages) {
        dialog.addTab(page.widget, page.label);
        if (page.needsSession)
            dialog.setTabEnabled(page.widget, session);
    }
    dialog.setCancelButton(tr("cancel"));
    dialog.resize(dialog.sizeHint());
    qCDebug(lcClient) << "preferences dialog open";
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // One batch: every changed group is saved and announced once, after
    // all pages have written.
    QvxtSettingsManager *s = settings();
    if (s)
        s->beginUpdate();
    for (const PreferencePage &page : pages)
        if (page.apply && (session || !page.needsSession))
            page.apply();
    // A refused log-in is not tried again on its own: confirming the
    // preferences is the user's request to try once more, changed or not.
    ConnectionManager *cm = TelephonyObjects::connectionManager;
    if (s && cm && !cm->isLoggedIn() && cm->listener()->loginRefused())
        s->markGroupChanged(QStringLiteral("server"));
    if (s)
        s->endUpdate();
    return true;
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
    ConnectionManager *cm = TelephonyObjects::connectionManager;
    const QStringList apps = cm ? cm->serverApps() : QStringList();
    const bool admin = GlobalObjects::session && GlobalObjects::session->isAdmin();
    const bool enabled[] = {apps.contains(QStringLiteral("set")), apps.contains(QStringLiteral("bill")),
                            apps.contains(QStringLiteral("contact")), admin};
    for (int i = 0; i < 4; ++i) {
        m_appActions[i]->setEnabled(enabled[i]);
        m_appToolItems[i]->setVisible(enabled[i]);
    }
    // The chat room is a page only while the user has the chat right.
    const bool chat = GlobalObjects::session && GlobalObjects::session->hasChatRight();
    const int chatPage = m_tabWidget->indexOf(m_chatBox);
    if (!chat && chatPage >= 0) {
        // The page that takes the chat's place is not one the user opened.
        const QScopedValueRollback<bool> byProgram(m_pageByProgram, true);
        m_tabWidget->removeTab(chatPage);
    } else if (chat && chatPage < 0) {
        addChatPage();
    }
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
    ConnectionManager *cm = TelephonyObjects::connectionManager;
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
            qCDebug(lcClient).noquote()
                << QStringLiteral("ClientWidget: %1 from %2 ignored").arg(command, from);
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
        if (TelephonyObjects::callManager)
            TelephonyObjects::callManager->update();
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
                          : QFileDialog::getOpenFileName(this, tr("choose_pixmap"), QDir::homePath(),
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

void ClientWidget::incomingMessage(const QString &from, const QString &msg)
{
    if (isVisible() && !isMinimized() && m_tabWidget->currentWidget() == m_chatBox)
        return;
    m_chatAnnouncer->announce(from, msg);
}

void ClientWidget::addChatPage()
{
    m_tabWidget->addTab(m_chatBox, QIcon(GlobalObjects::iconPixmap(QStringLiteral("0038"), 24)), tr("chat"));
}

void ClientWidget::showChatRoom()
{
    if (m_tabWidget->indexOf(m_chatBox) < 0)
        addChatPage();
    showNormal();
    raise();
    activateWindow();
    m_tabWidget->setCurrentWidget(m_chatBox);
}

void ClientWidget::showFileTransferMessageBox(FileTransferInfo *record)
{
    if (!m_fileTransferBox) {
        qCDebug(lcClient).noquote() << QStringLiteral("error in showFileTransferMessageBox");
        return;
    }
    m_fileTransferBox->setTransfer(record);
    m_fileTransferBox->showRequest();
}

void ClientWidget::rejectFileTransferRequest(FileTransferInfo *record)
{
    if (!m_fileTransferBox) {
        qCDebug(lcClient).noquote() << QStringLiteral("error in rejectFileTransferRequest");
        return;
    }
    m_fileTransferBox->setTransfer(record);
    m_fileTransferBox->showRejected();
}

void ClientWidget::transactionError(FileTransferInfo *record)
{
    if (!m_fileTransferBox) {
        qCDebug(lcClient).noquote() << QStringLiteral("error in transactionError");
        return;
    }
    m_fileTransferBox->setTransfer(record);
    m_fileTransferBox->showError();
}

namespace
{

// Fills %1, %2, ... where the translation has them; a text without a
// marker (an untranslated key) stays as it is.
QString fill(QString text, const QStringList &args)
{
    for (qsizetype i = args.size(); i > 0; --i)
        text.replace(QStringLiteral("%%1").arg(i), args[i - 1]);
    return text;
}

// Why a log-in failed, in the user's language; the server's own words only
// where the client has none of its own for the case.
QString failureText(jxsock_connection::Failure failure, const QString &text)
{
    using F = jxsock_connection::Failure;
    switch (failure) {
    case F::Busy:
        return QCoreApplication::translate("ClientWidget", "reason_busy");
    case F::ClosedBeforeAnswer:
        return QCoreApplication::translate("ClientWidget", "reason_closed");
    case F::NoConnection:
        return QCoreApplication::translate("ClientWidget", "reason_no_connection");
    case F::Lost:
        return QCoreApplication::translate("ClientWidget", "reason_lost");
    default:
        return text;
    }
}

} // namespace

void ClientWidget::setStatusLamp(bool ok)
{
    QPalette palette = m_statusLamp->palette();
    palette.setColor(QPalette::Window, ok ? QColor(0, 255, 0) : QColor(255, 0, 0));
    m_statusLamp->setPalette(palette);
    qCDebug(lcClient).noquote()
        << QStringLiteral("status lamp: %1").arg(ok ? QStringLiteral("green") : QStringLiteral("red"));
}

bool ClientWidget::lampOk() const
{
    const ConnectionManager *cm = TelephonyObjects::connectionManager;
    return cm && cm->isLoggedIn() && m_ctiReported && cm->isCtiEnabled() && m_missingParts.isEmpty();
}

void ClientWidget::addStatusText(const QString &text, bool)
{
    // A stopping local server takes its connections with it: not news.
    if (GlobalObjects::serverProcess && GlobalObjects::serverProcess->isShuttingDown())
        return;
    const QStringList pieces = text.split(u'\t', Qt::SkipEmptyParts);
    m_statusText->setText(pieces.value(0));
    QString line = text;
    line.replace(u'\t', u' ');
    // The bar shows the first piece, elided: its tooltip has the whole line.
    m_statusText->setToolTip(line);
    m_statusHistory->addItem(line);
    qCDebug(lcClient).noquote() << QStringLiteral("status: %1").arg(line);
}

void ClientWidget::showLoginStatus(const QString &text, int state)
{
    const QString prefix = QStringLiteral("%1 %2 ").arg(brandedText(QStringLiteral("ZO-Zivav Eridod")),
                                                        GlobalObjects::version());
    const QString server = brandedText(QStringLiteral("VA-Vorir Urizod"));
    bool failed = true;
    QString status;
    const QString here = GlobalObjects::serverHost() + u':' + QString::number(GlobalObjects::serverPort());
    if (state == -1) {
        // The port advice only where this port never worked: a connection
        // that worked and was lost (a server restart) says just that.
        const char *key = m_reachedServer == here ? "connection_to_host_lost" : "connection_to_host_failed";
        if (!GlobalObjects::localServerMode)
            status = prefix + fill(tr(key), {server, GlobalObjects::serverHost(),
                                             QString::number(GlobalObjects::serverHttpPort()),
                                             QString::number(GlobalObjects::serverPort()),
                                             QString::number(ConnectionManager::retryInterval() / 1000)});
    } else if (state == 0) {
        // The server's word for a wrong user or password is English; the
        // client says it in its own language, and that it will not try again.
        // The server spells it "authentification" on the wire; either is taken.
        const bool credentials = text.startsWith(QLatin1String("authentication failed")) ||
                                 text.startsWith(QLatin1String("authentification failed"));
        // A login that can pass later ("server busy", a close before the
        // answer) says that the client tries again by itself.
        const ConnectionManager *cm = TelephonyObjects::connectionManager;
        const bool retrying = !credentials && cm && cm->isRetryPending();
        const QString reason = cm ? failureText(cm->listener()->lastFailure(), text) : text;
        status = prefix + fill(tr(credentials ? "login_refused_credentials"
                                  : retrying  ? "login_retry"
                                              : "login_failed"),
                               {server, reason, GlobalObjects::serverHost(), GlobalObjects::serverUser(),
                                QString::number(ConnectionManager::retryInterval() / 1000)});
    } else {
        failed = false;
        m_loginVersion = text;
        m_reachedServer = here;
        // A new CTI log-in brings the other connections up anew.
        m_missingParts.clear();
        const ConnectionManager *cm = TelephonyObjects::connectionManager;
        m_ctiDownShown = m_ctiReported && cm && !cm->isCtiEnabled();
        status = loggedInStatus();
    }
    setStatusLamp(!failed && lampOk());
    if (!status.isEmpty())
        addStatusText(status, failed);
    setMode();
}

QString ClientWidget::loggedInStatus() const
{
    const QString prefix = QStringLiteral("%1 %2 ").arg(brandedText(QStringLiteral("ZO-Zivav Eridod")),
                                                        GlobalObjects::version());
    // The prefix names the client's version: the server's is named only
    // where it differs, so that one version never shows twice.
    const QString serverVersion = m_loginVersion == GlobalObjects::version() ? QString() : m_loginVersion;
    // Logged in says nothing of the PBX: without the server's link to it
    // the line says so, and how to go on until it is back.
    const ConnectionManager *cm = TelephonyObjects::connectionManager;
    const bool ctiDown = m_ctiReported && cm && !cm->isCtiEnabled();
    QString status = prefix + fill(tr(ctiDown ? "connection_to_host_no_cti" : "connection_to_host"),
                                   {brandedText(QStringLiteral("VA-Vorir Urizod")), serverVersion,
                                    GlobalObjects::serverUser(), GlobalObjects::serverHost()});
    if (ctiDown && !m_noCtiOverride)
        status += u' ' + tr("no_cti_howto");
    status.replace(QStringLiteral("  "), QStringLiteral(" "));
    return status;
}

void ClientWidget::showCtiState()
{
    const ConnectionManager *cm = TelephonyObjects::connectionManager;
    if (!cm || !cm->isLoggedIn() || !m_ctiReported)
        return;
    const bool down = !cm->isCtiEnabled();
    if (down == m_ctiDownShown)
        return;
    m_ctiDownShown = down;
    // A connection still missing keeps its own line; the log-in line comes
    // back with the whole.
    if (m_missingParts.isEmpty())
        addStatusText(loggedInStatus(), down);
}

void ClientWidget::showPartMissing(const QString &prefix, const QString &part,
                                   jxsock_connection::Failure failure, const QString &text)
{
    // Without the CTI log-in its own status says what is wrong.
    const ConnectionManager *cm = TelephonyObjects::connectionManager;
    if (!cm || !cm->isLoggedIn())
        return;
    if (!m_missingParts.contains(prefix))
        m_missingParts.append(prefix);
    const QString status =
        QStringLiteral("%1 %2 ").arg(brandedText(QStringLiteral("ZO-Zivav Eridod")),
                                     GlobalObjects::version()) +
        fill(tr("part_retry"),
             {brandedText(QStringLiteral("VA-Vorir Urizod")), part, failureText(failure, text),
              GlobalObjects::serverHost(), QString::number(ConnectionManager::retryInterval() / 1000)});
    setStatusLamp(false);
    addStatusText(status, true);
    setMode();
}

void ClientWidget::showPartWhole(const QString &prefix)
{
    if (!m_missingParts.removeOne(prefix) || !m_missingParts.isEmpty())
        return;
    // Whole again: the log-in line once more, and the lamp with it.
    const ConnectionManager *cm = TelephonyObjects::connectionManager;
    if (cm && cm->isLoggedIn())
        showLoginStatus(m_loginVersion, 1);
}

void ClientWidget::cfgProgress(int done, int total)
{
    if (done == total) {
        updateStatusLamp();
        return;
    }
    QPalette palette = m_statusLamp->palette();
    palette.setColor(QPalette::Window, QColor(255, 255, 0));
    m_statusLamp->setPalette(palette);
}

void ClientWidget::setConnectionDuration(bool running, int seconds, int minutes, int hours)
{
    QPalette palette = m_durationLabel->palette();
    if (running) {
        m_durationLabel->setText(QStringLiteral("%1:%2:%3")
                                     .arg(hours, 2, 10, QLatin1Char('0'))
                                     .arg(minutes, 2, 10, QLatin1Char('0'))
                                     .arg(seconds, 2, 10, QLatin1Char('0')));
        palette.setColor(QPalette::Window, QColor(255, 102, 102));
    } else {
        // The last call's duration stays readable on grey.
        palette.setColor(QPalette::Window, QColor(204, 204, 204));
    }
    m_durationLabel->setPalette(palette);
}

void ClientWidget::errorLogMessage(const QString &text, QvxtErrorLog::ErrorClass errorClass)
{
    QColor colour(0, 0, 0);
    switch (errorClass) {
    case QvxtErrorLog::ErrorClass::Notice:
        colour = QColor(0, 0, 240);
        break;
    case QvxtErrorLog::ErrorClass::ServiceError:
    case QvxtErrorLog::ErrorClass::ClientFailure:
    case QvxtErrorLog::ErrorClass::Severe:
        colour = QColor(240, 0, 0);
        break;
    default:
        break;
    }
    m_statusBar->colorMessage(text, 5000, colour);
}

void ClientWidget::warnJxSock()
{
    QMessageBox::warning(this, tr("warning"), tr("jxsock_shutdown_unexpected"), QMessageBox::Ok);
}

void ClientWidget::settingsChanged(const QStringList &groups)
{
    if (groups.contains(QStringLiteral("statussettings")) && GlobalObjects::objectCache)
        GlobalObjects::objectCache->clearCache();
    // Another server or user (a profile, a host, a user name): the
    // extensions named by the last one go.
    if (groups.contains(QStringLiteral("server")))
        InformationItemExtensionInfos::serverChanged(GlobalObjects::objectCache);
    if (groups.contains(QStringLiteral("preferences"))) {
        m_idle->setIdleTimeout(numSetting("preferences", "idle"));
        GlobalObjects::checkOwnExtension();
    }
}

QMenu *ClientWidget::buildProfileMenu()
{
    const QStringList profiles = GlobalObjects::serverProfiles();
    if (profiles.isEmpty())
        return nullptr;
    const QString current = GlobalObjects::currentProfile();
    auto *menu = new QMenu(this);
    for (int i = 0; i < profiles.size(); ++i) {
        QAction *item = menu->addAction(plainTitle(profiles[i]));
        item->setData(i);
        item->setCheckable(true);
        item->setChecked(profiles[i] == current);
    }
    menu->addSeparator();
    QAction *automatic = menu->addAction(QStringLiteral("auto"));
    automatic->setData(9999);
    automatic->setCheckable(true);
    automatic->setChecked(current.isEmpty());
    connect(menu, &QMenu::triggered, this, [profiles](QAction *chosen) {
        const int id = chosen->data().toInt();
        GlobalObjects::setCurrentProfile(id == 9999 ? QString() : profiles.value(id));
    });
    return menu;
}

bool ClientWidget::isMenuKey(const QKeyCombination &key) const
{
    const QKeySequence sequence(key);
    for (const QAction *top : menuBar()->actions())
        if (const QMenu *menu = top->menu())
            for (const QAction *item : menu->actions())
                if (!item->shortcut().isEmpty() && item->shortcut() == sequence)
                    return true;
    return false;
}

bool ClientWidget::eventFilter(QObject *watched, QEvent *event)
{
    // A menu's key wins over the lookup field's editing key of the same
    // combination: the field then lets the shortcut go to the window.
    if (event->type() == QEvent::ShortcutOverride && m_lookupTab &&
        watched == m_lookupTab->searchField()->lineEdit() &&
        isMenuKey(static_cast<QKeyEvent *>(event)->keyCombination())) {
        event->ignore();
        return true;
    }
    if (watched == menuBar()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            m_menuByMouse = true;
            break;
        case QEvent::Shortcut: // Alt and the title's letter
            m_menuByMouse = false;
            break;
        case QEvent::FocusIn:
            // Escape closed a menu that a click opened: the bar took the
            // focus to be walked with the keys, which this user does not
            // do; what he types next belongs where he was.
            if (m_menuByMouse && static_cast<QFocusEvent *>(event)->reason() == Qt::MenuBarFocusReason) {
                m_menuByMouse = false;
                m_leaveMenuBar = true;
                QTimer::singleShot(0, this, &ClientWidget::leaveMenuBar);
            }
            break;
        case QEvent::ShortcutOverride:
            // A key typed before the bar was left goes where the focus
            // returns (the shortcut lookup and the key press come after).
            if (m_leaveMenuBar) {
                leaveMenuBar();
                event->ignore();
                return true;
            }
            break;
        default:
            break;
        }
    }
    if (watched == m_statusLamp && event->type() == QEvent::MouseButtonRelease) {
        if (QMenu *menu = buildProfileMenu()) {
            menu->exec(QCursor::pos());
            delete menu;
        }
        return false; // the lamp sees every event too
    }
    return QMainWindow::eventFilter(watched, event);
}

void ClientWidget::keysBackAfterMenu()
{
    // Closed for good (not for the next menu of the bar): the next one
    // opens by a click or a key of its own.
    if (!QApplication::activePopupWidget())
        m_menuByMouse = false;
    if (m_menuItemTaken || QApplication::activePopupWidget() || QApplication::activeModalWidget() ||
        !isVisible())
        return;
    // Only while the program is the active one and its active window is
    // the menu that is gone: another window of it, or another program,
    // keeps the keys.
    const QWidget *active = QApplication::activeWindow();
    if (!active || (active != this && active->isVisible()))
        return;
    if (active != this)
        activateWindow();
    // As a closed menu leaves it: the lookup field keeps its cursor.
    QWidget *keys = focusWidget();
    if (keys && QApplication::focusWidget() != keys)
        keys->setFocus(Qt::PopupFocusReason);
}

void ClientWidget::leaveMenuBar()
{
    if (!m_leaveMenuBar)
        return;
    m_leaveMenuBar = false;
    // The bar's own Escape ends its keyboard mode and hands the focus back.
    if (menuBar()->hasFocus()) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(menuBar(), &escape);
    }
}

void ClientWidget::showOldCallMessageWindow(int count)
{
    const QString text = fill(tr(count == 1 ? "single_not_answered_call" : "more_not_answered_calls"),
                              {QString::number(count)});
    m_messageWindowLeft->showMessage(QStringLiteral("<font color=#ef483f><b>") + text +
                                     QStringLiteral("</b></font><br>") +
                                     tr(count == 1 ? "click_to_display_one" : "click_to_display"));
}

void ClientWidget::hideOldCallMessageWindow()
{
    m_messageWindowLeft->hide();
    if (TelephonyObjects::callManager)
        TelephonyObjects::callManager->storeConfirmationTime();
}

void ClientWidget::markOldCall()
{
    showCallListTab();
    m_callListTab->enableFilter(true);
    if (CallManager *calls = TelephonyObjects::callManager) {
        calls->setMissedOnly(true);
        calls->confirmMissedCalls();
    }
    m_messageWindowLeft->hide();
}

void ClientWidget::showCallList()
{
    showCallListTab();
    m_messageWindowLeft->hide();
}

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
    ConnectionManager *cm = TelephonyObjects::connectionManager;
    if (!cm)
        return;
    // The own extension, as the manager read it from preferences:client.
    cm->dial(cm->ownExtension(), contact, index);
    // Mail and web addresses leave the current tab.
    if (index == -2 || (index >= 0 && contact.getComm(index).isTelephone()) || contact.isInternal())
        showConViewer();
}

void ClientWidget::ignoreClipboardOnce()
{
    m_ignoreClipboardOnce = true;
}

void ClientWidget::observeClipboard(bool) {}

void ClientWidget::clipboardDataChanged() {}

void ClientWidget::showConViewer()
{
    if (m_connectionTab)
        m_tabWidget->setCurrentWidget(m_connectionTab);
}

void ClientWidget::editNumber(const QString &number)
{
    m_lookupTab->editText(number);
}

void ClientWidget::typeIntoLookup(const QString &text)
{
    // A number typed or pasted on a list of the window (the journal, the
    // reminders, the monitor, the bookmarks, the chat's users) starts anew
    // in the lookup field, where the keys after it go too and Return dials
    // it.  From a floating dock the main window takes the keys after it.
    if (!isActiveWindow())
        activateWindow();
    m_tabWidget->setCurrentWidget(m_lookupTab);
    m_lookupTab->editText(text);
}

void ClientWidget::disconnect()
{
    if (ConnectionManager *cm = TelephonyObjects::connectionManager)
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
    if (!m_noteEditor) {
        m_noteEditor = new NoteEditor;
        m_noteEditor->setAttribute(Qt::WA_DeleteOnClose, false);
        connect(m_noteEditor, &NoteEditor::noteEditorClosed, this, &ClientWidget::deleteNoteEditor);
    }
    m_noteEditor->openFor(contact);
    m_noteEditor->activateWindow();
}

// The window is still inside its close handling: it goes once that returned.
void ClientWidget::deleteNoteEditor()
{
    if (m_noteEditor)
        m_noteEditor->deleteLater();
    m_noteEditor = nullptr;
}

namespace
{
bool runReminderDialog(ReminderObject &reminder, QWidget *parent)
{
    ReminderCreator dialog(&reminder, parent, nullptr, true);
    dialog.exec();
    return dialog.result() == QDialog::Accepted;
}
bool (*reminderDialogRunner)(ReminderObject &, QWidget *) = runReminderDialog;
} // namespace

void ClientWidget::setReminderDialogRunner(bool (*runner)(ReminderObject &, QWidget *))
{
    reminderDialogRunner = runner ? runner : runReminderDialog;
}

void ClientWidget::createReminder(const ContactObject &contact)
{
    const QDateTime now = GlobalObjects::currentDateTime();
    ReminderObject reminder;
    reminder.contact = contact;
    reminder.number = contact.firstComm().number;
    reminder.user = GlobalObjects::serverUser();
    reminder.comment = tr("call");
    reminder.due_on = QDateTime(now.date(), QTime(now.time().hour(), now.time().minute()));
    if (reminderDialogRunner(reminder, this) && ContactsObjects::reminderManager)
        ContactsObjects::reminderManager->putReminder(reminder);
}

void ClientWidget::editReminder(ReminderObject &reminder)
{
    ReminderObject copy = reminder;
    if (reminderDialogRunner(copy, this)) {
        if (ContactsObjects::reminderManager)
            ContactsObjects::reminderManager->putReminder(copy);
        reminder = copy;
    }
}

void ClientWidget::showOldReminderMessageWindow(int count)
{
    if (count <= 0) {
        m_oldReminderMessage.clear();
        if (m_messageWindowRight)
            m_messageWindowRight->hide();
        return;
    }
    QString text = count == 1 ? tr("single_old_reminder") : tr("more_old_reminder");
    if (text.contains(QLatin1String("%1")))
        text = text.arg(count);
    m_oldReminderMessage = QStringLiteral("<font color=#ef483f><b>") + text +
                           QStringLiteral("</b></font><br>") +
                           tr(count == 1 ? "click_to_display_one" : "click_to_display");
    if (m_messageWindowRight)
        m_messageWindowRight->showMessage(m_oldReminderMessage);
}

void ClientWidget::markOldReminder()
{
    if (m_messageWindowRight)
        m_messageWindowRight->hide();
    showReminderTab();
    if (ContactsObjects::reminderManager)
        ContactsObjects::reminderManager->acknowledgeDue();
    m_oldReminderMessage.clear();
}

void ClientWidget::hideOldReminderMessageWindow()
{
    if (m_messageWindowRight)
        m_messageWindowRight->hide();
    if (ContactsObjects::reminderManager)
        ContactsObjects::reminderManager->acknowledgeDue();
    m_oldReminderMessage.clear();
}

void ClientWidget::tabChanged(int index)
{
    QWidget *page = m_tabWidget ? m_tabWidget->widget(index) : nullptr;
    if (!page)
        return;
    // A page the user turns to (a click on its tab, its key) starts anew.
    if (m_pageByProgram)
        tabPageChanged(page);
    else
        showPageAnew(page);
}

// Focus follows the page by its class, so pages added later (the chat
// room) need no pointer here.  Typed calls: a renamed method fails the
// build instead of a call by name failing at run time.
void ClientWidget::tabPageChanged(QWidget *page)
{
    if (!page)
        return;
    if (auto *tab = qobject_cast<ConnectionTab *>(page)) {
        tab->focusInput();
    } else if (auto *tab = qobject_cast<ReminderListTab *>(page)) {
        tab->focusList();
    } else if (auto *tab = qobject_cast<CallListTab *>(page)) {
        tab->focusList();
    } else if (auto *chat = qobject_cast<ChatBox *>(page)) {
        chat->setFocus();
        chat->focusInput();
    } else if (qobject_cast<LookupTab *>(page)) {
        page->setFocus();
    }
}

void ClientWidget::restoreGeometryAndDocks()
{
    int x = numSetting("window", "win_x");
    int y = numSetting("window", "win_y");
    int w = numSetting("window", "win_w");
    int h = numSetting("window", "win_h");
    const bool maximised = numSetting("window", "win_max") != 0;
    // A position from another desktop (a screen since removed) would put
    // the window where nobody sees it.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect desktop = screen ? screen->virtualGeometry() : QRect(0, 0, 1024, 768);
    if (x < desktop.left() || x > desktop.right())
        x = 40;
    if (y < desktop.top() || y > desktop.bottom())
        y = 40;
    resize(w, h);
    move(x, y);
    // A geometry saved on a larger screen (or a window once widened past
    // it) comes back within this one, status line and frame included.
    keepOnScreen(this);
    if (maximised)
        setWindowState(windowState() | Qt::WindowMaximized);
    const QString docks = settingText(settings(), "window", "docks");
    // An unreadable layout is ignored: the window keeps the one it built.
    if (!docks.isEmpty())
        restoreState(QByteArray::fromBase64(docks.toLatin1()));
}

void ClientWidget::saveSettings()
{
    QvxtSettingsManager *s = settings();
    if (!s)
        return;
    const QString window = QStringLiteral("window");
    s->beginUpdate();
    // The normal geometry, so a maximised window comes back to the size it
    // had before.
    const QRect normal = isMaximized() ? normalGeometry() : QRect(pos(), size());
    s->writeNumEntry(window, QStringLiteral("win_x"), normal.x());
    s->writeNumEntry(window, QStringLiteral("win_y"), normal.y());
    s->writeNumEntry(window, QStringLiteral("win_w"), normal.width());
    s->writeNumEntry(window, QStringLiteral("win_h"), normal.height());
    s->writeNumEntry(window, QStringLiteral("win_max"), isMaximized() ? 1 : 0);
    s->writeEntry(window, QStringLiteral("docks"), QString::fromLatin1(saveState().toBase64()));
    s->endUpdate();
}

void ClientWidget::viewMonitor(bool on)
{
    if (settings())
        settings()->writeNumEntry(QStringLiteral("window"), QStringLiteral("view_monitor"), on ? 1 : 0);
    m_monitorDock->setVisible(on);
}

void ClientWidget::viewBookmarks(bool on)
{
    if (settings())
        settings()->writeNumEntry(QStringLiteral("window"), QStringLiteral("view_bookmarks"), on ? 1 : 0);
    m_bookmarksDock->setVisible(on);
}

void ClientWidget::viewMonitorFloat(bool on)
{
    if (settings())
        settings()->writeNumEntry(QStringLiteral("window"), QStringLiteral("view_monitor_float"), on ? 1 : 0);
}

void ClientWidget::viewBookmarksFloat(bool on)
{
    if (settings())
        settings()->writeNumEntry(QStringLiteral("window"), QStringLiteral("view_bookmarks_float"),
                                  on ? 1 : 0);
}

void ClientWidget::viewMonitorFix(bool on)
{
    if (settings())
        settings()->writeNumEntry(QStringLiteral("window"), QStringLiteral("view_monitor_fix"), on ? 1 : 0);
}

void ClientWidget::viewBookmarksFix(bool on)
{
    if (settings())
        settings()->writeNumEntry(QStringLiteral("window"), QStringLiteral("view_bookmarks_fix"), on ? 1 : 0);
}

// The stay-on-top switch means something only while the dock floats.
void ClientWidget::enableViewMonitorFloat(bool floating)
{
    m_monitorFloatAction->setEnabled(floating);
}

void ClientWidget::enableViewBookmarksFloat(bool floating)
{
    m_bookmarksFloatAction->setEnabled(floating);
}

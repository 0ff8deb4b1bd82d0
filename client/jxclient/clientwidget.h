// The client's one main window.  The start-up creates it once, after every
// manager, and deletes it after the event loop.  It builds the visible
// client (tabs, docks, menus, tool bar, status bar, accelerators, the call
// pop-up) in a fixed order and wires the managers' signals to them and to
// its own slots.  Until the construction is complete (constructed()),
// setMode() changes nothing, so signals raised while actions are set up
// cannot show half-built parts.
#pragma once

#include "client/contacts/contactobject.h"
#include "client/contacts/importexport.h"
#include "client/core/jxsock_connection.h"
#include "client/core/qvxterrorlog.h"
#include "client/core/updatecheck.h"
#include "client/jxclient/mydockwindow.h"
#include "client/status/noteeditor.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>

class CallListTab;
class ChatAnnouncer;
class ChatBox;
class FileTransferInfo;
class FileTransferMessageBox;
class ConnectionTab;
class ExtensionClientSelect;
class StatusMonitor;
class ContactObject;
class ImportExport;
class LookupTab;
class MFVWindow;
class MyDockWindow;
class MyStatusBar;
class StatusTextLabel;
class MyBookmarks;
class NotifyWindow;
class ParamstrParser;
class QAction;
class QDockWidget;
class QLabel;
class QListWidget;
class QMenu;
class QTabWidget;
class QTimer;
class QToolBar;
class QvxtAction;
class QvxtIdle;
class NoteEditor;
class QvxtMessageWindow;
class QvxtTransparentWindow;
class ReminderListTab;
class ReminderObject;

// Every product name reaches the screen through here.
QString brandedText(const QString &text);

class ClientWidget : public QMainWindow
{
    Q_OBJECT
  public:
    explicit ClientWidget(QWidget *parent = nullptr, const char *name = nullptr);
    ~ClientWidget() override;

    // Builds the tray icon's menu (empties and refills an existing one).
    void setupTrayMenu();

    bool constructed() const { return m_constructed; }
    QTabWidget *tabWidget() const { return m_tabWidget; }
    ConnectionTab *connectionTab() const { return m_connectionTab; }
    CallListTab *callListTab() const { return m_callListTab; }
    ReminderListTab *reminderTab() const { return m_reminderTab; }
    NoteEditor *noteEditor() const { return m_noteEditor; }
    // The due-reminder notice as last shown; empty while it is hidden.
    QString oldReminderMessage() const { return m_oldReminderMessage; }
    // Runs the reminder dialog on the reminder; true when it was accepted.
    // Tests replace the dialog run to answer it.
    static void setReminderDialogRunner(bool (*runner)(ReminderObject &reminder, QWidget *parent));
    QWidget *tabsBox() const { return m_tabsBox; }
    QWidget *applicationBox() const { return m_applicationBox; }
    QWidget *statusBox() const { return m_statusBox; }
    QListWidget *statusHistory() const { return m_statusHistory; }
    StatusTextLabel *statusText() const { return m_statusText; }
    QDockWidget *monitorDock() const { return m_monitorDock; }
    StatusMonitor *statusMonitor() const { return m_statusMonitor; }
    ExtensionClientSelect *clientSelect() const { return m_clientSelect; }
    QDockWidget *bookmarksDock() const { return m_bookmarksDock; }
    LookupTab *lookupTab() const { return m_lookupTab; }
    MyBookmarks *bookmarks() const { return m_bookmarks; }
    MFVWindow *dialPad() const { return m_mfv; }
    QAction *dialPadAction() const { return m_mfvAction; }
    NotifyWindow *notifyWindow() const { return m_notifyWindow; }
    QvxtMessageWindow *messageWindowLeft() const { return m_messageWindowLeft; }
    QvxtMessageWindow *messageWindowRight() const { return m_messageWindowRight; }
    QAction *handsetAction() const { return m_handsetAction; }
    QAction *headsetAction() const { return m_headsetAction; }
    QList<QvxtAction *> applicationActions() const { return m_appActions; }
    QLabel *statusLamp() const { return m_statusLamp; }
    // The status line with the lamp, and the menu bar, in screen
    // coordinates; empty while the window is not shown.
    QRect statusLineArea() const;
    QRect menuBarArea() const;
    // The corner notice keeps the status line uncovered, also when the
    // window moves or grows under it: that line tells busy, refused and
    // link-down.
    void keepStatusLineClear(QvxtTransparentWindow *notice);
    QLabel *durationLabel() const { return m_durationLabel; }
    MyStatusBar *myStatusBar() const { return m_statusBar; }
    QvxtIdle *idle() const { return m_idle; }
    QAction *monitorFloatAction() const { return m_monitorFloatAction; }
    QAction *bookmarksFloatAction() const { return m_bookmarksFloatAction; }
    // The server-profile menu of the status lamp, as it would pop up now;
    // null when server:host holds no profiles.  The caller owns it.
    QMenu *buildProfileMenu();
    // Shared by the login state and the configuration transfer.
    void setStatusLamp(bool ok);
    // Green only while the client works as a whole: the CTI log-in, the
    // server's CTI link to the PBX and every other connection.
    bool lampOk() const;
    void updateStatusLamp() { setStatusLamp(lampOk()); }
    // The first tab-separated piece goes to the status bar, the whole text
    // (tabs as blanks) to the history.  failed changes nothing.
    void addStatusText(const QString &text, bool failed);
    // Shows, restores and raises the window and makes it active.
    void showAndRaise();
    ChatBox *chatBox() const { return m_chatBox; }
    ChatAnnouncer *chatAnnouncer() const { return m_chatAnnouncer; }
    FileTransferMessageBox *fileTransferMessageBox() const { return m_fileTransferBox; }
    QTimer *dispatchTimer() const { return m_dispatchTimer; }
    QStringList pendingChangeKeys() const { return m_pendingChangeKeys; }
    bool immediateDispatch() const { return m_immediateDispatch; }
    ImportExport *importExportWindow() const { return m_importExport; }
    UpdateDialog *updateDialog() const { return m_updateDialog; }

    // The URL of a web application of the server, logged in with the
    // session id; query items follow JXSID in order.
    static QUrl webApplicationUrl(const QString &path, const QList<QPair<QString, QString>> &extra = {});
    // The picture as it is stored for a contact: fitted into 50 x 50, PNG.
    static QByteArray contactImagePng(const QImage &image);
    // Whether a pushed line that acts ("dial", "image_upload") may come from
    // this sender: the server ("#...", "@") or the user's own clients.
    static bool trustedSender(const QString &from);
    bool clipboardIgnoredOnce() const { return m_ignoreClipboardOnce; }
    // The file dialog of assignImageToContact; tests replace it.
    void setImageFileChooser(std::function<QString()> chooser) { m_chooseImageFile = std::move(chooser); }

  public slots:
    // The quit action and the tray menu's quit item end the event loop.
    void quitClient();
    void hide();
    void setMode();
    void ignore();
    void showLookupTab();
    void showLookupOrConnectionTab();
    void showConnectionViewerTab();
    void showCallListTab();
    void showReminderTab();
    void checkHide();
    // True when the user confirmed the dialog with OK.
    bool preferences();
    void appSet();
    void appBill();
    void appContact();
    void appMenu();
    void appSettings();
    void appImportExport();
    void appServiceCtl();
    void openWebApplication(const QString &path);
    void helpClient();
    void helpDeVezer();
    void about();
    void enableAppActions();
    void enableSettingsSaving();
    void dispatch(ParamstrParser &line, const QString &from, const QString &to);
    void dispatchDelayTimeout();
    void showLoginStatus(const QString &text, int state);
    // A connection that the CTI log-in brings up ("ses", "dis") failed and is
    // tried again: the status line names it until it is whole.
    void showPartMissing(const QString &prefix, const QString &part, jxsock_connection::Failure failure,
                         const QString &text);
    void showPartWhole(const QString &prefix);
    // The status line follows the server's CTI link to the PBX while logged
    // in: down, it says so and how to go on; back, the log-in line again.
    void showCtiState();
    void cfgProgress(int done, int total);
    void setConnectionDuration(bool running, int seconds, int minutes, int hours);
    void errorLogMessage(const QString &text, QvxtErrorLog::ErrorClass errorClass);
    void warnJxSock();
    void settingsChanged(const QStringList &groups);
    void assignImageToContact(const QString &contactId);
    void checkForUpdates();
    void updateState(UpdateCheck::UpdateState state);
    void showConViewer();
    void editNumber(const QString &number);
    // Text typed or pasted on a list of the window: it goes into the
    // lookup field.
    void typeIntoLookup(const QString &text);
    // The clipboard is not watched for numbers to look up: the flag the
    // lookup tab sets before it copies a number is kept, and read by nothing.
    void ignoreClipboardOnce();
    void observeClipboard(bool on);
    void clipboardDataChanged();
    void doOpenNoteEdit();
    void dial(const ContactObject &contact, int index);
    void reDial(const ContactObject &contact, int index);
    void disconnect();
    void useHeadset();
    void useHandset();
    void openNoteEdit(ContactObject &contact, int index);
    void createContact(ContactObject &contact, int index);
    void editContact(const ContactObject &contact);
    void createReminder(const ContactObject &contact);
    void editReminder(ReminderObject &reminder);
    void deleteNoteEditor();
    void showOldReminderMessageWindow(int count);
    void markOldReminder();
    void hideOldReminderMessageWindow();
    void tabChanged(int index);
    void tabPageChanged(QWidget *page);
    void saveSettings();
    void viewMonitor(bool on);
    void viewBookmarks(bool on);
    void viewMonitorFloat(bool on);
    void viewBookmarksFloat(bool on);
    void viewMonitorFix(bool on);
    void viewBookmarksFix(bool on);
    void enableViewMonitorFloat(bool floating);
    void enableViewBookmarksFloat(bool floating);
    void showOldCallMessageWindow(int count);
    void hideOldCallMessageWindow();
    void markOldCall();
    void showCallList();
    void activateWindow();
    void aboutToQuit();
    // Chat room, announcement and file-transfer questions.
    void incomingMessage(const QString &from, const QString &msg);
    void showChatRoom();
    void addChatPage();
    void showFileTransferMessageBox(FileTransferInfo *record);
    void rejectFileTransferRequest(FileTransferInfo *record);
    void transactionError(FileTransferInfo *record);

  signals:
    // In local-server mode closing the window ends the program.
    void closedForGood();

  protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // After a menu of the bar closed without an item: the window takes the
    // keys back when they would reach nothing.
    void keysBackAfterMenu();
    // The menu bar's keyboard mode ends and the focus goes back to the
    // widget that had it before.
    void leaveMenuBar();

  private:
    // The pop-up keeps the status line (and with menuBarToo the menu bar)
    // uncovered, placed again whenever the window shows, moves or grows.
    void keepClear(QvxtTransparentWindow *popup, bool menuBarToo);
    // Without the tabs, the focus goes from a hidden widget to the view
    // shown (the status history, the application box).
    void focusShownView();
    // The user opens the page (its key, a click on its notice): shown
    // anew, also where it is the current one already.
    void openPage(QWidget *page);
    // The page as the user's own act of showing it leaves it: a row chosen
    // on its list is forgotten, and the keys go where the page puts them,
    // whatever had the focus.  A page the program shows again (the tabs
    // back at a log-in, a restored window) keeps its choice.
    void showPageAnew(QWidget *page);
    // The key is the shortcut of an item of the window's menus.
    bool isMenuKey(const QKeyCombination &key) const;
    // The constructor's steps, in the order it runs them.
    void setupWindow();
    void setupDocks();
    QMenu *setupMenus();
    void setupToolBar(QMenu *viewMenu);
    void setupTabs();
    void setupApplicationView();
    void setupHideButton();
    void setupStatusBar();
    void setupConnections();
    void setupFileTransfer();
    void setupPopups();
    void setupErrorReports();
    bool m_ignoreClipboardOnce = false;
    // The last menu of the bar was left by one of its items.
    bool m_menuItemTaken = false;
    // A menu of the bar was opened with a click; Escape closing it gives
    // the keys back to where they were (leaveMenuBar) instead of leaving
    // the bar holding them.
    bool m_menuByMouse = false;
    bool m_leaveMenuBar = false;
    // The current page changes by the program's act, not the user's.
    bool m_pageByProgram = false;
    // Where the keys were on the tabs when the program hid them.
    QPointer<QWidget> m_tabsFocus;
    void restoreGeometryAndDocks();
    void addStatus(const QString &text);
    void showUpdateDialog();
    // Hides the window where the tray can bring it back; without a tray it
    // is minimised instead, so it can always be found again.
    void hideOrMinimise();
    // The log-in line of the present CTI log-in, with the PBX link's state.
    QString loggedInStatus() const;

    bool m_constructed = false;
    bool m_noCtiOverride = false;
    bool m_quitting = false;
    QStringList m_pendingChangeKeys;
    QStringList m_missingParts;  // prefixes of the connections being tried again
    QString m_loginVersion;      // the server version of the last CTI log-in
    QString m_reachedServer;     // "host:port" of the last CTI log-in that passed
    bool m_ctiReported = false;  // the server named its CTI link since the CTI log-in
    bool m_ctiDownShown = false; // the status line says the server's PBX link is down
    QString m_loggedDialInfo;
    QToolBar *m_toolBar = nullptr;
    QTabWidget *m_tabWidget = nullptr;
    QAction *m_bookmarksFloatAction = nullptr;
    QAction *m_monitorFloatAction = nullptr;
    QAction *m_headsetAction = nullptr;
    QAction *m_handsetAction = nullptr;
    ConnectionTab *m_connectionTab = nullptr;
    CallListTab *m_callListTab = nullptr;
    ReminderListTab *m_reminderTab = nullptr;
    QPointer<NoteEditor> m_noteEditor;
    QString m_oldReminderMessage;
    QListWidget *m_statusHistory = nullptr;
    StatusTextLabel *m_statusText = nullptr;
    QLabel *m_statusLamp = nullptr;
    QLabel *m_durationLabel = nullptr;
    QList<QvxtAction *> m_appActions;
    QList<QAction *> m_appToolItems;
    NotifyWindow *m_notifyWindow = nullptr;
    QvxtMessageWindow *m_messageWindowLeft = nullptr;
    QvxtMessageWindow *m_messageWindowRight = nullptr;
    QList<QPointer<QvxtTransparentWindow>> m_notices; // keep the window's bars clear
    LookupTab *m_lookupTab = nullptr;
    MyBookmarks *m_bookmarks = nullptr;
    MFVWindow *m_mfv = nullptr;
    QAction *m_mfvAction = nullptr;
    MyDockWindow *m_monitorDock = nullptr;
    MyDockWindow *m_bookmarksDock = nullptr;
    StatusMonitor *m_statusMonitor = nullptr;
    ExtensionClientSelect *m_clientSelect = nullptr;
    MyStatusBar *m_statusBar = nullptr;
    QWidget *m_applicationBox = nullptr;
    QWidget *m_tabsBox = nullptr;
    QWidget *m_statusBox = nullptr;
    QvxtIdle *m_idle = nullptr;
    QTimer *m_dispatchTimer = nullptr;
    ChatBox *m_chatBox = nullptr;
    ChatAnnouncer *m_chatAnnouncer = nullptr;
    FileTransferMessageBox *m_fileTransferBox = nullptr;
    bool m_immediateDispatch = false;
    bool m_updateRequested = false;
    QPointer<ImportExport> m_importExport;
    QPointer<UpdateDialog> m_updateDialog;
    ContactObject m_pendingNoteContact;
    int m_pendingNoteMode = 0;
    std::function<QString()> m_chooseImageFile;
};

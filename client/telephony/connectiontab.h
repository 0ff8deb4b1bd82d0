// The main window's page of the current calls: the connection picture, the
// line of text on the own line, a row of call buttons, and three side boxes
// shown on demand (staple-dial progress, the offer of an automatic redial,
// the progress of an automatic redial).  The tab is a view and a remote
// control of the connection manager: button states are recomputed from the
// manager's queries 100 ms after each of its signals, and the buttons call
// the manager's operations.  What the main window must do (redial a contact,
// hang up, open a note or a reminder) it asks for by signals.
//
// The tab's shortcuts act while the focus is inside the tab; the picture's
// own keys take precedence while the picture has the focus.
#pragma once

#include "client/contacts/contactobject.h"

#include <QWidget>

class ConnectionManager;
class ConnectionViewer;
class DialInfoField;
class QBoxLayout;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QSpinBox;
class QTimer;
class QToolButton;
class QvxtAction;
class RepeatMenu;

class ConnectionTab : public QWidget
{
    Q_OBJECT
  public:
    static constexpr int kRefreshMs = 100;
    static constexpr int kOfferMs = 10000;

    explicit ConnectionTab(ConnectionManager *manager, QWidget *parent = nullptr);

    // The tab's parts, for the main window and the tests.
    QvxtAction *autoDialAction() const { return m_autoDialAction; }
    QvxtAction *closeOfferAction() const { return m_closeOfferAction; }
    QvxtAction *reminderAction() const { return m_reminderAction; }
    QvxtAction *repeatAction() const { return m_repeatAction; }
    QvxtAction *hangUpAction() const { return m_hangUpAction; }
    QvxtAction *noteAction() const { return m_noteAction; }
    QvxtAction *pickUpAction() const { return m_pickUpAction; }
    QvxtAction *parkAction() const { return m_parkAction; }
    QvxtAction *conferenceAction() const { return m_conferenceAction; }
    QToolButton *hangUpButton() const { return m_hangUpButton; }
    QMenu *transferMenu() const { return m_transferMenu; }
    RepeatMenu *repeatMenu() const { return m_repeatMenu; }
    ConnectionViewer *viewer() const { return m_viewer; }
    DialInfoField *dialInfo() const { return m_dialInfo; }
    QWidget *offerBox() const { return m_offerBox; }
    QLabel *offerLabel() const { return m_offerLabel; }
    QGroupBox *redialBox() const { return m_redialBox; }
    QLabel *nextTryLabel() const { return m_nextTryLabel; }
    QLabel *numberLabel() const { return m_numberLabel; }
    QGroupBox *stapleBox() const { return m_stapleBox; }
    QListWidget *stapleList() const { return m_stapleList; }
    QSpinBox *tryCountBox() const { return m_tryCountBox; }
    QSpinBox *abortedBox() const { return m_abortedBox; }
    QSpinBox *unreachableBox() const { return m_unreachableBox; }
    QSpinBox *ringsBox() const { return m_ringsBox; }
    QString ownExtension() const { return m_ownExtension; }
    // The keyboard focus to the connection picture, whose keys act on the calls.
    void focusInput();

  public slots:
    void setContactObject(const ContactObject &co, int comm_index);
    void setContactObjectForAutoDial(const ContactObject &co, int comm_index);
    void update();
    void settingsChanged(const QString &group);
    void repeat(const ContactObject &co, int ci);
    void numberLocked(const QString &ln);

  protected slots:
    void disconnectSlot();
    void disconnectWithEsc();
    void pickUp();
    void parkCurrentCall();
    void startOrEndConference();
    void transfer();
    void showAutoDialOffer();
    void hideAutoDialOffer();
    void startAutoDial();
    void enableButtons();
    void setAbortedInterval(int repeat);
    void setUnreachableInterval(int repeat);
    void setTryCount(int trials);
    void setRings(int _rings);
    void openEdit();
    void openReminderWindow();
    void stapleState(const ContactObject &co, int ci);
    void stapleFinished();
    void autoOffer(const ContactObject &co, int ci, bool showRings);
    void autoState(const ContactObject &co, int ci, int tryNr, int seconds);
    void autoFinished(bool cancelled);

  signals:
    void reDial(const ContactObject &co, int comm_index);
    void newNoteEdit(ContactObject &co, int comm_index);
    void disconnect();
    void createReminder(const ContactObject &co);
    // Text typed or pasted on the view that is no key of its own.
    void typed(const QString &text);

  private:
    void refreshLater();

    ConnectionManager *m_manager;
    RepeatMenu *m_repeatMenu;
    QvxtAction *m_autoDialAction;
    QvxtAction *m_closeOfferAction;
    QvxtAction *m_reminderAction;
    QvxtAction *m_repeatAction;
    QvxtAction *m_hangUpAction;
    QvxtAction *m_noteAction;
    QvxtAction *m_pickUpAction;
    QvxtAction *m_parkAction;
    QvxtAction *m_conferenceAction;
    QBoxLayout *m_rowLayout;
    QBoxLayout *m_mainLayout;
    QWidget *m_buttonRow;
    QWidget *m_offerBox;
    QTimer *m_offerTimer;
    ContactObject m_activityContact{true, QStringLiteral("devezer")};
    int m_activityIndex = -1;
    ContactObject m_redialContact{true, QStringLiteral("devezer")};
    int m_redialIndex = -1;
    int m_tryCount = 5;
    int m_abortedInterval = 30;
    int m_unreachableInterval = 10;
    int m_rings = 5;
    QLabel *m_offerLabel;
    QSpinBox *m_abortedBox;
    QSpinBox *m_unreachableBox;
    QSpinBox *m_tryCountBox;
    QSpinBox *m_ringsBox;
    bool m_showRings = false;
    QGroupBox *m_redialBox;
    QLabel *m_numberLabel;
    QLabel *m_nextTryLabel;
    QGroupBox *m_stapleBox;
    QListWidget *m_stapleList;
    ConnectionViewer *m_viewer;
    QString m_ownExtension;
    QWidget *m_dialInfoRow;
    DialInfoField *m_dialInfo;
    QMenu *m_transferMenu;
    QToolButton *m_hangUpButton;
};

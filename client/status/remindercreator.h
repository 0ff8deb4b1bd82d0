// The modal dialog in which the user fills in or changes a reminder: for
// whom, its text, when it falls due and which contact and number it
// concerns.  It edits the caller's ReminderObject in place as the user
// works and stores nothing itself; the caller stores it on Accepted.  The
// quick buttons read the client's one clock (GlobalObjects::currentDateTime).
#pragma once

#include <QDialog>

class ContactObject;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QTextEdit;
class QTime;
class QTimeEdit;
class QDate;
class QmcDateNav;
class QvxtAction;
class QvxtContactQueryList;
class ReminderObject;
class WhoIsSearchDialog;

class ReminderCreator : public QDialog
{
    Q_OBJECT
  public:
    ReminderCreator(ReminderObject *reminder, QWidget *parent = nullptr, const char *name = nullptr,
                    bool modal = true);

    QmcDateNav *calendar() const { return m_calendar; }
    QDateEdit *dateEdit() const { return m_dateEdit; }
    QTimeEdit *timeEdit() const { return m_timeEdit; }
    QComboBox *userList() const { return m_userList; }
    QTextEdit *commentEdit() const { return m_commentEdit; }
    QLabel *contactLabel() const { return m_contactLabel; }
    QPushButton *clearButton() const { return m_clearButton; }
    QvxtAction *chooseAction() const { return m_chooseAction; }
    WhoIsSearchDialog *searchDialog() const { return m_search; }
    QvxtContactQueryList *resultList() const { return m_results; }
    QMenu *hourPopup() const { return m_hourPopup; }
    QMenu *minutePopup() const { return m_minutePopup; }
    // The quick button with this text key ("set_today", ...).
    QPushButton *quickButton(const char *key) const;

  public slots:
    void openLookup();
    void popupPickMinute(int m);
    void popupPickHour(int h);
    void setToday();
    void setTomorrow();
    void setHalfAnHour();
    void setOneHour();
    void setTwoHours();
    void addFifteenMinutes();
    void dateChanged(const QDate &d);
    void timeChanged(const QTime &t);
    void setCalendarDate();
    void noContactObject();
    void userSelected(const QString &u);
    void commentSelected();
    void contactObjectSelected(const ContactObject &c, int index);
    void clearContactObject();

    // OK: asks first when the comment holds characters the server cannot
    // keep; going back to edit leaves the dialog open.
    void accept() override;

  protected:
    void keyPressEvent(QKeyEvent *event) override;

  private:
    void setMoment(const QDateTime &moment);
    void recomputeDue();
    void fillContactLabel();
    void fitOnScreen();

    WhoIsSearchDialog *m_search = nullptr;
    QvxtContactQueryList *m_results = nullptr;
    QGroupBox *m_userBox = nullptr;
    QGroupBox *m_commentBox = nullptr;
    QGroupBox *m_contactBox = nullptr;
    QvxtAction *m_chooseAction = nullptr;
    QmcDateNav *m_calendar = nullptr;
    QTimeEdit *m_timeEdit = nullptr;
    QDateEdit *m_dateEdit = nullptr;
    QComboBox *m_userList = nullptr;
    QTextEdit *m_commentEdit = nullptr;
    QWidget *m_contactRow = nullptr;
    QLabel *m_contactLabel = nullptr;
    QPushButton *m_clearButton = nullptr;
    bool m_dateGuard = false;
    ReminderObject *m_reminder;
    QMenu *m_hourPopup = nullptr;
    QMenu *m_minutePopup = nullptr;
    QList<QPair<const char *, QvxtAction *>> m_quick;
};

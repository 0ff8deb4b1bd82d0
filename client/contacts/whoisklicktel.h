// The lookup source "klicktel": a telephone directory server that speaks a
// line protocol over TCP (settings group "klicktel").  One session, shared
// by every back end, holds the connection and runs one query at a time:
// a select request ("SELECT Addresses", field lines, ".") answered by the
// hit count, then a results request for up to 31 records, one "|"-separated
// line each.  For a caller's number alone the session may run a DDI
// search: with no hits it retries with the number shortened from the right
// (up to four digits, never below seven), so that an extension is found
// under its company's base number.
//
// Every query reports exactly once.  A query that is dropped (replaced by
// a newer one before it was sent, or lost with the connection, a settings
// change, an over-long reply line or an answer that does not come within
// the answer bound) reports an empty result; the connection is then closed
// and opened again on demand.  Values lose CR, LF and NUL before they are
// sent, so no value can end a request.  A query without any field to send
// is answered empty without a request.
#pragma once

#include "client/contacts/whoismanager.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QWidget>

class QCheckBox;
class QLineEdit;
class my_connect;

struct KlickTelQuery {
    KlickTelQuery() = default;
    KlickTelQuery(WhoIs *backend, const WhoIsSearchCondList &conditions);

    QPointer<WhoIs> backend;
    WhoIsSearchCondList conditions; // "number" in its dialable form
    int id = -1;

    // The condition is given (present and not null).
    bool has(const QString &key) const;
    // The number of given conditions.
    int count() const;
};

class KlickTelSession : public QObject
{
    Q_OBJECT
  public:
    enum State { Unconnected = 0, Idle = 1, Greeting = 2, Selecting = 3, Fetching = 4, Failed = 5 };

    static constexpr qsizetype kMaxLine = 64 * 1024;
    // How long the server may leave a request (or a connect and its
    // greeting) unanswered; tests shorten it.
    static void setAnswerBound(int ms);
    static int answerBound();

    KlickTelSession();
    ~KlickTelSession() override;

    void query(WhoIs *backend, const WhoIsSearchCondList &conditions);
    void abort(WhoIs *backend);

    State state() const { return m_state; }
    bool isReady() const { return m_ready; }

    // Text as it goes on the wire: CR, LF and NUL removed.
    static QString cleanValue(const QString &value);

  public slots:
    void settingsChanged(const QStringList &groups);
    void socketDataAvailable();
    void socketClosed();
    void socketError(int code);
    void connectorConnected(int fd);
    void getResult();
    void getRecord(const QString &line);
    void done();
    void write(const QString &line);

  private slots:
    void answerOverdue();

  private:
    void connectToServer();
    void disconnectFromServer();
    void startNext();
    void sendSelect();
    void handleLine(const QString &line);
    bool checkError(const QString &line, bool report);
    bool isMobileNumber(const QString &number) const;
    bool canShorten(const QString &number, bool strict) const;
    bool isShortened() const;
    // Reports an empty result to every query (waiting and current).
    void dropAll();
    void resetSocket();
    static void deliver(const QPointer<WhoIs> &backend, ContactObjectArray &contacts);

    QTcpSocket m_socket;
    my_connect *m_connector;
    State m_state = Unconnected;
    int m_hitCount = 0;
    int m_recordsLeft = 0; // records still expected of the results asked for
    int m_shortenCount = 0;
    bool m_ddiActive = false;
    bool m_firstSelect = false; // only the first select may ask for the exact number
    int m_sessionNumber = 0;
    bool m_ready = false;
    bool m_connecting = false;
    bool m_closing = false;
    QByteArray m_lineBuffer;
    QList<KlickTelQuery> m_waiting;
    KlickTelQuery m_current;
    ContactObjectArray m_results;
    QTimer m_answerTimer;
};

class WhoIsKlickTel : public WhoIs
{
    Q_OBJECT
  public:
    ~WhoIsKlickTel() override;
    void search(const WhoIsSearchCondList &conditions) override;
    void deliver(ContactObjectArray &contacts) { emit result(contacts); }
};

class WhoIsKlickTelFactory : public WhoIsFactory
{
    Q_OBJECT
  public:
    WhoIsKlickTelFactory();
    ~WhoIsKlickTelFactory() override;

    // The one session of the process (none without a factory).
    static KlickTelSession *session();

    WhoIs *create() override { return new WhoIsKlickTel; }
    QString name() override { return QStringLiteral("klickTel Server"); }
    QPixmap icon() override;
    QList<WhoIsSearchField> searchFields() override;
    void setEnabled(bool enabled) override;
    bool isEnabled() override;
    int capabilities() override { return FieldSearch | NumberSearch; }
    QWidget *createPrefPane(QWidget *parent) override;
};

class WhoIsKlickTelPref : public QWidget
{
    Q_OBJECT
  public:
    explicit WhoIsKlickTelPref(QWidget *parent);

    QLineEdit *hostEdit() const { return m_hostEdit; }
    QLineEdit *portEdit() const { return m_portEdit; }
    QCheckBox *ddiBox() const { return m_ddiBox; }

  public slots:
    void apply();

  private:
    QLineEdit *m_hostEdit;
    QLineEdit *m_portEdit;
    QCheckBox *m_ddiBox;
};

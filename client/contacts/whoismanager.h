// The caller-lookup framework.  A source (server contact database, LDAP,
// KlickTel, ODBC) registers one factory at start-up; the factory makes one
// back end per request.  WhoIsManager::lookup runs a request that asks the
// sources in registration order (mode 0: until the first hit; mode 2: each
// in turn, reporting every hit) or all at once (mode 1), and reports to the
// receiver's slot whoIsResult(WhoIsRequest*).  Nothing starts before the
// caller returns to the event loop.
//
// Receivers tell their requests by id and never keep the pointer: a
// finished request is deleted by the next clean-up (every 5 s).  A back end
// that stays silent longer than the answer bound counts as an empty answer;
// its late answer is ignored.  A walk that finds no source at all still
// sends one final empty report, so a receiver never waits for ever.
#pragma once

#include "client/contacts/contactobject.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPixmap>
#include <QStringList>

#include <memory>
#include <vector>

class QTimer;
class QWidget;

// Condition key -> value, iterated in key order; a missing key reads null.
class WhoIsSearchCondList : public QMap<QString, QString>
{
  public:
    QString get(const QString &key) const { return value(key); }
    // key=value for each entry in key order, joined with "|".
    QString toString() const;
};

// One field of a source's field search.
struct WhoIsSearchField {
    QString key;       // the condition key the source understands
    QString label;     // shown beside the input
    QString commonKey; // the source-independent name; null when key is one
};

// The back end of one source for one request.  Emits result() exactly once
// per search(), possibly before search() returns; empty when nothing was
// found or the search failed.
class WhoIs : public QObject
{
    Q_OBJECT
  public:
    WhoIs() = default;

  public slots:
    virtual void search(const WhoIsSearchCondList &conditions) = 0;

  signals:
    void result(ContactObjectArray &contacts);
};

class WhoIsFactory : public QObject
{
    Q_OBJECT
  public:
    enum Capability { FieldSearch = 1, NameSearch = 2, NumberSearch = 4, BangNumber = 8 };

    explicit WhoIsFactory(const QString &key) : key(key) {}

    // "devezer", "ldap", "klicktel" or "odbc": the name in source lists.
    const QString key;

    virtual WhoIs *create() = 0; // the caller owns the back end
    virtual QString name() = 0;
    virtual QPixmap icon() = 0;
    virtual QList<WhoIsSearchField> searchFields() = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() = 0;
    virtual int capabilities() { return 0; }
    // The settings pane for the preference page (a widget with a slot apply()).
    virtual QWidget *createPrefPane(QWidget *parent)
    {
        Q_UNUSED(parent);
        return nullptr;
    }
    virtual bool configurable() { return true; }
};

class WhoIsRequest : public QObject
{
    Q_OBJECT
  public:
    WhoIsRequest(const WhoIsSearchCondList &conditions, const QStringList &sources, const QString &token,
                 int mode);
    ~WhoIsRequest() override;

    const ContactObjectArray &results() const { return m_results; }
    bool isFirstHit() const { return m_firstHit; }
    const WhoIsSearchCondList &conditions() const { return m_conditions; }
    QString token() const { return m_token; }
    bool isDone() const { return m_done; }
    int totalCount() const { return m_total; }
    int id() const { return m_id; }
    QString conditionText() const { return m_conditions.toString(); }
    int mode() const { return m_mode; }

    // How long a back end may take to answer (default 30 s); tests shorten it.
    static void setAnswerBound(int ms);
    static int answerBound();

  public slots:
    void execute();
    void doLookup();
    void gotResult(ContactObjectArray &contacts);

  signals:
    void resultsAvailable(WhoIsRequest *request);

  private:
    struct Backend {
        std::unique_ptr<WhoIs> whoIs;
        QTimer *bound = nullptr;
        bool searched = false;
        bool answered = false;
    };

    void nextSource();
    void startSource(WhoIsFactory *factory);
    void answer(Backend &backend, ContactObjectArray &contacts);
    void countAnswer();
    Backend *backendOf(QObject *whoIs);

    int m_mode;
    WhoIsSearchCondList m_conditions;
    QStringList m_sources;
    QString m_token;
    qsizetype m_walker = 0; // next position in the factory list
    std::vector<Backend> m_backends;
    ContactObjectArray m_results;
    bool m_done = false;
    bool m_firstHit = false;
    bool m_anyHit = false;
    int m_answered = 0;
    int m_total = 0;
    int m_id;
};

class WhoIsManager : public QObject
{
    Q_OBJECT
  public:
    static constexpr int kCleanUpMs = 5000;

    WhoIsManager();
    ~WhoIsManager() override;

    // Starts a lookup on the next pass of the event loop; the receiver's
    // slot whoIsResult(WhoIsRequest*) gets its reports.  Returns its id.
    int lookup(QObject *receiver, const WhoIsSearchCondList &conditions, const QStringList &sources,
               const QString &token, int mode);

    // The factory list (process-wide, in registration order) owns the factories.
    static void registerFactory(WhoIsFactory *factory);
    static const QList<WhoIsFactory *> &factories();
    static void clearFactories();
    static WhoIsFactory *factory(const QString &key);
    // Some switched-on source offers a field search.
    static bool hasFieldSearchSource();

    // Requests not yet removed by the clean-up.
    int requestCount() const { return int(m_requests.size()); }
    QTimer *cleanUpTimer() const { return m_timer; }

  public slots:
    void cleanUp();

  private:
    QList<WhoIsRequest *> m_requests;
    QTimer *m_timer;
};

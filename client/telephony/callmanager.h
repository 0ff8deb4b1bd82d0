// The client's one keeper of the user's call journal.  It fetches the
// journal of the own extension from the server (contactGetCallerList),
// narrowed by the journal filters and a time limit, keeps every entry
// received since the last reset (allEntries, ascending ids, each once) and
// the entries of the last answer (lastResult, newest first), and tells the
// journal tab whether a whole new list or only new entries arrived.  It
// passes on the server's count of missed calls and stores the time up to
// which the user confirmed them.
//
// It runs no timer: reloads come from settings announcements, from the
// server's "callinglog" notice (update()) and from the journal tab.  A reload
// under new filters drops the answers still due to the requests before it,
// so the list shows the last filter's rows whatever order answers come in.
//
// Deleting entries: the entries leave the lists only when the server
// confirms the delete (entriesDeleted); a failed delete writes its text to
// the error log and reloads the whole journal, so that the screen shows
// what the server holds.
#pragma once

#include "client/telephony/callobject.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

class QvxtSoapClient;

class CallManager : public QObject
{
    Q_OBJECT
  public:
    CallManager();

    CallObjectArray completeList() const { return allEntries; }
    CallObjectArray latestEntries() const { return lastResult; }
    void deleteEntries(const QList<int> &ids);
    void setMissedOnly(bool on) { missedOnly = on; }
    void reloadWithFilters();
    void storeConfirmationTime();
    void confirmMissedCalls() { storeConfirmationTime(); }

    int currentOffset() const { return offset; }
    int missedCount() const { return missed; }
    QDateTime latestMissed() const { return latest; }
    QString currentTimeLimit() const { return timeLimit; }
    int currentTimeFilter() const { return timeFilter; }
    bool isMissedOnly() const { return missedOnly; }

  public slots:
    void settingsChanged(const QStringList &groups);
    void update();
    void soapResult(QvxtSoapClient *client);
    void soapFault(QvxtSoapClient *client);
    void getCallObjectArray();

  signals:
    void newCallObjectArray();
    void oneNewEntry();
    void missedCalls(int count);
    void noMissedCalls();
    // The server deleted these entries; they have left allEntries.
    void entriesDeleted(const QList<int> &ids);

  protected:
    // Where and as whom requests go (tests point them at a stand-in).
    virtual QUrl soapUrl() const;
    virtual QString sessionId() const;

  private:
    void readFilters(bool missedOnlyOn);
    void computeTimeLimit();
    void reset();

    CallObjectArray lastResult;
    CallObjectArray allEntries;
    QString ownExtension;
    QString timeLimit;
    QString confirmationTime;
    int offset = 0;
    bool ignoreResults = false;
    bool incrementalReload = false;
    bool missedOnly = false;
    int directionFilter = 0;
    int internalFilter = 0;
    int reachedFilter = 0;
    int timeFilter = 0;
    QDateTime latest;
    int missed = 0;
    // Counts the resets: a list request carries the count it was sent
    // under, and only an answer of the present count is taken.
    quint64 m_listGeneration = 0;
    // No answer has been taken since the last reset.
    bool m_wholeListDue = true;
    // Delete requests in flight and the ids each one carries.
    QHash<QvxtSoapClient *, QList<int>> m_deletes;
};

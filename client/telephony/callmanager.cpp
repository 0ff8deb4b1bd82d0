/*
 * Fetches a call list from the server in pieces and keeps them joined in allEntries.
 * getCallObjectArray() asks for the entries from offset on; soapResult() appends what is new,
 * moves offset past it and signals either a whole new list or an addition. Changed filters, a
 * changed own extension and a failed delete go through reset(), which empties the list and makes
 * list answers still under way stale. reset() and readFilters() send nothing themselves, so a
 * caller that wants rows must call getCallObjectArray() after them.
 */
#include "client/telephony/callmanager.h"

#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxterrorlog.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsoapclient.h"
#include "client/core/settingsdefaults.h"

#include <QDebug>
#include <QTime>

#include <limits>

namespace
{

const char *const kListMethod = "contactGetCallerList";
const char *const kDeleteMethod = "contactDeleteFromCallerList";
// The list a request was asked for (see m_listGeneration).
const char *const kGenerationProperty = "jx_list_generation";

QString setting(const char *group, const char *key)
{
    return settingText(GlobalObjects::settingsManager, group, key);
}

int numSetting(const char *group, const char *key)
{
    return settingNum(GlobalObjects::settingsManager, group, key);
}

} // namespace

// Sends no request: the list stays empty until one of the reload paths calls getCallObjectArray().
CallManager::CallManager()
{
    readFilters(false);
}

QUrl CallManager::soapUrl() const
{
    return GlobalObjects::soapUrl();
}

QString CallManager::sessionId() const
{
    return GlobalObjects::sessionId();
}

// Raising the count makes soapResult() drop list answers under way, and offset 0 makes the next
// request ask for everything. m_deletes is left alone, so a delete under way keeps its ids.
void CallManager::reset()
{
    ++m_listGeneration;
    m_wholeListDue = true;
    lastResult.clear();
    allEntries.clear();
    offset = 0;
}

void CallManager::getCallObjectArray()
{
    // Ends the dropping of list answers that deleteEntries() switched on, even when an empty
    // session id stops the request below.
    ignoreResults = false;
    const QString sid = sessionId();
    if (sid.isEmpty())
        return;
    // Until a confirmation is stored the request asks from "0", not from empty.
    QvxtSettingsManager *sm = GlobalObjects::settingsManager;
    const QString check = sm ? sm->readEntry(QStringLiteral("callsettings"),
                                             QStringLiteral("callconfirmationtime"), QStringLiteral("0"))
                             : QStringLiteral("0");
    // "Last hour", "today" ... count back from now, not from when the
    // filters were read.
    if (timeFilter >= 1 && timeFilter <= 5)
        computeTimeLimit();
    auto *soap = new QvxtSoapClient(soapUrl(), QString::fromLatin1(kListMethod), this);
    soap->setProperty(kGenerationProperty, m_listGeneration);
    xmlrpcSetQString(soap->param("sid"), sid);
    xmlrpcSetQString(soap->param("ext"), ownExtension);
    xmlrpcSetInt(soap->param("offset"), offset);
    xmlrpcSetInt(soap->param("outgoing"), directionFilter);
    xmlrpcSetInt(soap->param("intern"), internalFilter);
    xmlrpcSetInt(soap->param("reached"), reachedFilter);
    xmlrpcSetQString(soap->param("timelimit"), timeLimit);
    xmlrpcSetQString(soap->param("checkformissed"), check);
    xmlrpcSetBool(soap->param("checkmissedinternal"), true);
    soap->call();
}

void CallManager::soapResult(QvxtSoapClient *client)
{
    // Delete answers are handled before the two checks below, so a confirmed delete takes effect
    // even after a reset or while list answers are being ignored.
    if (client->methodName() == QLatin1String(kDeleteMethod)) {
        const QList<int> ids = m_deletes.take(client);
        for (int id : ids) {
            for (qsizetype i = 0; i < allEntries.size(); ++i) {
                if (allEntries[i].entry_id == id) {
                    allEntries.removeAt(i);
                    break;
                }
            }
        }
        emit entriesDeleted(ids);
        return;
    }
    // Dropping an answer here leaves offset as it was, so the next request asks for the same
    // entries again.
    if (ignoreResults)
        return;
    // An answer to a list asked before the filters (or the extension)
    // changed belongs to rows the list no longer shows.
    if (client->property(kGenerationProperty).toULongLong() != m_listGeneration) {
        qCDebug(lcClient).noquote() << QStringLiteral("CallManager: answer to an older request dropped");
        return;
    }
    lastResult.clear();
    xmlrpcReadArray(client->resultMember("callerlist"), lastResult);
    xmlrpcGetDateTime(client->resultMember("latest"), latest);
    // A QDateTime can be invalid without being null, and storeConfirmationTime() tests isNull(),
    // so an invalid time is made null.
    if (!latest.isValid())
        latest = QDateTime();
    xmlrpcGetInt(client->resultMember("missed"), missed);
    // Walks from the oldest entry to the newest, because each one taken raises offset. With offset
    // 0 and ids 9, 8, 7 it takes 7, 8, 9 and ends at offset 10; starting at 9 would make 8 and 7
    // look old. If a second answer brings 9 again, 9 is below 10 and is skipped.
    for (qsizetype i = lastResult.size() - 1; i >= 0; --i) {
        const CallObject &entry = lastResult[i];
        if (entry.entry_id < offset)
            continue;
        // The highest possible id keeps the offset from wrapping.
        const int next =
            entry.entry_id == std::numeric_limits<int>::max() ? entry.entry_id : entry.entry_id + 1;
        if (next > offset)
            offset = next;
        allEntries.append(entry);
    }
    // The first answer after a reset is the whole list, whichever request
    // brought it: new entries alone would land beside the old rows.
    if (incrementalReload && !m_wholeListDue)
        emit oneNewEntry();
    else
        emit newCallObjectArray();
    m_wholeListDue = false;
    if (missed > 0)
        emit missedCalls(missed);
    else
        emit noMissedCalls();
    incrementalReload = false;
}

// A failed list request needs no repair, since offset moves only when an answer is taken.
void CallManager::soapFault(QvxtSoapClient *client)
{
    if (client->methodName() != QLatin1String(kDeleteMethod))
        return;
    m_deletes.remove(client);
    qCDebug(lcClient).noquote() << QStringLiteral("CallManager: delete failed: %1").arg(client->errorText());
    if (GlobalObjects::errorLog)
        GlobalObjects::errorLog->add(client->errorText(), QvxtErrorLog::ErrorClass::ServiceError);
    // The rows were never taken away; a fresh list shows what the server holds.
    incrementalReload = false;
    // The reset must come before the request: the other way round the request would carry the old
    // count and its own answer would be dropped.
    reset();
    getCallObjectArray();
}

void CallManager::update()
{
    incrementalReload = true;
    getCallObjectArray();
}

// However many groups changed, at most one request goes out, after all resets are done. A change
// of "server" alone empties the list without asking for a new one.
void CallManager::settingsChanged(const QStringList &groups)
{
    bool request = false;
    if (groups.contains(QLatin1String("preferences"))) {
        const QString own = setting("preferences", "client");
        if (own != ownExtension) {
            ownExtension = own;
            reset();
        }
        request = true;
    }
    if (groups.contains(QLatin1String("callsettings"))) {
        readFilters(missedOnly);
        // Read after readFilters(), so in missed-only mode the time limit just set still uses the
        // earlier confirmation time.
        confirmationTime = setting("callsettings", "callconfirmationtime");
        request = true;
    }
    if (groups.contains(QLatin1String("server")))
        reset();
    if (request)
        getCallObjectArray();
}

// The missed-only view uses fixed filters instead of the stored ones. Its time filter 6 lies
// outside the range 1 to 5 that getCallObjectArray() recomputes, so the limit stays as set here.
void CallManager::readFilters(bool missedOnlyOn)
{
    incrementalReload = false;
    reset();
    ownExtension = setting("preferences", "client");
    if (missedOnlyOn) {
        directionFilter = 1;
        internalFilter = 0;
        reachedFilter = 2;
        timeFilter = 6;
        timeLimit = confirmationTime;
        return;
    }
    directionFilter = numSetting("callsettings", "showcalls");
    internalFilter = numSetting("callsettings", "inext");
    reachedFilter = numSetting("callsettings", "reached");
    timeFilter = numSetting("callsettings", "calltime");
    computeTimeLimit();
}

// Turns the time filter into a text limit by counting seconds back from now. At 14:30:00 filter 1
// gives 13:30:00, and filter 3 goes back 52200 seconds to 00:00:00. The start value -1 means no
// limit and gives an empty text; 0, as filter 3 yields exactly at midnight, is still a limit.
void CallManager::computeTimeLimit()
{
    const QDateTime now = GlobalObjects::currentDateTime();
    qint64 back = -1;
    switch (timeFilter) {
    case 1:
        back = 3600;
        break;
    case 2:
        back = 7200;
        break;
    case 3:
        back = QTime(0, 0).secsTo(now.time());
        break;
    case 4:
        back = 86400;
        break;
    case 5:
        back = 172800;
        break;
    case 6:
        timeLimit = confirmationTime;
        return;
    default:
        break;
    }
    timeLimit = back < 0 ? QString() : now.addSecs(-back).toString(QStringLiteral("yyyy-MM-ddThh:mm:ss"));
}

void CallManager::reloadWithFilters()
{
    readFilters(missedOnly);
    getCallObjectArray();
}

void CallManager::deleteEntries(const QList<int> &ids)
{
    if (ids.isEmpty())
        return;
    // List answers are dropped from here until the next getCallObjectArray().
    ignoreResults = true;
    auto *soap = new QvxtSoapClient(soapUrl(), QString::fromLatin1(kDeleteMethod), this);
    xmlrpcSetQString(soap->param("sid"), sessionId());
    xmlrpcWriteArray(soap->param("entry_id"), ids);
    xmlrpcSetQString(soap->param("ext"), ownExtension);
    // Stored before the call, so that the ids are in place whenever the answer comes.
    m_deletes.insert(soap, ids);
    soap->call();
}

void CallManager::storeConfirmationTime()
{
    if (latest.isNull())
        return;
    // Takes the stored time before the line below overwrites it, so the missed-only limit can
    // still reach back to the previous confirmation.
    confirmationTime = setting("callsettings", "callconfirmationtime");
    if (GlobalObjects::settingsManager)
        GlobalObjects::settingsManager->writeEntry(QStringLiteral("callsettings"),
                                                   QStringLiteral("callconfirmationtime"),
                                                   latest.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")));
}

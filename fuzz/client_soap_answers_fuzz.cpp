// The server's answers to the client's SOAP calls as their receivers read
// them: the update check (offered address, version, mode, information
// text), the reminder list, a contact's note and the contacts of a
// directory lookup.  The first byte chooses the receiver, the second the
// slice size; the rest is the answer's body, sent with an HTTP header over
// a real loopback connection.  An offered update is only ever saved as a
// plain file name in the home directory.
#include "client/contacts/remindermanager.h"
#include "client/contacts/whoisdevezer.h"
#include "client/core/qvxtsoapclient.h"
#include "client/core/updatecheck.h"
#include "client/status/notemanager.h"
#include "fuzz/client_fuzz_util.h"
#include "fuzz/client_loopback.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

enum Receiver { Update, Reminders, Note, Lookup, ReceiverCount };

const char *const kMethods[ReceiverCount] = {"devezerUpdateCheck", "contactGetReminderList",
                                             "contactGetScratch", "contactLookupByName"};

void checkUpdate(const UpdateCheck &check)
{
    if (check.state() != UpdateCheck::Available)
        return;
    const QString local = UpdateCheck::localFileFor(QUrl(check.url()));
    const QFileInfo info(local);
    static const QRegularExpression plain(QStringLiteral("^update_[A-Za-z0-9._-]+$"));
    if (info.absolutePath() != QDir::homePath() || !plain.match(info.fileName()).hasMatch() ||
        info.fileName() == QLatin1String("update_..") || info.fileName() == QLatin1String("update_."))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::client_app();
    if (size < 2)
        return 0;
    const int receiver = data[0] % ReceiverCount;
    data += 2;
    size -= 2;
    // At most 256 slices: each is a pass of the event loop.
    const std::size_t slice = std::max<std::size_t>(1 + data[-1] % 64 * 64, size / 256 + 1);
    static UpdateCheck *update = new UpdateCheck;
    static ReminderManager *reminders = [] {
        auto *manager = new ReminderManager;
        manager->refreshTimer()->stop();
        return manager;
    }();
    static NoteManager *notes = new NoteManager;

    QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                       QByteArray::number(qulonglong(size)) + "\r\n\r\n";
    reply += fuzz::bytes(data, size);

    int far = -1;
    const int near = fuzz::loopback_pair(&far);
    WhoIsDeVezer lookup;
    int found = -1;
    QObject::connect(&lookup, &WhoIs::result,
                     [&found](ContactObjectArray &contacts) { found = contacts.size(); });
    QPointer<QvxtSoapClient> client = new QvxtSoapClient(QUrl(QStringLiteral("http://127.0.0.1/soap")),
                                                         QString::fromLatin1(kMethods[receiver]), nullptr);
    switch (receiver) {
    case Update:
        QObject::connect(client, &QvxtSoapClient::result, update, &UpdateCheck::soapResult);
        break;
    case Reminders:
        client->setProperty("reminderRequestKind", int(ReminderManager::List));
        QObject::connect(client, &QvxtSoapClient::result, reminders, &ReminderManager::soapResult);
        break;
    case Note:
        client->setProperty("noteContactId", QStringLiteral("7"));
        QObject::connect(client, &QvxtSoapClient::result, notes, &NoteManager::soapResult);
        break;
    default:
        QObject::connect(client, &QvxtSoapClient::result, &lookup, &WhoIsDeVezer::soapResult);
        break;
    }
    client->connector_connected(near);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(reply.constData());
    const std::size_t total = static_cast<std::size_t>(reply.size());
    for (std::size_t at = 0; at < total && client; at += slice) {
        fuzz::write_all(far, bytes + at, std::min(slice, total - at));
        QCoreApplication::processEvents();
    }
    ::shutdown(far, SHUT_WR);
    for (int pass = 0; client && pass < 100000; ++pass)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    ::close(far);
    if (client)
        std::abort();
    // No reload of the reminder list goes out.
    reminders->refreshTimer()->stop();
    if (receiver == Update)
        checkUpdate(*update);
    // The cache only grows with the pages the user opens.
    const QList<NoteObject> cached = notes->cache();
    for (const NoteObject &note : cached)
        notes->removeNote(note);
    return 0;
}

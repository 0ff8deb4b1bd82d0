// A reply of the server's SOAP endpoint as the client's SOAP call reads it
// from its socket: the HTTP header and body framing, then the XML-RPC/SOAP
// parse and the fault forms.  The call runs over a real loopback
// connection whose far end sends the input in slices (the first byte sets
// their size) and then closes; whatever the bytes, the call must report
// once, result or fault, and end (a long array type once ended the process
// inside the library, an ISO-8859-1 reply behind a second byte order mark
// overran its buffer, a US-ASCII one leaked its tree, and so did replies of
// more than one value or in the library's simpleRPC dialect).  The run has
// no suppression for the library's frames.  The parser's message box stays
// shut: it only slowed the run.
#include "client/contacts/contactobject.h"
#include "client/core/qvxtsoapclient.h"
#include "fuzz/client_fuzz_util.h"
#include "fuzz/client_loopback.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include <algorithm>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::client_app();
    static const bool quiet = [] {
        soapSetParserErrorBoxes(false);
        return true;
    }();
    (void)quiet;
    if (size == 0)
        return 0;
    const std::size_t slice = 1 + data[0] % 64 * 16;
    ++data;
    --size;
    int far = -1;
    const int near = fuzz::loopback_pair(&far);

    int reports = 0;
    QPointer<QvxtSoapClient> client =
        new QvxtSoapClient(QUrl(QStringLiteral("http://127.0.0.1/soap")), QStringLiteral("getInfo"), nullptr);
    QObject::connect(client, &QvxtSoapClient::result, [&reports](QvxtSoapClient *c) {
        ++reports;
        // What a receiver reads of a result.
        QString text;
        int number = 0;
        xmlrpcGetQString(c->resultMember("name"), text);
        xmlrpcGetInt(c->resultMember("count"), number);
        ContactObject contact;
        contact.fromXmlrpc(c->resultMember("contact"));
    });
    QObject::connect(client, &QvxtSoapClient::fault, [&reports](QvxtSoapClient *c) {
        ++reports;
        c->faultMessage();
    });
    client->connector_connected(near);
    for (std::size_t at = 0; at < size && client; at += slice) {
        fuzz::write_all(far, data + at, std::min(slice, size - at));
        QCoreApplication::processEvents();
    }
    ::shutdown(far, SHUT_WR);
    // The call reports and then deletes itself on a later pass.
    for (int pass = 0; client && pass < 100000; ++pass)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    ::close(far);
    bool box = false;
    for (QWidget *w : QApplication::topLevelWidgets())
        box = box || qobject_cast<QMessageBox *>(w);
    if (client || reports != 1 || box)
        std::abort();
    return 0;
}

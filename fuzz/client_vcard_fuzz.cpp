// A dropped or imported vCard file: read into contacts through the vCard
// reader, and the contacts written back as vCard text.
#include "client/contacts/contactobjectvcardparse.h"
#include "fuzz/client_fuzz_util.h"

#include <QIODevice>
#include <QTextStream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::client_app();
    QByteArray input = fuzz::bytes(data, size);
    QList<ContactObject> contacts;
    {
        QTextStream in(&input, QIODevice::ReadOnly);
        ContactObjectVCardParse::parse(in, contacts);
    }
    QString out;
    QTextStream written(&out, QIODevice::WriteOnly);
    ContactObjectVCardParse::write(written, contacts);
    written.flush();
    ContactObjectVCardParse::decodeQuotedPrintable(QString::fromLatin1(input));
    return 0;
}

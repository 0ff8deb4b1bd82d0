// The output of the directory search program as the client's LDAP lookup
// reads it: LDIF records (UTF-8) turned into contacts with their names,
// company, web page, mail address and numbers.
#include "client/contacts/qvxtldif.h"
#include "client/contacts/whoisldap.h"
#include "fuzz/client_fuzz_util.h"

#include <QIODevice>
#include <QTextStream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::client_app();
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    WhoIsLDAP lookup;
    QvxtLDIF reader(nullptr, "ldif");
    QObject::connect(&reader, &QvxtLDIF::record, &lookup, &WhoIsLDAP::record);
    QString copy = text;
    QTextStream stream(&copy, QIODevice::ReadOnly);
    reader.append(stream);
    reader.done();
    return 0;
}

// Text from the directory search program as the LDIF reader takes it: one
// character per byte, delivered in two pieces cut where the first byte
// says (the tokenizer keeps its state between appends).
#include "client/contacts/qvxtldif.h"
#include "fuzz/client_fuzz_util.h"

#include <QIODevice>
#include <QTextStream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::client_app();
    if (size == 0)
        return 0;
    const std::size_t cut = data[0] % size;
    const QString text = QString::fromLatin1(fuzz::bytes(data + 1, size - 1));
    QvxtLDIF reader(nullptr, "ldif");
    qsizetype seen = 0;
    QObject::connect(&reader, &QvxtLDIF::record, [&seen](QvxtLDIFRecord &r) { seen += r.size(); });
    QString first = text.left(static_cast<qsizetype>(cut));
    QString rest = text.mid(static_cast<qsizetype>(cut));
    QTextStream a(&first, QIODevice::ReadOnly);
    reader.append(a);
    QTextStream b(&rest, QIODevice::ReadOnly);
    reader.append(b);
    reader.done();
    reader.version();
    return 0;
}

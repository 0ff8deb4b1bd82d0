// A contact import from outside files: the delimited-text records of the
// file (separator chosen by the first byte), the same bytes as a field-map
// file, and as the stored column assignment of the ODBC source (a Qt 3.3
// data stream); the records are then entered into a contact field by field
// as the assignment says.
#include "client/contacts/contactfield.h"
#include "client/contacts/contactobject.h"
#include "client/contacts/delimitedtext.h"
#include "client/contacts/fieldassignwidget.h"
#include "client/contacts/fieldmapfile.h"
#include "client/contacts/whoisodbc.h"
#include "fuzz/client_fuzz_util.h"
#include "fuzz/fuzz_util.h"

#include <QBuffer>
#include <QList>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::client_app();
    if (size == 0)
        return 0;
    static const char *const separators[] = {";", ",", "\t", "|", "::"};
    const QString separator = QString::fromLatin1(separators[data[0] % 5]);
    QByteArray input = fuzz::bytes(data + 1, size - 1);

    const QList<ColumnAssignment> columns = WhoIsODBC::readAssignment(input);

    QBuffer buffer(&input);
    buffer.open(QIODevice::ReadOnly);
    delimited::RecordReader reader(&buffer, separator);
    delimited::Record record;
    int records = 0;
    while (reader.next(record) && records++ < 1000) {
        if (record.refused)
            continue;
        ContactObject contact;
        ContactFieldBuilder builder(contact);
        for (qsizetype i = 0; i < record.fields.size() && !columns.isEmpty(); ++i)
            builder.setField(columns[i % columns.size()].field, record.fields[i]);
        builder.finish();
        for (const QString &field : record.fields)
            delimited::quote(field, separator);
    }

    const std::string path = fuzz::write_file("fieldmap.map", data + 1, size - 1);
    FieldMapFile map;
    map.load(QString::fromStdString(path));
    FieldMapFile::readInfo(QString::fromStdString(path));
    for (int i = 0; i < map.count(); ++i)
        map.mapped(map.leftAt(i)), map.reverseMapped(map.rightAt(i));
    return 0;
}

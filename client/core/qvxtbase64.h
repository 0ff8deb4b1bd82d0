// Base64 of the settings' byte arrays (RFC 2045 alphabet, "=" fill).  The
// encoder breaks lines so that the first holds 72 characters and each
// following one 71, and always ends with a line feed; the decoder skips
// white space and foreign characters and stops after a short group.
#pragma once

#include <QByteArray>
#include <QString>

class QvxtBase64
{
  public:
    static QString encode(const QByteArray &data);
    static QByteArray decode(const QString &text);

    static void initTables();
    static char encodeTable[64];
    static signed char decodeTable[256];
    static bool tablesInitialized;

    static constexpr signed char kInvalid = -1;
};

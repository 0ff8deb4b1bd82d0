/*
 * Converts bytes to Base64 text and back through two static tables that are inverse to each other.
 * encode() and decode() both call initTables() before any lookup; the first call fills the tables
 * and later ones return at once.
 */
#include "client/core/qvxtbase64.h"

char QvxtBase64::encodeTable[64];
signed char QvxtBase64::decodeTable[256];
bool QvxtBase64::tablesInitialized = false;

void QvxtBase64::initTables()
{
    if (tablesInitialized)
        return;
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Everything is marked invalid first, so that whatever the loop below doesn't set is skipped
    // by decode().
    for (signed char &entry : decodeTable)
        entry = kInvalid;
    for (int i = 0; i < 64; ++i) {
        encodeTable[i] = alphabet[i];
        decodeTable[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    }
    // The fill character needs a valid entry to count towards a group of four; decode() tells it
    // from "A", also 0, by the character itself.
    decodeTable[static_cast<unsigned char>('=')] = 0;
    tablesInitialized = true;
}

QString QvxtBase64::encode(const QByteArray &data)
{
    initTables();
    QString text;
    text.reserve(data.size() * 4 / 3 + data.size() / 54 + 4);
    auto put = [&text](char c) {
        text += QLatin1Char(c);
        // The length counts the line feeds too: 72, then every 71.
        if (text.size() % 72 == 0)
            text += u'\n';
    };
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    const qsizetype n = data.size();
    for (qsizetype i = 0; i < n; i += 3) {
        const unsigned b0 = bytes[i];
        // Missing bytes count as zero: the single byte 77 gives indexes 19 and 16, then two fills,
        // "TQ==".
        const unsigned b1 = i + 1 < n ? bytes[i + 1] : 0;
        const unsigned b2 = i + 2 < n ? bytes[i + 2] : 0;
        put(encodeTable[b0 >> 2]);
        put(encodeTable[((b0 & 3) << 4) | (b1 >> 4)]);
        put(i + 1 < n ? encodeTable[((b1 & 15) << 2) | (b2 >> 6)] : '=');
        put(i + 2 < n ? encodeTable[b2 & 63] : '=');
    }
    text += u'\n';
    return text;
}

QByteArray QvxtBase64::decode(const QString &text)
{
    initTables();
    QByteArray out;
    if (text.isEmpty())
        return out;
    out.reserve(text.size() * 3 / 4);
    int group[4];
    bool fill[4];
    int count = 0;
    for (QChar qc : text) {
        const char16_t u = qc.unicode();
        // The range test comes first because the table has only 256 entries.
        if (u > 255 || decodeTable[u] == kInvalid)
            continue;
        group[count] = decodeTable[u];
        fill[count] = u == u'=';
        if (++count < 4)
            continue;
        count = 0;
        // For "TQ==" this is 19 << 2 | 16 >> 4 = 77; the fill in third place then ends the
        // decoding.
        out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
        if (fill[2])
            break;
        out += static_cast<char>(((group[1] & 15) << 4) | (group[2] >> 2));
        if (fill[3])
            break;
        out += static_cast<char>(((group[2] & 3) << 6) | group[3]);
    }
    return out;
}

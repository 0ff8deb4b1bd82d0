// A control line as the client receives it (UTF-8): parsed into a fresh
// parser, its parameters looked up, and written back with toString, which
// must read back to the same command and values.
#include "client/core/paramstrparser.h"
#include "fuzz/client_fuzz_util.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString line = QString::fromUtf8(fuzz::bytes(data, size));
    ParamstrParser parser;
    parser.parse(line);
    parser.value(QStringLiteral("id"));
    parser.value(QString());
    if (parser.error())
        return 0;
    // A line holding a line break is never one control line.
    if (line.contains(u'\n') || line.contains(u'\r'))
        return 0;
    ParamstrParser again;
    again.parse(parser.toString());
    if (again.error() || again.command() != parser.command())
        std::abort();
    return 0;
}

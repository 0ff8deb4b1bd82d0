// A binary language file read by the client's translator, then looked up
// with and without a class.
#include "client/core/qvxttranslator.h"
#include "fuzz/client_fuzz_util.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::client_app();
    const std::string path = fuzz::write_file("pravik_xx.lng", data, size);
    QvxtTranslator translator;
    translator.load(QString::fromStdString(path));
    translator.translate("ConnectionTab", "hangup");
    translator.translate(nullptr, "hangup");
    translator.isEmpty();
    return 0;
}

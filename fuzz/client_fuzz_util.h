// The application object the client's code expects, made once per process
// (without a display), for the client's harnesses.
#pragma once

#include <QApplication>
#include <QByteArray>

#include <cstdlib>

namespace fuzz
{

inline void client_app()
{
    static QApplication *app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "jxfuzz";
        static char *argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)app;
}

inline QByteArray bytes(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

} // namespace fuzz

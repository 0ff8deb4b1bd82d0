/*
 * Drives two separate single-purpose timers: m_runTimer only marks the bouncer as active, while
 * m_frameTimer pushes one override cursor per frame. m_counter is both the next frame's number and
 * the count of cursors pushed, so it must match the restores exactly.
 */
#include "client/core/actionbouncer.h"

#include <QApplication>
#include <QCursor>
#include <QTimer>

#include <array>

namespace
{
constexpr int kSize = 32;
constexpr int kRowBytes = kSize / 8;

// X bitmap bytes of frame k: rows top to bottom, least significant bit of a
// byte is the leftmost pixel.
std::array<unsigned char, kSize * kRowBytes> frameBits(int k)
{
    std::array<unsigned char, kSize * kRowBytes> bits{};
    auto set = [&bits](int x, int y) {
        bits[y * kRowBytes + x / 8] |= static_cast<unsigned char>(1u << (x % 8));
    };
    for (int side : {4 * k, 4 * k + 4}) {
        if (side <= 0 || side > kSize)
            continue;
        // Centres the square on the 32 pixel grid: side 4 covers 14 to 17, side 32 covers 0 to 31.
        const int lo = 16 - side / 2;
        const int hi = 15 + side / 2;
        for (int i = lo; i <= hi; ++i) {
            set(i, lo);
            set(i, hi);
            set(lo, i);
            set(hi, i);
        }
    }
    return bits;
}
} // namespace

ActionBouncer::ActionBouncer(QObject *parent)
    : QObject(parent), m_runTimer(new QTimer(this)), m_frameTimer(new QTimer(this))
{
    connect(m_runTimer, &QTimer::timeout, this, &ActionBouncer::stopTimer);
    connect(m_frameTimer, &QTimer::timeout, this, &ActionBouncer::stopImageTimer);
    // Frames 30 ms apart: a coarse timer would stretch the animation.
    m_frameTimer->setTimerType(Qt::PreciseTimer);
}

ActionBouncer::~ActionBouncer()
{
    // Override cursors form an application-wide stack that would outlive this object.
    for (int i = 0; i < m_counter; ++i)
        QApplication::restoreOverrideCursor();
}

QBitmap ActionBouncer::frame(int k)
{
    const auto bits = frameBits(k);
    return QBitmap::fromData(QSize(kSize, kSize), bits.data(), QImage::Format_MonoLSB);
}

void ActionBouncer::start(int ms, bool singleShot)
{
    if (m_runTimer->isActive())
        return;
    m_runTimer->setSingleShot(singleShot);
    m_runTimer->start(ms);
    m_frameTimer->setSingleShot(true);
    m_frameTimer->start(50);
}

bool ActionBouncer::isActive() const
{
    return m_runTimer->isActive();
}

void ActionBouncer::stopTimer()
{
    // Also ends a repeating run timer, so the active time lasts one interval either way.
    m_runTimer->stop();
}

void ActionBouncer::stopImageTimer()
{
    m_frameTimer->stop();
    // Nine cursors are on the stack by now, and each needs its own restore. The frames come at 50,
    // 80 and so on to 290 ms, and this step at 320 ms.
    if (m_counter > kFrames - 1) {
        for (int i = 0; i < m_counter; ++i)
            QApplication::restoreOverrideCursor();
        m_counter = 0;
        return;
    }
    m_frameTimer->setSingleShot(true);
    m_frameTimer->start(30);
    const QBitmap bits = frame(m_counter);
    // With the bitmap as its own mask, only the outlines are drawn and the rest is transparent.
    // The hot spot is the centre.
    QApplication::setOverrideCursor(QCursor(bits, bits, 16, 16));
    ++m_counter;
}

/*
 * Keeps a base picture, its image form and a cache of scaled copies by size; scaled() fills the
 * last two on demand and setPixmap() empties them, so no copy outlives its base.
 */
#include "client/core/scaledpixmap.h"

ScaledPixmap::ScaledPixmap() : d(std::make_unique<Data>()) {}

ScaledPixmap::ScaledPixmap(const ScaledPixmap &other) : d(std::make_unique<Data>(*other.d)) {}

ScaledPixmap &ScaledPixmap::operator=(const ScaledPixmap &other)
{
    if (this != &other)
        d = std::make_unique<Data>(*other.d);
    return *this;
}

ScaledPixmap::~ScaledPixmap() = default;

void ScaledPixmap::setPixmap(const QPixmap &pixmap)
{
    d->copies.clear();
    d->image = QImage();
    d->base = pixmap;
}

QPixmap ScaledPixmap::pixmap() const
{
    return d->base;
}

QPixmap ScaledPixmap::scaled(int size)
{
    auto it = d->copies.constFind(size);
    if (it != d->copies.constEnd())
        return *it;
    // Converted once per base; further sizes start from the same image, not from a scaled copy.
    if (d->image.isNull() && !d->base.isNull())
        d->image = d->base.toImage();
    QPixmap copy;
    if (!d->image.isNull() && size > 0)
        copy = QPixmap::fromImage(d->image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // Empty results are stored too, so a size of 0 also counts in copies().
    d->copies.insert(size, copy);
    return copy;
}

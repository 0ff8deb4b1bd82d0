// A picture value that hands out smoothly scaled copies per requested size
// and keeps them: contact and extension pictures arrive at any size and
// are drawn at several.  Each value owns its data; a copy takes the base
// picture, the converted image and the scaled copies of its source.
#pragma once

#include <QImage>
#include <QMap>
#include <QPixmap>

#include <memory>

class ScaledPixmap
{
  public:
    ScaledPixmap();
    ScaledPixmap(const ScaledPixmap &other);
    ScaledPixmap &operator=(const ScaledPixmap &other);
    ~ScaledPixmap();

    // Drops every scaled copy and the image, then stores the new base.
    void setPixmap(const QPixmap &pixmap);
    QPixmap pixmap() const;
    // The copy that fits size x size keeping the aspect ratio (the longer
    // side becomes size); an empty base gives an empty copy.
    QPixmap scaled(int size);
    // Number of scaled copies held.
    int copies() const { return int(d->copies.size()); }

  private:
    struct Data {
        QPixmap base;
        QImage image;
        QMap<int, QPixmap> copies;
    };
    std::unique_ptr<Data> d;
};

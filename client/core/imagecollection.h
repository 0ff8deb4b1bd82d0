// The client's built-in image collection: 335 pictures compiled into the
// program as a Qt resource, looked up by file name.  Numbered icons come in
// the sizes 16, 24, 32 and 54 and are named "%1_%2.png" (size, four-digit
// number); other pictures by their full name.  Each picture is decoded on
// its first request and kept for the rest of the run.  A name the
// collection does not hold is loaded from a file of that name in the
// working directory when one exists; otherwise the picture is empty.
#pragma once

#include <QPixmap>
#include <QString>

// "%1_%2.png" with the size first: ("0026", 54) asks for "54_0026.png".
QPixmap resourcePixmap(const QString &name, int size);
QPixmap namedResourcePixmap(const QString &name);
// Number of pictures in the compiled collection.
int imageCollectionSize();

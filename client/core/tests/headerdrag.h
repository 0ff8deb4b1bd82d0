// Drags a section's right edge in a list's header by hand, as the user
// would with the mouse: press on the edge, move by dx, release.
#pragma once

#include <QHeaderView>
#include <QTest>

inline void dragSectionEdge(QHeaderView *header, int logical, int dx)
{
    QWidget *bar = header->viewport();
    const int edge = header->sectionViewportPosition(logical) + header->sectionSize(logical) - 1;
    const int y = header->height() / 2;
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(edge, y));
    QTest::mouseMove(bar, QPoint(edge + dx / 2, y));
    QTest::mouseMove(bar, QPoint(edge + dx, y));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(edge + dx, y));
}

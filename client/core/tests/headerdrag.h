// Drags a section's right edge in a list's header by hand, as the user
// would with the mouse: press on the edge, move by dx, release.  With the
// helpers the lists' tests of their column widths share.
#pragma once

#include <QCoreApplication>
#include <QHeaderView>
#include <QStringList>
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

// Column fits are coalesced to the next turn of the event loop.
inline void settleFits()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Shows a window in that size and lets its lists fit their columns.
inline bool showFitted(QWidget *window, int width, int height)
{
    window->resize(width, height);
    window->show();
    const bool exposed = QTest::qWaitForWindowExposed(window);
    settleFits();
    return exposed;
}

// The shown sections narrower than their headings, or nothing; the widths
// the user gave may be narrower.
inline QString headingsCut(const QHeaderView *header, const QList<int> &given = {})
{
    QStringList cut;
    for (int c = 0; c < header->count(); ++c)
        if (!header->isSectionHidden(c) && !given.contains(c) &&
            header->sectionSize(c) < header->sectionSizeHint(c))
            cut << QStringLiteral("%1 (%2 < %3)")
                       .arg(c)
                       .arg(header->sectionSize(c))
                       .arg(header->sectionSizeHint(c));
    return cut.join(QStringLiteral(", "));
}

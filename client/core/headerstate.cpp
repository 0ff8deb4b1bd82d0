/*
 * Writes a header's sort column, sort order and column layout as numbers and applies such a text
 * again. Restoring works in two phases: it first collects and checks all the numbers, and only
 * then touches the header. What the reader expects, 2 + 2 * count numbers in a fixed order,
 * mirrors what the writer puts out, so both must change together.
 */
#include "client/core/headerstate.h"

#include <QHeaderView>
#include <QList>
#include <QTextStream>

QTextStream &saveHeaderState(QTextStream &stream, QHeaderView *header)
{
    stream << header->sortIndicatorSection() << ' ' << int(header->sortIndicatorOrder()) << ' ';
    for (int i = 0; i < header->count(); ++i)
        stream << header->visualIndex(i) << ' ' << header->sectionSize(i) << ' ';
    return stream;
}

QTextStream &restoreHeaderState(QTextStream &stream, QHeaderView *header)
{
    const int count = header->count();
    // The stream's status tells the caller whether the header took a state.
    const auto refuse = [&stream]() -> QTextStream & {
        stream.setStatus(QTextStream::ReadCorruptData);
        return stream;
    };
    QList<int> numbers;
    QString word;
    while (numbers.size() < 2 + 2 * count) {
        stream >> word;
        if (word.isEmpty())
            return refuse();
        bool ok = false;
        numbers.append(word.toInt(&ok));
        if (!ok)
            return refuse();
    }
    // -1 is valid: Qt then shows no sort indicator.
    const int section = numbers[0];
    const int order = numbers[1];
    if (section < -1 || section >= count || (order != 0 && order != 1))
        return refuse();
    // Inverts the stored positions: 2, 0, 1 become the sections 1, 2, 0 from the left. As no
    // position may occur twice, count sections fill every place and no -1 remains for the moves.
    QList<int> logicalAt(count, -1);
    for (int i = 0; i < count; ++i) {
        const int position = numbers[2 + 2 * i];
        if (position < 0 || position >= count || logicalAt[position] != -1 || numbers[3 + 2 * i] < 0)
            return refuse();
        logicalAt[position] = i;
    }
    header->setSortIndicator(section, order ? Qt::DescendingOrder : Qt::AscendingOrder);
    // Placing the sections from the left keeps the ones already placed.
    for (int position = 0; position < count; ++position)
        header->moveSection(header->visualIndex(logicalAt[position]), position);
    for (int i = 0; i < count; ++i)
        header->resizeSection(i, numbers[3 + 2 * i]);
    return stream;
}

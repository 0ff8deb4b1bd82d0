/*
 * Draws one centred vertical stroke whose length follows the stored value and the current height;
 * either setter stores its value and repaints at once.
 */
#include "client/telephony/lineindicator.h"

#include <QPainter>
#include <QPen>

LineIndicator::LineIndicator(QWidget *parent, const char *name) : QWidget(parent)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void LineIndicator::setColor(const QColor &color)
{
    m_color = color;
    repaint();
}

void LineIndicator::setValue(float value)
{
    m_value = value;
    repaint();
}

int LineIndicator::barLength() const
{
    // The 8 pixels make room for the pen's square caps: height 48 and value 0.5 give 20.
    return int((height() - 8) * m_value);
}

void LineIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(QPen(m_color, 7, Qt::SolidLine));
    const int length = barLength();
    p.drawLine(width() / 2, height() / 2 - length / 2, width() / 2, height() / 2 + length / 2);
}

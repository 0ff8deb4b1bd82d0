#include "client/jxclient/mystatusbar.h"

#include <QTimer>

MyStatusBar::MyStatusBar(QWidget *parent) : QStatusBar(parent), m_restoreTimer(new QTimer(this))
{
    m_restoreTimer->setSingleShot(true);
    connect(m_restoreTimer, &QTimer::timeout, this, &MyStatusBar::restoreColor);
}

void MyStatusBar::colorMessage(const QString &text, int milliseconds, const QColor &colour)
{
    if (!m_savedColor.isValid())
        m_savedColor = palette().color(QPalette::WindowText);
    setTextColor(colour);
    m_restoreTimer->start(qMax(0, milliseconds - 1));
    showMessage(text, milliseconds);
}

void MyStatusBar::restoreColor()
{
    if (!m_savedColor.isValid())
        return;
    setTextColor(m_savedColor);
    m_savedColor = QColor();
}

void MyStatusBar::setTextColor(const QColor &colour)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour);
    setPalette(p);
}

/*
 * Colours a temporary message through the bar's own palette and lets a single-shot timer put the
 * saved colour back. A valid m_savedColor also marks that a colour is waiting to be restored, so
 * restoreColor() does nothing when called twice. The label keeps its whole text and cuts it only
 * while painting.
 */
#include "client/jxclient/mystatusbar.h"

#include <QPainter>
#include <QStyle>
#include <QTimer>

MyStatusBar::MyStatusBar(QWidget *parent) : QStatusBar(parent), m_restoreTimer(new QTimer(this))
{
    m_restoreTimer->setSingleShot(true);
    connect(m_restoreTimer, &QTimer::timeout, this, &MyStatusBar::restoreColor);
    // An empty message means that the temporary one has gone, by timeout or by clearing, and its
    // tooltip goes with it.
    connect(this, &QStatusBar::messageChanged, this, [this](const QString &message) {
        if (message.isEmpty())
            setToolTip(QString());
    });
}

void MyStatusBar::colorMessage(const QString &text, int milliseconds, const QColor &colour)
{
    if (!m_savedColor.isValid())
        m_savedColor = palette().color(QPalette::WindowText);
    setTextColor(colour);
    m_restoreTimer->start(qMax(0, milliseconds - 1));
    // Shown, the message hides the bar's text field; what is left beside
    // the permanent widgets takes it, elided, and the tooltip the whole.
    showMessage(text, milliseconds);
    // Measured after the first showMessage(), when the text field is hidden: a bar 400 wide with
    // one visible child of 100 leaves 400 - 18 - 102 = 280 pixels.
    int room = width() - 18;
    for (const QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (child->isVisible())
            room -= child->width() + 2;
    const QString shown = fontMetrics().elidedText(text, Qt::ElideRight, qMax(room, 0));
    if (shown != text)
        showMessage(shown, milliseconds);
    setToolTip(text);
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

StatusTextLabel::StatusTextLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// QLabel::setText() is not virtual, so a call through a QLabel pointer leaves the tooltip as it
// was.
void StatusTextLabel::setText(const QString &text)
{
    QLabel::setText(text);
    setToolTip(text);
}

QSize StatusTextLabel::sizeHint() const
{
    return minimumSizeHint();
}

QSize StatusTextLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    return {m.left() + m.right(), fontMetrics().height() + m.top() + m.bottom()};
}

QString StatusTextLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void StatusTextLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), shownText(),
                          foregroundRole());
}

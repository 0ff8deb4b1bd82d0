// The main window's status bar.  colorMessage() shows a temporary message
// in a colour (elided where it is wider than the bar, whole in the bar's
// tooltip while it shows) and puts the previous text colour back one
// millisecond before the message goes.  Overlapping messages keep the colour saved by the
// first, so the colour from before any of them always returns.
//
// StatusTextLabel is the bar's text field: it keeps the whole text (text(),
// and the tooltip, which the owner may set to a longer line) but asks for
// no width of its own and paints what does not fit elided, so a long
// status never widens the window.
#pragma once

#include <QColor>
#include <QLabel>
#include <QStatusBar>

class QTimer;

class MyStatusBar : public QStatusBar
{
    Q_OBJECT
  public:
    explicit MyStatusBar(QWidget *parent = nullptr);

    void colorMessage(const QString &text, int milliseconds, const QColor &colour);
    QColor savedColor() const { return m_savedColor; }

  public slots:
    void restoreColor();

  private:
    void setTextColor(const QColor &colour);

    QTimer *m_restoreTimer;
    QColor m_savedColor;
};

class StatusTextLabel : public QLabel
{
    Q_OBJECT
  public:
    explicit StatusTextLabel(QWidget *parent = nullptr);

    void setText(const QString &text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The text as painted in the current width.
    QString shownText() const;

  protected:
    void paintEvent(QPaintEvent *event) override;
};

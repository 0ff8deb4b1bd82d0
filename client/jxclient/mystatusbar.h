// The main window's status bar.  colorMessage() shows a temporary message
// in a colour and puts the previous text colour back one millisecond before
// the message goes.  Overlapping messages keep the colour saved by the
// first, so the colour from before any of them always returns.
#pragma once

#include <QColor>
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

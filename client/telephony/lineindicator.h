// The vertical bar at the right of a call row: its colour gives the call's
// state, its length (value 0.0 to 1.0 of the height) the time left before
// the row hides itself.
#pragma once

#include <QColor>
#include <QWidget>

class LineIndicator : public QWidget
{
    Q_OBJECT
  public:
    explicit LineIndicator(QWidget *parent = nullptr, const char *name = nullptr);

    void setColor(const QColor &color);
    void setValue(float value);
    QColor color() const { return m_color; }
    float value() const { return m_value; }
    // The bar's length in pixels at the current height.
    int barLength() const;

    QSize sizeHint() const override { return QSize(8, 20); }

  protected:
    void paintEvent(QPaintEvent *e) override;

  private:
    float m_value = 1.0f;
    QColor m_color;
};

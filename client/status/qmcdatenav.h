// A small self-drawn month calendar: a title band with month and year
// between two arrows, a row of weekday initials and six weeks of days.
// The shown date decides the month on display; the user steps months with
// the arrows or the month pop-up, jumps to today with the right button and
// selects a day, a weekday column, a week row, a range (Shift) or any set
// of days (Ctrl).  Everything is drawn in paintEvent through an off-screen
// buffer; a dirty redraw rebuilds the 42 day cells and selects the shown
// date alone.  At least one cell stays selected once the cells exist.
#pragma once

#include <QDate>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QWidget>

class QMenu;

class QmcDate
{
  public:
    QDate date;
    QRect rect;
    bool selected = false;
    bool today = false;
};

class QmcDateNav : public QWidget
{
    Q_OBJECT
  public:
    explicit QmcDateNav(QWidget *parent = nullptr, const char *name = nullptr,
                        Qt::WindowFlags flags = Qt::WindowFlags());
    QmcDateNav(const QDate &date, QWidget *parent = nullptr, const char *name = nullptr,
               Qt::WindowFlags flags = Qt::WindowFlags());
    ~QmcDateNav() override;

    bool setDate(const QDate &date);
    QDate date() const { return m_date; }
    QList<QDate> selectedDates() const;
    void setWeekStartsMonday(bool monday);
    bool weekStartsMonday() const { return m_monday; }
    void setFrameShown(bool shown);
    bool frameShown() const { return m_frame; }
    void setMutedSelection(bool muted);
    bool mutedSelection() const { return m_muted; }
    static void setBoldDates(QList<QDate> *dates);
    static void clearBoldDates();
    static void setItalicDates(QList<QDate> *dates);
    static void clearItalicDates();

    int cellIndexOfDate(const QDate &date) const;
    int cellIndexOfRect(const QRect &rect) const;
    // The cells as last built (42 once painted).
    const QList<QmcDate *> &cells() const { return m_cells; }
    QRect titleRect() const { return m_titleRect; }
    QRect leftArrowRect() const { return m_leftRect; }
    QRect rightArrowRect() const { return m_rightRect; }
    QRect weekdayRect(int day) const { return m_dayRects[day]; }
    QRect weekdayArea() const { return m_dayArea; }
    QMenu *monthPopup() const { return m_monthPopup; }
    QMenu *todayPopup() const { return m_todayPopup; }
    // Fills the month pop-up as a click on the title does.
    void fillMonthPopup();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  public slots:
    void forceUpdate();
    void monthMenuClicked(int id);
    void rbMenuClicked(int id);

  signals:
    void dateChanged();
    void yearChanged(int year);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

  private:
    void init(const QDate &date);
    void redrawBuffer();
    void drawCell(QPainter &p, const QmcDate &cell, bool selected);
    void drawTodayFrame(QPainter &p, const QmcDate &cell);
    void selectCell(QmcDate *cell);
    void clearSelection();
    void stepMonth(int months);
    void showDate(const QDate &date);
    QRect weekStrip() const;
    int f() const { return m_frame ? 1 : 0; }

    QDate m_date;
    QMenu *m_monthPopup;
    QMenu *m_todayPopup;
    bool m_dirty = true;
    bool m_frame = true;
    bool m_monday = false;
    QPixmap *m_buffer = nullptr;
    bool m_muted = false;
    QRect m_titleRect;
    QRect m_leftRect;
    QRect m_rightRect;
    QRect m_dayRects[7];
    QRect m_dayArea;
    QList<QmcDate *> m_cells;
};

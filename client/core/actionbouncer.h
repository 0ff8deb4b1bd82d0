// Busy feedback for a call started with a click: the mouse cursor plays a
// short animation of growing squares at once (frames 50 ms after start,
// then every 30 ms, all popped again after the ninth), and the bouncer
// stays active for a time the caller chooses, during which the caller
// ignores further clicks.  The active time and the animation are
// independent: either may end first.
#pragma once

#include <QBitmap>
#include <QObject>

class QTimer;

class ActionBouncer : public QObject
{
    Q_OBJECT
  public:
    static constexpr int kFrames = 9;

    explicit ActionBouncer(QObject *parent = nullptr);
    // Restores the cursors of an animation still playing.
    ~ActionBouncer() override;

    // Ignored while active.
    void start(int ms, bool singleShot);
    bool isActive() const;
    // The cursors pushed and not yet restored.
    int frameCounter() const { return m_counter; }
    // Frame k: the outlines of the centred squares of sides 4k and 4k + 4
    // (a side of 0 or above 32 left out), 32 x 32 pixels, one bit each.
    static QBitmap frame(int k);

  public slots:
    void stopTimer();
    void stopImageTimer();

  private:
    QTimer *m_runTimer;
    QTimer *m_frameTimer;
    int m_counter = 0;
};

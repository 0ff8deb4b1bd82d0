// A key held down acts once: the keys that dial, answer, hang up or delete
// act once a press, however the window system reports the key's own repeat.
//
// An X server repeats a held key as a release and a press with the same
// timestamp (as a bare press where the client asked for detectable
// auto-repeat); Qt marks such a press as a repeat only when the press has
// already arrived while it handles the release, so most repeats reach the
// widgets as new presses.  HeldKeys watches every key event of the
// application and keeps, per key, whether it is still down: a press of a key
// that is down, a press with the timestamp of that key's release just before
// it, and a press Qt marked are repeats.  A shortcut (a QShortcut, a
// QAction's key) never fires on a repeat; a widget that acts on keys in its
// own keyPressEvent asks isRepeat().  The focus may move between the press
// and its repeats (a dial brings the Calls view up): the state is the
// application's, not a widget's.  A key let go and pressed again acts again.
//
// Events without a timestamp (made by a program, not the window system)
// carry only Qt's mark.  The keys held down are at most the keys on the
// keyboard, and they are forgotten when the application loses the keyboard
// (the release goes elsewhere).
#pragma once

#include <QList>
#include <QObject>

class QKeyEvent;

class HeldKeys : public QObject
{
    Q_OBJECT
  public:
    // Starts watching the application's keys (the composition root calls it
    // once, right after the application object is made; later calls do
    // nothing).
    static void install();

    // Whether the press (or its shortcut override) repeats a key still held.
    // Without install(), Qt's mark alone.
    static bool isRepeat(const QKeyEvent *event);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    explicit HeldKeys(QObject *parent);
    void pressed(const QKeyEvent *event);
    void released(const QKeyEvent *event);

    struct Stroke {
        quint32 key = 0;
        ulong time = 0;
        bool repeat = false;
    };
    QList<quint32> m_down;
    // The press being delivered now: it reaches several receivers (the
    // window, the focus widget, its parents), first as a shortcut override.
    Stroke m_current;
    // The last release: a repeat's press follows it with its timestamp.
    Stroke m_released;
};

#include "client/core/popupkeys.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace
{

class PopupKeys : public QObject
{
  public:
    explicit PopupKeys(QObject *parent) : QObject(parent) {}

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The shortcut lookup asks first whether someone takes the key as
        // an ordinary key press (the override); the open pop-up does.
        if (event->type() != QEvent::ShortcutOverride || m_forwarding || !keyForOpenPopup())
            return QObject::eventFilter(watched, event);
        QWidget *popup = QApplication::activePopupWidget();
        QWidget *target = popup->focusWidget() ? popup->focusWidget() : popup;
        if (watched != target) {
            // The pop-up's own handling of the override (a combo box's list
            // picks its entry on Return here) runs as if the key were sent
            // to it.
            m_forwarding = true;
            QCoreApplication::sendEvent(target, event);
            m_forwarding = false;
        }
        // No shortcut of a window takes the key; the key press that
        // follows goes to the pop-up, or, where it has just closed, to the
        // widget that has the focus again.
        event->accept();
        return true;
    }

  private:
    bool m_forwarding = false;
};

} // namespace

bool keyForOpenPopup()
{
    return QApplication::activePopupWidget() != nullptr;
}

void keepKeysForPopups()
{
    static QPointer<QObject> installed;
    if (installed || !qApp)
        return;
    installed = new PopupKeys(qApp);
    qApp->installEventFilter(installed);
}

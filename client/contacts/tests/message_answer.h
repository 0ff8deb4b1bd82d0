// Answers a message box the code under test runs modally: the next box of
// the object name that shows up gets the button of that text clicked, as a
// user would, and its text is kept for the test to check.  Keep the answer
// alive until the box has been run.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <memory>

class MessageAnswer
{
  public:
    MessageAnswer(const QString &objectName, const QString &button) : m_state(std::make_unique<State>())
    {
        State *state = m_state.get();
        QObject::connect(&state->poll, &QTimer::timeout, [state, objectName, button] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(w);
                if (!box || box->objectName() != objectName || !box->isVisible())
                    continue;
                for (QAbstractButton *b : box->buttons()) {
                    if (b->text() != button)
                        continue;
                    state->text = box->text();
                    state->answered = true;
                    state->poll.stop();
                    b->click();
                    return;
                }
            }
        });
        state->poll.start(10);
    }
    bool answered() const { return m_state->answered; }
    QString text() const { return m_state->text; }

  private:
    struct State {
        QTimer poll;
        QString text;
        bool answered = false;
    };
    std::unique_ptr<State> m_state;
};

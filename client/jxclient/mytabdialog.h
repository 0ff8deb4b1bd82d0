// The preferences dialog: a modal dialog with one tab per preference page
// and OK and Cancel buttons.  It is wide enough for its row of tab labels.
// The pages are plain widgets; the main window decides which of them it
// applies and in which order.  On showing, the first field of the page
// shown takes the keyboard focus.
#pragma once

#include <QDialog>

class QDialogButtonBox;
class QTabWidget;

class MyTabDialog : public QDialog
{
    Q_OBJECT
  public:
    MyTabDialog(QWidget *parent, const char *name, bool modal);

    void addTab(QWidget *page, const QString &label);
    void setTabEnabled(QWidget *page, bool enabled);
    void setCancelButton(const QString &text);
    QTabWidget *tabWidget() const { return m_tabs; }
    QDialogButtonBox *buttonBox() const { return m_buttons; }

    QSize sizeHint() const override;

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    QTabWidget *m_tabs;
    QDialogButtonBox *m_buttons;
};

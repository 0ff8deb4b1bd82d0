// The pages of the preferences dialog, in tab order.  Each page is built
// afresh for one opening of the dialog, with the dialog as parent.  A page
// with an apply step writes its settings when the dialog is accepted, in
// this order, inside the dialog's one batch; a page that needs a login
// session is disabled without one and never applied then.
#pragma once

#include <QList>
#include <QString>

#include <functional>

class QWidget;

struct PreferencePage {
    QString label;
    QWidget *widget = nullptr;
    std::function<void()> apply; // empty: the dialog does not apply the page
    bool needsSession = false;
};

QList<PreferencePage> preferencePages(QWidget *dialog);

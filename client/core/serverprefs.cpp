/*
 * Builds a preferences page from the stored settings, guards the showing of the password, and
 * writes the fields back on request. The constructor decides by the local-server mode which
 * widgets exist; those left out stay null, and the slots test for that before they touch them.
 * Between construction and apply() the widgets alone hold the user's changes, so dropping the page
 * drops the changes. Signals between the widgets keep the password field, the asking boxes and the
 * echo mode in step.
 */
#include "client/core/serverprefs.h"

#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

namespace
{

const QString kServer = QStringLiteral("server");
const QString kSystem = QStringLiteral("system");

} // namespace

ServerPrefs::ServerPrefs(QWidget *parent) : QWidget(parent)
{
    QvxtSettingsManager *settings = GlobalObjects::settingsManager;
    // Both readers take the catalogue's default, so the page can also be built without a settings
    // manager: the host then shows "localhost".
    auto text = [settings](const char *key) { return settingText(settings, "server", key); };
    auto number = [settings](const char *group, const char *key) { return settingNum(settings, group, key); };

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    auto *server = new QGroupBox(tr("server"), this);
    auto *column = new QVBoxLayout(server);
    layout->addWidget(server);

    // In this mode the server pointers keep their null from the class definition, and the
    // accessors return null.
    if (GlobalObjects::localServerMode) {
        column->addWidget(new QLabel(tr("no_server_settings"), server));
    } else {
        column->addWidget(new QLabel(tr("host"), server));
        m_host = new QLineEdit(text("host"), server);
        column->addWidget(m_host);
        column->addWidget(new QLabel(tr("user"), server));
        m_user = new QLineEdit(text("user"), server);
        column->addWidget(m_user);
        column->addWidget(new QLabel(tr("password"), server));
        auto *row = new QHBoxLayout;
        row->setSpacing(5);
        m_password = new QLineEdit(text("password"), server);
        m_password->setEchoMode(QLineEdit::Password);
        m_makeVisible = new QCheckBox(tr("make_visible"), server);
        row->addWidget(m_password);
        row->addWidget(m_makeVisible);
        column->addLayout(row);
        // toggled also fires when the program changes the box; showPasswordSlot() relies on this
        // to hide the text again.
        connect(m_makeVisible, &QCheckBox::toggled, this, &ServerPrefs::showPasswordSlot);
        // The settings file keeps a password only while asking is off.
        auto *hint = new QLabel(tr("password_stored_hint"), server);
        hint->setWordWrap(true);
        column->addWidget(hint);

        m_askPassword = new QCheckBox(tr("ask_password"), server);
        m_askPasswordWait = new QCheckBox(tr("ask_password_w"), server);
        column->addWidget(m_askPassword);
        column->addWidget(m_askPasswordWait);
        // The first two follow each change of state, the third only a click by the user. Loading a
        // stored 1 below therefore disables the password field but keeps its text, while a click
        // in either direction clears it.
        connect(m_askPassword, &QCheckBox::toggled, m_password, &QWidget::setDisabled);
        connect(m_askPassword, &QCheckBox::toggled, m_askPasswordWait, &QWidget::setEnabled);
        connect(m_askPassword, &QCheckBox::clicked, m_password, &QLineEdit::clear);
        const bool ask = number("server", "ask_password") != 0;
        m_askPassword->setChecked(ask);
        m_askPasswordWait->setChecked(number("server", "ask_password_w") != 0);
        // Needed for a stored 0: the new box is already unchecked, so setChecked(false) emits no
        // toggled, and the waiting box would stay enabled.
        m_askPasswordWait->setEnabled(ask);

        QString label = tr("location_based");
        const QString address = GlobalObjects::getIP();
        // No address before the first log-in: nothing to name.
        if (!address.isEmpty() && !address.contains(QLatin1String("0.0.0.0"))) {
            // The place holder is replaced by hand, so a translation without "%1" is simply shown
            // unchanged.
            QString more = tr("location_based_for_ip");
            more.replace(QLatin1String("%1"), address);
            label += u' ' + more;
        }
        m_locationBased = new QCheckBox(label, server);
        m_locationBased->setChecked(number("server", "location_based") != 0);
        column->addWidget(m_locationBased);
    }

    auto *browser = new QGroupBox(tr("browser"), this);
    auto *browserColumn = new QVBoxLayout(browser);
    m_browser = new QComboBox(browser);
    // The position in this list is the stored value of std_browser, so reordering the entries
    // would change the meaning of saved settings.
    m_browser->addItem(tr("browser_konq"));
    m_browser->addItem(tr("browser_unx_moz"));
    const int kind = number("system", "std_browser");
    // With two entries 0 and 1 are taken as they are; a stored -1 or 7 selects the first.
    m_browser->setCurrentIndex(kind >= 0 && kind < m_browser->count() ? kind : 0);
    browserColumn->addWidget(m_browser);
    layout->addWidget(browser);
    layout->addStretch(1);
}

// Runs for both directions of the box. Hiding takes effect at once; showing first asks for a
// password and goes on only when it matches the field's text or a non-empty expected password.
void ServerPrefs::showPasswordSlot(bool on)
{
    if (!m_password)
        return;
    if (on) {
        QInputDialog ask(this);
        ask.setObjectName(QStringLiteral("password_check"));
        ask.setWindowTitle(QStringLiteral("ZO-Zivav-Eridod"));
        ask.setLabelText(tr("password_check"));
        ask.setTextEchoMode(QLineEdit::Password);
        fitTitle(ask);
        // exec() returns only when the dialog is closed, so the typed text is read after it. A
        // cancel fails the test below whatever was typed.
        const bool ok = ask.exec() == QDialog::Accepted;
        const QString typed = ask.textValue();
        QString expected = GlobalObjects::serverPassword();
        if (expected.isNull())
            expected = QLatin1String("");
        // The field's own text counts as well: who can type it learns
        // nothing by seeing it.  So a password typed at the first start,
        // while the stored one is still empty, can be shown; an empty stored
        // password alone shows nothing but an empty field.
        const bool known = typed == m_password->text() || (!expected.isEmpty() && typed == expected);
        if (!ok || !known) {
            // A wrong password is told; a cancel is the user's own choice.
            if (ok) {
                QMessageBox wrong(QMessageBox::Information, QStringLiteral("ZO-Zivav-Eridod"),
                                  tr("password_check_failed"), QMessageBox::Ok, this);
                wrong.setObjectName(QStringLiteral("password_check_failed"));
                fitTitle(wrong);
                wrong.exec();
            }
            // Unchecking comes back here with false and hides the text.
            m_makeVisible->setChecked(false);
            // The nested call has already hidden the text. Without this return the outer call,
            // whose argument is still true, would go on and show it.
            return;
        }
    }
    m_password->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
}

// Without a settings manager nothing is written. Past that test there is no other way out, so
// beginUpdate() is matched by endUpdate() on each run.
void ServerPrefs::apply()
{
    QvxtSettingsManager *settings = GlobalObjects::settingsManager;
    if (!settings)
        return;
    settings->beginUpdate();
    // m_host stands for all server fields, since they are created together. Testing it besides the
    // mode covers a page that was built without them.
    if (!GlobalObjects::localServerMode && m_host) {
        settings->writeEntry(kServer, QStringLiteral("host"), m_host->text());
        settings->writeEntry(kServer, QStringLiteral("user"), m_user->text());
        // Written whatever the asking box says. A click on that box has cleared the field, and
        // while the box is checked the field takes no input, so turning asking on stores an empty
        // password.
        settings->writeEntry(kServer, QStringLiteral("password"), m_password->text());
        // The boxes are stored as 1 or 0; the constructor reads any value but 0 as checked.
        settings->writeNumEntry(kServer, QStringLiteral("ask_password"), m_askPassword->isChecked() ? 1 : 0);
        settings->writeNumEntry(kServer, QStringLiteral("ask_password_w"),
                                m_askPasswordWait->isChecked() ? 1 : 0);
        settings->writeNumEntry(kServer, QStringLiteral("location_based"),
                                m_locationBased->isChecked() ? 1 : 0);
    }
    // The browser launcher reads the same setting when it starts a browser.
    settings->writeNumEntry(kSystem, QStringLiteral("std_browser"), m_browser->currentIndex());
    settings->endUpdate();
}

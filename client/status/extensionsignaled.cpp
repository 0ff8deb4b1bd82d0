/*
 * Adds a group of notification options below the inherited extension list. The constructor loads
 * the controls from the "preferences" settings, and save() writes the list and then the options
 * back. In between, the controls alone hold the user's changes.
 */
#include "client/status/extensionsignaled.h"

#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QSpinBox>
#include <QVBoxLayout>

namespace
{

int numEntry(const char *key)
{
    return settingNum(GlobalObjects::settingsManager, "preferences", key);
}

} // namespace

ExtensionSignaled::ExtensionSignaled(QWidget *parent, const QString &group, const QString &key,
                                     const QString &columnLabel, bool restricted)
    : ExtensionSelect(parent, group, key, columnLabel, restricted, kSignaledTypeMask)
{
    auto *options = new QGroupBox(tr("options"), this);
    // The layout is the one the ExtensionSelect constructor made, so the options land under its
    // buttons.
    layout()->addWidget(options);
    auto *column = new QVBoxLayout(options);
    auto check = [options, column](const char *text, int value) {
        auto *box = new QCheckBox(tr(text), options);
        // Any value but 0 shows as checked, and save() writes it back as 1.
        box->setChecked(value != 0);
        column->addWidget(box);
        return box;
    };
    m_incoming = check("show_notify_window", numEntry("notifywindow"));
    m_outgoing = check("show_notify_window_out", numEntry("notifywindow_out"));
    m_picture = check("show_info_pix", numEntry("infopix"));
    m_lineName = check("show_line_name", numEntry("linenname"));
    m_entries = check("show_info_entries", numEntry("infoentries"));
    m_count = new QSpinBox(options);
    m_count->setPrefix(tr("extn_prefix") + u' ');
    m_count->setSuffix(u' ' + tr("extn_suffix"));
    // Shown in place of prefix, number and suffix when the value is the minimum, 0.
    m_count->setSpecialValueText(tr("all_extensions"));
    // Set before the value, which is clamped to it: a stored 150 shows as 99, and save() then
    // writes 99.
    m_count->setRange(0, 99);
    m_count->setValue(numEntry("max_num_extn"));
    column->addWidget(m_count);
}

void ExtensionSignaled::save()
{
    // The list goes through apply(), which tests for the settings manager itself; the options need
    // the test below.
    apply();
    QvxtSettingsManager *s = GlobalObjects::settingsManager;
    if (!s)
        return;
    const QString group = QStringLiteral("preferences");
    s->writeNumEntry(group, QStringLiteral("infopix"), m_picture->isChecked() ? 1 : 0);
    s->writeNumEntry(group, QStringLiteral("notifywindow"), m_incoming->isChecked() ? 1 : 0);
    s->writeNumEntry(group, QStringLiteral("notifywindow_out"), m_outgoing->isChecked() ? 1 : 0);
    s->writeNumEntry(group, QStringLiteral("linenname"), m_lineName->isChecked() ? 1 : 0);
    s->writeNumEntry(group, QStringLiteral("max_num_extn"), m_count->value());
    s->writeNumEntry(group, QStringLiteral("infoentries"), m_entries->isChecked() ? 1 : 0);
}

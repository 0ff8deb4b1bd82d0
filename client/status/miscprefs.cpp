/*
 * Builds a settings page with an idle time and a confirmation switch. The constructor reads both
 * values once, and edits then live in the widgets until apply() writes them back together.
 */
#include "client/status/miscprefs.h"

#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

MiscPrefs::MiscPrefs(QWidget *parent, const char *name) : QWidget(parent)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    QvxtSettingsManager *s = GlobalObjects::settingsManager;
    const int idle = settingNum(s, "preferences", "idle");
    const int confirm = settingNum(s, "preferences", "conf_disconnect");

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    auto *idleGroup = new QGroupBox(tr("group_idle"), this);
    auto *idleLayout = new QHBoxLayout(idleGroup);
    // A label of its own, not a prefix: "never" replaces the prefix and
    // would leave the box unnamed.
    auto *idleLabel = new QLabel(tr("auto_hide_after"), idleGroup);
    m_idle = new QSpinBox(idleGroup);
    idleLabel->setBuddy(m_idle);
    m_idle->setSuffix(u' ' + tr("minutes"));
    // Shown in place of the number at the spin box's minimum, so it depends on the range starting
    // at 0.
    m_idle->setSpecialValueText(tr("never"));
    m_idle->setRange(0, 60);
    m_idle->setSingleStep(1);
    // Whole minutes only: 90 seconds show as 1, and apply() would then store 60.
    m_idle->setValue(idle / 60); // above an hour shows as 60
    idleLayout->addWidget(idleLabel);
    idleLayout->addWidget(m_idle, 1);
    layout->addWidget(idleGroup);

    auto *confirmGroup = new QGroupBox(tr("group_confirmations"), this);
    auto *confirmLayout = new QHBoxLayout(confirmGroup);
    m_confirm = new QCheckBox(tr("conf_disconnect"), confirmGroup);
    // Any value other than 0 ticks the box, while apply() writes back just 1 or 0.
    m_confirm->setChecked(confirm != 0);
    confirmLayout->addWidget(m_confirm);
    layout->addWidget(confirmGroup);
    layout->addStretch(1);
}

void MiscPrefs::apply()
{
    QvxtSettingsManager *s = GlobalObjects::settingsManager;
    if (!s)
        return;
    // Converts the minutes back to seconds: 5 is stored as 300, and "never" stays 0.
    s->writeNumEntry(QStringLiteral("preferences"), QStringLiteral("idle"), m_idle->value() * 60);
    s->writeNumEntry(QStringLiteral("preferences"), QStringLiteral("conf_disconnect"),
                     m_confirm->isChecked() ? 1 : 0);
}

/*
 * Builds the page in one pass over the registered factories and records each switch with its
 * factory in m_panes. apply() works from that list alone, so a source left out here keeps its
 * state. Settings panes are not stored; they are reached through the applyOptionsPanes() signal.
 */
#include "client/contacts/whoisprefs.h"

#include "client/contacts/whoismanager.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QScrollArea>
#include <QVBoxLayout>

WhoIsPrefs::WhoIsPrefs(QWidget *parent) : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the view's width.
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(5, 5, 5, 5);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    for (WhoIsFactory *factory : WhoIsManager::factories()) {
        if (!factory->configurable())
            continue;
        auto *box = new QGroupBox(factory->name(), content);
        box->setObjectName(factory->key);
        box->setSizePolicy(sizePolicy());
        auto *boxLayout = new QVBoxLayout(box);
        layout->addWidget(box);
        // The text may lack %1, as when no translation is loaded and tr() returns the key itself.
        // The plain source name is shown then.
        QString label = tr("whois_use_source");
        label = label.contains(QLatin1String("%1")) ? label.arg(factory->name()) : factory->name();
        auto *check = new QCheckBox(label, box);
        check->setIcon(QIcon(factory->icon()));
        check->setChecked(factory->isEnabled());
        boxLayout->addWidget(check);
        m_panes.append({check, factory});
        if (QWidget *pane = factory->createPrefPane(box)) {
            boxLayout->addWidget(pane);
            // Connected by name because createPrefPane() returns a plain QWidget, which declares
            // no apply(). The slot is looked up at run time, so a pane class must declare it as a
            // slot.
            connect(this, SIGNAL(applyOptionsPanes()), pane, SLOT(apply()));
            connect(check, &QCheckBox::toggled, pane, &QWidget::setVisible);
            // setChecked() ran before this connection existed, so the first visibility is set by
            // hand.
            pane->setVisible(check->isChecked());
        }
    }
    layout->addStretch();
    scroll->setWidget(content);
}

void WhoIsPrefs::apply()
{
    QvxtSettingsManager *settings = GlobalObjects::settingsManager;
    if (settings)
        settings->beginUpdate();
    emit applyOptionsPanes();
    for (const auto &[check, factory] : m_panes)
        factory->setEnabled(check->isChecked());
    if (settings)
        settings->endUpdate(false, false);
}

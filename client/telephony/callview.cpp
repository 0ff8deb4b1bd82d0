/*
 * Shows one row for each current call that involves the own extension or rings at a watched one.
 * Each update signal of the ConnectionManager runs CallView::update(), which compares the rows in
 * m_items, keyed by call id, with the live connections and then refreshes, deletes or creates
 * rows. A row takes its contact, texts, buttons and colour from one main connection of its call.
 * Rows for calls that merely ring at a watched extension count down and then hide; a hidden row
 * stays in m_items and is marked as suppressed, so the next update does not create it anew.
 */
#include "client/telephony/callview.h"

#include "client/contacts/contactsobjects.h"
#include "client/core/cfgmanager.h"
#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtobjectcache.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/lineindicator.h"
#include "client/telephony/telephonyobjects.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{

// Set up, disconnected, off hook, parked and transferred calls get no row.
const QList<int> kNoRowStates{Connection::SetUp, Connection::Disconnected, Connection::OffHook,
                              Connection::Parked, Connection::Transferred};

// The colour setting of the indicator for a call in the state; none for
// the states the indicator does not show.
const char *stateColourKey(int state)
{
    switch (state) {
    case Connection::SetUp:
    case Connection::Ringing:
        return "alertedextcolor";
    case Connection::Active:
        return "busyextcolor";
    case Connection::Held:
        return "holdextcolor";
    case Connection::Conference:
        return "conferenceextcolor";
    default:
        return nullptr;
    }
}

QString readText(const char *group, const char *key)
{
    return settingText(GlobalObjects::settingsManager, group, key);
}

int readNum(const char *group, const char *key)
{
    return settingNum(GlobalObjects::settingsManager, group, key);
}

QStringList watchedExtensions()
{
    QStringList list = settingList(GlobalObjects::settingsManager, "preferences", "interestingExts");
    // An empty entry would match a connection whose user is empty.
    list.removeAll(QString());
    return list;
}

ConnectionManager *manager()
{
    return TelephonyObjects::connectionManager;
}

QString ownExtension()
{
    return manager() ? manager()->ownExtension() : QString();
}

ConnectionList liveConnections(int callId)
{
    return manager() ? manager()->liveConnectionsOfCall(callId) : ConnectionList();
}

} // namespace

// The connection is made only here, so the ConnectionManager must exist before the view is built;
// otherwise no update signal reaches it.
CallView::CallView(QWidget *parent, const char *name) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    m_layout->setContentsMargins(2, 2, 2, 2);
    if (manager())
        connect(manager(), &ConnectionManager::update, this, &CallView::update);
}

CallView::~CallView() = default;

// Decides from all connections of one call whether it gets a row. An own connection settles the
// matter at once, while a watched ringing one is only noted, because an own one may follow: a
// watched extension ringing first and the own extension second still gives OwnCall. An empty list
// gives NoRow.
CallView::NotifyMode CallView::notifyMode(const ConnectionList &connections)
{
    const QStringList watched = watchedExtensions();
    const bool outgoingToo = readNum("preferences", "notifywindow_out") != 0;
    const QString own = ownExtension();
    NotifyMode mode = NotifyMode::NoRow;
    for (const Connection &c : connections) {
        // With the setting off, outgoing connections count for nothing here, not even those of the
        // own extension.
        if (!outgoingToo && c.outgoing())
            continue;
        if (c.user() == own)
            return NotifyMode::OwnCall;
        if (c.state() == Connection::Ringing && !c.outgoing() && watched.contains(c.user())) {
            // The own extension calling a watched one is the caller's own call.
            if (c.internal() && c.peerText(true) == own)
                continue;
            mode = NotifyMode::WatchedRinging;
        }
    }
    return mode;
}

void CallView::update()
{
    bool changed = false;
    ConnectionFilter live(ConnectionFilter::StateNotIn);
    for (int s : kNoRowStates)
        live.addState(s);
    const ConnectionList calls = manager() ? manager()->connections().find(live, true) : ConnectionList();

    QList<int> seen;
    // keys() returns a copy, so rows can be taken out of m_items inside the loop.
    const QList<int> ids = m_items.keys();
    for (int id : ids) {
        // Noted for removed rows too, so that the second loop does not create a row again in the
        // same pass.
        seen.append(id);
        const ConnectionList list = liveConnections(id);
        const NotifyMode mode = notifyMode(list);
        CallViewItem *row = m_items.value(id);
        if (!list.isEmpty() && mode != NotifyMode::NoRow) {
            row->setConnections(list);
            // A call that first rang at a watched extension and now involves the own one stops
            // counting down. Suppressed rows are left out because stopHideTimer() would show them
            // again.
            if (mode == NotifyMode::OwnCall && !row->isSuppressed())
                row->stopHideTimer();
            // Repeated updates do not prolong a running countdown, since startHideTimer() returns
            // while the timer is active.
            if (mode == NotifyMode::WatchedRinging)
                row->startHideTimer();
            qCDebug(lcClient).noquote() << QStringLiteral("CallView: update for callId %1").arg(id);
        } else {
            qCDebug(lcClient).noquote() << QStringLiteral("CallView: remove window for callId %1").arg(id);
            // Taken out of the map before the delete, so that m_items holds no dangling pointer.
            // Qt removes a deleted widget from its layout and its event filter from the
            // application.
            m_items.remove(id);
            delete row;
            changed = true;
        }
    }

    // A call can appear here once per connection. The first one creates the row and enters it in
    // m_items, and the test for m_items then skips the others.
    for (const Connection &c : calls) {
        const ConnectionList list = liveConnections(c.callId());
        const NotifyMode mode = notifyMode(list);
        if (seen.contains(c.callId()) || mode == NotifyMode::NoRow || m_items.contains(c.callId()) ||
            list.isEmpty())
            continue;
        qCDebug(lcClient).noquote() << QStringLiteral("CallView: add window for callId %1").arg(c.callId());
        auto *row = new CallViewItem(list, this);
        connect(row, &CallViewItem::noteEdit, this, &CallView::noteEdit);
        connect(row, &CallViewItem::suppressed, this, &CallView::contentChanged);
        connect(row, &CallViewItem::unsuppressed, this, &CallView::contentChanged);
        m_layout->addWidget(row, 0);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        row->show();
        if (mode == NotifyMode::WatchedRinging)
            row->startHideTimer();
        m_items.insert(c.callId(), row);
        changed = true;
    }

    // Done even when no row came or went, because new texts can change the size of a row.
    adjustSize();
    if (changed)
        emit contentChanged();
}

// Rows that had been suppressed come back as well, and each of them causes a contentChanged of its
// own before the final one.
void CallView::stopAllHideTimers()
{
    for (CallViewItem *row : std::as_const(m_items))
        row->stopHideTimer();
    emit contentChanged();
}

// Counts by the suppressed mark and not by isVisible(), which would be false for every row while
// the view itself is hidden.
int CallView::visibleCount() const
{
    int n = 0;
    for (CallViewItem *row : m_items)
        if (!row->isSuppressed())
            ++n;
    return n;
}

CallViewItem::CallViewItem(const ConnectionList &connections, QWidget *parent, const char *name)
    : QWidget(parent), m_picture(new QLabel(this)), m_caller(new QLabel(this)),
      m_extensions(new QLabel(this)), m_indicator(new LineIndicator(this)), m_connections(connections),
      m_hideTimer(new QTimer(this))
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(5, 5, 5, 5);
    grid->setSpacing(5);
    grid->setRowMinimumHeight(0, 50);
    m_picture->setFixedSize(50, 50);
    m_picture->setAlignment(Qt::AlignCenter);
    grid->addWidget(m_picture, 0, 0);
    m_caller->setFixedWidth(150);
    m_caller->setAlignment(Qt::AlignVCenter);
    m_caller->setTextFormat(Qt::RichText);
    grid->addWidget(m_caller, 0, 1);
    m_extensions->setFixedWidth(80);
    m_extensions->setAlignment(Qt::AlignVCenter);
    m_extensions->setTextFormat(Qt::RichText);
    grid->addWidget(m_extensions, 0, 2);
    auto *buttons = new QWidget(this);
    auto *box = new QHBoxLayout(buttons);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(2);
    auto button = [&](const char *icon) {
        auto *b = new QToolButton(buttons);
        b->setAutoRaise(true);
        const QPixmap pm = GlobalObjects::iconPixmap(QString::fromLatin1(icon), 32);
        b->setIcon(QIcon(pm));
        b->setIconSize(QSize(32, 32));
        b->setBackgroundRole(backgroundRole());
        box->addWidget(b);
        return b;
    };
    m_hangup = button("0021");
    m_hangup->setObjectName(QStringLiteral("hangup"));
    m_accept = button("0020");
    m_accept->setObjectName(QStringLiteral("accept"));
    m_note = button("0003");
    m_note->setObjectName(QStringLiteral("note"));
    grid->addWidget(buttons, 0, 3);
    grid->addWidget(m_indicator, 0, 4);

    // Each tick is a single shot that checkHideCounter() starts again as long as the countdown
    // lasts.
    m_hideTimer->setSingleShot(true);
    // Installed on the application because the pointer may be over a label or button of the row,
    // whose mouse events do not go to the row itself first.
    qApp->installEventFilter(this);
    connect(m_hideTimer, &QTimer::timeout, this, &CallViewItem::checkHideCounter);
    connect(m_hangup, &QToolButton::clicked, this, &CallViewItem::hangupCall);
    connect(m_accept, &QToolButton::clicked, this, &CallViewItem::acceptCall);
    connect(m_note, &QToolButton::clicked, this, &CallViewItem::openNote);
    if (GlobalObjects::objectCache)
        connect(GlobalObjects::objectCache, &QvxtObjectCache::update, this, &CallViewItem::update);
    // Fills the row at once from the connections passed in, without waiting for a signal.
    update();
}

void CallViewItem::setConnections(const ConnectionList &connections)
{
    m_connections = connections;
    update();
}

int CallViewItem::callId() const
{
    return m_connections.isEmpty() ? 0 : m_connections.first().callId();
}

bool CallViewItem::isCountingDown() const
{
    return m_hideTimer->isActive();
}

// Prefers the connection of the own extension, then the first one, then an empty static one. The
// reference can point into m_connections, so it must not be kept across setConnections().
const Connection &CallViewItem::mainConnection() const
{
    static const Connection none;
    const QString own = ownExtension();
    for (const Connection &c : m_connections)
        if (c.user() == own)
            return c;
    return m_connections.isEmpty() ? none : m_connections.first();
}

// Hides QWidget::update(), so a call to update() on a row refreshes its contents and does not
// merely schedule a repaint. The contact has to be looked up first, because the caller text and
// the note button depend on it.
void CallViewItem::update()
{
    const Connection &main = mainConnection();
    m_contact = ContactsObjects::contactForNumber(main.peerText(true), main.internal());
    m_picture->setPixmap(m_contact.picture(50));
    m_caller->setText(callerText());
    m_extensions->setText(extensionText() + QStringLiteral("<br>") + lineText());

    ConnectionManager *cm = manager();
    const int id = callId();
    m_accept->setEnabled(cm && cm->canPickUp(id));
    // Also enabled while an incoming call is ringing, so that it can be turned away before it is
    // answered.
    m_hangup->setEnabled(cm && (cm->isIncomingRinging(id) || cm->canHangUp(id)));
    m_note->setEnabled(!m_contact.isInternal());

    // A state without a colour key leaves the indicator in its previous colour.
    if (const char *key = stateColourKey(main.state()))
        m_indicator->setColor(QColor(readText("statussettings", key)));

    m_picture->setVisible(readNum("preferences", "infopix") != 0);
}

// Builds rich text from the most specific knowledge at hand. Without a peer number it gives the
// word for unknown, and for an internal contact just the name. Otherwise it gives the names, then
// company, kind of number and info entries on lines of their own, leaving out what is empty or not
// found.
QString CallViewItem::callerText() const
{
    const Connection &main = mainConnection();
    QString peer = main.peerText(false);
    if (peer == QLatin1String("unknown"))
        peer.clear();
    if (peer.isEmpty())
        return QStringLiteral("<b>") + tr("unknown") + QStringLiteral("</b>");
    if (m_contact.isInternal())
        return QStringLiteral("<b>") + m_contact.name.toHtmlEscaped() + QStringLiteral("</b>");
    // Every text here comes from a contact source or the PBX: escaped, so
    // that it never acts as markup.  The names show as in every other view
    // of a contact (ContactObject::shownText).
    const auto shownName = [](const QString &text) { return ContactObject::shownText(text).toHtmlEscaped(); };
    QString text;
    if (!m_contact.firstname.isEmpty())
        text += QStringLiteral("<b>") + shownName(m_contact.firstname) + QStringLiteral("</b> ");
    if (!m_contact.name.isEmpty())
        text += QStringLiteral("<b>") + shownName(m_contact.name) + QStringLiteral("</b>");
    if (!m_contact.company.isEmpty())
        text += QStringLiteral("<br>") + shownName(m_contact.company);
    ContactObject contact = m_contact;
    if (const Communication *comm = contact.findComm(peer))
        text += QStringLiteral("<br>") + (comm->type_desc + u' ' + comm->kind_desc).toHtmlEscaped();
    if (readNum("preferences", "infoentries") != 0) {
        for (const Communication &comm : m_contact.comms())
            if (comm.isInfo())
                text += QStringLiteral("<br>") + comm.number.toHtmlEscaped();
    }
    return text;
}

QString CallViewItem::lineText() const
{
    const Connection &main = mainConnection();
    QString x;
    if (main.internal())
        x = tr("intern");
    else if (readNum("preferences", "linenname") != 0 && GlobalObjects::cfgManager)
        x = GlobalObjects::cfgManager->lineLabel(withoutTags(main.msn()));
    else
        x = withoutTags(main.msn()); // a line name from the record: shown as names are
    // Escaping here covers all three branches, including a label from the configuration.
    return QStringLiteral("<font color=#0000ee>") + x.toHtmlEscaped() + QStringLiteral("</font>");
}

// Lists the extensions that share the main connection's state, the own one first and in bold. The
// limit counts the own entry too: with limit 2, own extension 10 and others 11, 12 and 13, the
// text is "10, 11, ...".
QString CallViewItem::extensionText() const
{
    const Connection &main = mainConnection();
    const QString own = ownExtension();
    QStringList watched = watchedExtensions();
    // The own extension has to pass the watched test in qualifies() even when it is not in the
    // setting.
    watched.append(own);
    int limit = readNum("preferences", "max_num_extn");
    if (limit == 0)
        limit = 99;
    auto qualifies = [&](const Connection &c) {
        // A held connection is listed only if it belongs to the main connection's user. Incoming
        // connections with prefix 9 are left out.
        return c.state() == main.state() && (c.user() == main.user() || c.state() != Connection::Held) &&
               !(!c.outgoing() && c.prefix() == 9) && watched.contains(c.user());
    };
    int counter = 0;
    QString text;
    for (const Connection &c : m_connections) {
        if (c.user() != own || !qualifies(c))
            continue;
        if (!text.isEmpty())
            text += QStringLiteral(", ");
        text += QStringLiteral("<b>") + GlobalObjects::extensionLabel(c.user(), false).toHtmlEscaped() +
                QStringLiteral("</b>");
        ++counter;
    }
    for (const Connection &c : m_connections) {
        if (c.user() == own || !qualifies(c))
            continue;
        // Raising the counter past the limit makes the dots appear once; later extensions then
        // match neither branch.
        if (counter == limit) {
            text += QStringLiteral(", ...");
            ++counter;
        } else if (counter < limit) {
            if (!text.isEmpty())
                text += QStringLiteral(", ");
            text += GlobalObjects::extensionLabel(c.user(), false).toHtmlEscaped();
            ++counter;
        }
    }
    return text;
}

// Runs for kCountdown ticks of kTickMs each. A row that is already suppressed is not shown again
// by this.
void CallViewItem::startHideTimer()
{
    if (m_hideTimer->isActive())
        return;
    qCDebug(lcClient).noquote() << QStringLiteral("CallViewItem: startHideTimer for callid %1").arg(callId());
    m_hideCounter = kCountdown;
    m_indicator->setValue(1.0f);
    m_hideTimer->start(kTickMs);
}

// Besides stopping the countdown this brings a suppressed row back, even when no timer was
// running.
void CallViewItem::stopHideTimer()
{
    qCDebug(lcClient).noquote() << QStringLiteral("CallViewItem: stopHideTimer for callid %1").arg(callId());
    m_hideTimer->stop();
    m_indicator->setValue(1.0f);
    unsuppress();
}

void CallViewItem::suppress()
{
    if (m_suppressed)
        return;
    hide();
    // Set before the signal, so that a slot calling visibleCount() already gets the new number.
    // The call itself is not touched.
    m_suppressed = true;
    emit suppressed();
}

void CallViewItem::unsuppress()
{
    if (!m_suppressed)
        return;
    show();
    m_suppressed = false;
    emit unsuppressed();
}

// The row is not removed here; that is left to CallView::update() once the connections have
// changed.
void CallViewItem::hangupCall()
{
    if (manager())
        manager()->hangUp(callId());
}

void CallViewItem::acceptCall()
{
    if (manager())
        manager()->pickUp(callId());
}

// Passes on the contact together with the index of the number in use, so the receiver can tell
// which of its numbers the note concerns.
void CallViewItem::openNote()
{
    const Connection &main = mainConnection();
    emit noteEdit(m_contact, m_contact.commIndex(main.peerText(true)));
}

void CallViewItem::checkHideCounter()
{
    --m_hideCounter;
    if (m_hideCounter > 0) {
        m_hideTimer->start(kTickMs);
    } else {
        m_hideCounter = 0;
        m_hideTimer->stop();
        qCDebug(lcClient).noquote() << QStringLiteral("CallView: timeout window for callId %1").arg(callId());
        suppress();
    }
    m_indicator->setValue(float(m_hideCounter) / kCountdown);
}

bool CallViewItem::eventFilter(QObject *, QEvent *e)
{
    if (e->type() == QEvent::MouseMove && m_hideTimer->isActive()) {
        // The event may be meant for any widget, so its position is compared in global
        // coordinates. The type test before makes the cast valid.
        const QPoint global = static_cast<QMouseEvent *>(e)->globalPosition().toPoint();
        if (QRect(mapToGlobal(QPoint(0, 0)), size()).contains(global))
            stopHideTimer();
    }
    // Returning false lets every event go on to its receiver; true would swallow it for the whole
    // application.
    return false;
}

// A left click on the row hides it at once, without waiting for the countdown.
void CallViewItem::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        suppress();
}

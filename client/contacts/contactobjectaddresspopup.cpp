/*
 * Builds a submenu with one entry per address of a contact and calls a slot on the receiver with
 * the index of the chosen one. The slot is looked up by its signature at run time, so a wrong one
 * shows up only as a debug line and entries that call nothing.
 */
#include "client/contacts/contactobjectaddresspopup.h"

#include "client/contacts/contactobject.h"
#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"

#include <QDebug>
#include <QLabel>
#include <QMetaMethod>
#include <QWidgetAction>

namespace
{

// The slot named by SLOT(name(int)) on the receiver, or an invalid method.
QMetaMethod slotOf(QObject *receiver, const char *member)
{
    if (!receiver || !member || !*member)
        return QMetaMethod();
    // SLOT() puts a code digit before the signature.
    const char *signature = (*member >= '0' && *member <= '9') ? member + 1 : member;
    // The meta-object stores signatures in normalized form, so stray blanks in the given text
    // would otherwise prevent a match.
    const QByteArray normalized = QMetaObject::normalizedSignature(signature);
    const int index = receiver->metaObject()->indexOfMethod(normalized.constData());
    return index < 0 ? QMetaMethod() : receiver->metaObject()->method(index);
}

} // namespace

ContactObjectAddressPopup::ContactObjectAddressPopup(const ContactObject *contact, const QString &hint,
                                                     QObject *receiver, const char *member, QMenu *parent)
    : QMenu(parent), m_contact(contact)
{
    setTitle(tr("addresses"));
    // Added before the check for addresses, so an empty submenu still appears, greyed out. The
    // parent must not be null.
    parent->addMenu(this);
    if (!contact || contact->addresses.isEmpty()) {
        menuAction()->setEnabled(false);
        return;
    }
    // Only a null hint is left out; an empty but non-null one still adds the label.
    if (!hint.isNull()) {
        auto *label = new QLabel(QStringLiteral("<b>") + hint + QStringLiteral("</b>"), this);
        label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        label->setAlignment(Qt::AlignCenter);
        auto *action = new QWidgetAction(this);
        action->setDefaultWidget(label);
        addAction(action);
    }
    const QMetaMethod slot = slotOf(receiver, member);
    if (!slot.isValid())
        qCDebug(lcClient) << "ContactObjectAddressPopup: no slot" << member;
    for (int i = 0; i < contact->addresses.size(); ++i) {
        QAction *item = addAction(plainTitle(contact->addresses[i].text()));
        item->setData(i);
        // The receiver as context ends the connection when it is destroyed, so the captured
        // pointer is not used afterwards.
        if (slot.isValid())
            connect(item, &QAction::triggered, receiver,
                    [receiver, slot, i] { slot.invoke(receiver, Qt::DirectConnection, Q_ARG(int, i)); });
    }
}

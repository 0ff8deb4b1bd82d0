/*
 * Finds the characters of a text that lie beyond ISO-8859-1, gives the text as it will read once
 * stored, and asks the user before anything is lost. Both lostCharacters overloads collect through
 * addLost, and their result is what confirmStore takes. No state is kept and nothing is stored
 * here; the caller acts on the answer.
 */
#include "client/contacts/storedtext.h"

#include "client/contacts/contactobject.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

namespace storedtext
{

void addLost(QString &lost, const QString &more)
{
    for (const char32_t c : more.toUcs4()) {
        // Code points up to 0xFF are exactly ISO-8859-1: "é" (0xE9) is skipped, "€" (0x20AC) is
        // collected.
        if (c <= 0xFF)
            continue;
        const QString one = QString::fromUcs4(&c, 1);
        // lost carries over between calls, so a character found in several fields of a contact is
        // listed once.
        if (!lost.contains(one))
            lost += one;
    }
}

QString storedForm(const QString &text)
{
    QString stored;
    // The result is never longer than the text: a surrogate pair shrinks to one "?".
    stored.reserve(text.size());
    for (const char32_t c : text.toUcs4())
        stored += c <= 0xFF ? QChar(char16_t(c)) : QChar(u'?');
    return stored;
}

QString lostCharacters(const QString &text)
{
    QString lost;
    addLost(lost, text);
    return lost;
}

QString lostCharacters(const ContactObject &contact)
{
    QString lost;
    for (const QString *text : {&contact.name, &contact.firstname, &contact.middlename, &contact.company,
                                &contact.title, &contact.position})
        addLost(lost, *text);
    for (const Communication &c : contact.comms())
        for (const QString *text : {&c.number, &c.description})
            addLost(lost, *text);
    for (const Address &a : contact.addresses)
        for (const QString *text : {&a.street, &a.zip, &a.city, &a.country, &a.province, &a.description})
            addLost(lost, *text);
    return lost;
}

bool confirmStore(QWidget *parent, const QString &lost)
{
    if (lost.isEmpty())
        return true;
    const auto tr = [](const char *key) { return QCoreApplication::translate("StoredText", key); };
    QString text = tr("lost_characters");
    // A character per blank, so that combining or narrow ones stay visible.
    QStringList shown;
    for (const char32_t c : lost.toUcs4())
        shown << QString::fromUcs4(&c, 1);
    // A translation without %1 still shows the characters, appended at its end.
    text = text.contains(QLatin1String("%1")) ? text.arg(shown.join(QLatin1Char(' ')))
                                              : text + QLatin1Char(' ') + shown.join(QLatin1Char(' '));
    QMessageBox box(QMessageBox::Warning, tr("lost_characters_title"), text, QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("lost_characters"));
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton *store = box.addButton(tr("store_anyway"), QMessageBox::AcceptRole);
    QPushButton *edit = box.addButton(tr("edit_again"), QMessageBox::RejectRole);
    // Enter and Escape both lead back to editing, so storing needs a deliberate choice.
    box.setDefaultButton(edit);
    box.setEscapeButton(edit);
    box.exec();
    return box.clickedButton() == store;
}

} // namespace storedtext

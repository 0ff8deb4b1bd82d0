// What the server can keep of the texts the client stores there: it holds
// contacts, reminders and notes in ISO-8859-1 and turns every character
// beyond it into "?".  Other stored records and peers (the web pages, the
// LDAP directory, older clients) read those texts as ISO-8859-1, so the
// client does not work around it; it names the characters that would be
// lost before it stores a text, and the user decides.
#pragma once

#include <QString>

class ContactObject;
class QWidget;

namespace storedtext
{

// The characters of the text that ISO-8859-1 cannot hold, each once, in
// the order they first appear (a character outside the BMP counts as one).
QString lostCharacters(const QString &text);
// The same over every text of a contact the server stores: names, company,
// title, position, numbers and addresses with their descriptions.
QString lostCharacters(const ContactObject &contact);
// Adds the characters of more that lost does not hold yet.
void addLost(QString &lost, const QString &more);
// The text as the server keeps it: each character beyond ISO-8859-1 (one
// outside the BMP too) becomes one "?".
QString storedForm(const QString &text);

// Asks before storing when lost is not empty: true to store anyway (the
// characters become "?"), false to go back and edit.  True at once when
// nothing would be lost.  The question is an application-modal box named
// "lost_characters".
bool confirmStore(QWidget *parent, const QString &lost);

} // namespace storedtext

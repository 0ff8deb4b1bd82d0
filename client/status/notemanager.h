// Fetches, caches and stores the notes of contacts for the notes window.
// A note fetched from the server stays cached while its page is open
// (removeNote drops it), so reopening that contact makes no request.
// Saving does not touch the cache: the open page holds the current text.
// Each reply is matched to the call it answers, so several calls may be
// outstanding at once.
#pragma once

#include "client/status/noteobject.h"

#include <QList>
#include <QWidget>

class QvxtSoapClient;

class NoteManager : public QWidget
{
    Q_OBJECT
  public:
    explicit NoteManager(QWidget *parent = nullptr);

    // True when the note came from the cache (sendNoteObject at once),
    // false when it is being fetched (wait(), then sendNoteObject).
    bool requestNote(const QString &contactId);
    void putNote(const NoteObject &note);
    void removeNote(const NoteObject &note);

    const QList<NoteObject> &cache() const { return m_cache; }

    // The fault box is modal; tests replace it to see what it would show.
    static void setFaultReporter(void (*reporter)(const QString &caption, const QString &text));

  public slots:
    void soapResult(QvxtSoapClient *client);
    void soapFault(QvxtSoapClient *client);

  signals:
    void wait();
    void sendNoteObject(const NoteObject &note);
    // The server answered a save: note holds the text as it was stored,
    // sent the text as it was sent.
    void noteStored(const NoteObject &note, const QString &sent);

  private:
    QList<NoteObject> m_cache;
};

// The drag object of every contact drag.  Inside the client the dragged
// contact and the index of the dragged communication (-1 for the whole
// contact) stay in class-wide state and never travel as bytes; towards
// other programs the drag offers a vCard file, written on each request into
// ~/devezer_vcard.tmp and removed again by DelayedDelete after 30 s.
//
// Drops: a contact drag of this process, a plain text (one business "fon"
// number, internal when it holds "#") and a URI list naming a *.vcf file
// (its first card; files over kMaxVcfBytes are refused) decode to a
// contact.  "application/x-contact-object" from another process carries
// nothing and falls back to that drop's text or URI list.
//
// The temporary folder is made mode 0700 and files are written 0600; a
// folder that is a symbolic link, not a folder or not the user's is not
// used, and the drag then offers no file.  Names are percent encoded ("/"
// included), so no contact name leads out of the folder.
#pragma once

#include "client/contacts/contactobject.h"

#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QFile;
class QWidget;

class ContactObjectDrag : public QMimeData
{
    Q_OBJECT
  public:
    static constexpr const char *kMimeType = "application/x-contact-object";
    static constexpr qint64 kMaxVcfBytes = 1024 * 1024;

    // Replaces the class-wide contact and index; the caller puts this into
    // a QDrag on the drag source widget and starts it as a copy.
    ContactObjectDrag(const ContactObject &contact, int index, QWidget *dragSource = nullptr);
    ~ContactObjectDrag() override;

    // Position 0 the contact type, 1 "text/uri-list", else null.
    const char *format(int position) const;
    // "text/uri-list": a fresh temporary vCard file; anything else: empty.
    QByteArray encodedData(const QString &mimeType) const;

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

    QWidget *dragSource() const;

    static bool canDecode(const QMimeData *source);
    static bool decode(const QMimeData *source, ContactObject &contact, int &index);
    static bool canDecodeVcf(const QMimeData *source, QString &path);

    // The folder of the temporary files and the file of a contact.
    static QString tempFolder();
    static QString tempFileName(const ContactObject &contact);

  protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

  private:
    static bool ownDrag(const QMimeData *source);
    QPointer<QWidget> m_dragSource;
};

// Removes one temporary vCard file, and the folder once it is empty, after
// the delay.  It parents itself to the application, so files still waiting
// are removed when the program ends.
class DelayedDelete : public QObject
{
    Q_OBJECT
  public:
    explicit DelayedDelete(const QString &path);
    ~DelayedDelete() override;

    // The delay of objects made from now on (30000 ms; tests shorten it).
    static void setDelay(int ms);
    static int delay();

  protected slots:
    void doDelete();

  private:
    void removeFiles();
    std::unique_ptr<QFile> m_file;
};

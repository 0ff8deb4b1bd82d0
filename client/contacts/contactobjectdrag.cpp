/*
 * Offers a contact to Qt's drag and drop and turns dropped data back into a contact. Constructing
 * a drag fills dragContact, dragIndex and dragOwner, which decode reads when the source is a drag
 * of this class. A request for the URI list runs through retrieveData and encodedData to
 * prepareFolder, tempFileName and writeCard, with a DelayedDelete set up to clean up afterwards.
 * For foreign drops decode tries plain text first and then a local vCard file, whose first card
 * replaces what the text gave.
 */
#include "client/contacts/contactobjectdrag.h"

#include "client/contacts/contactobjectvcardparse.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr const char *kUriList = "text/uri-list";
constexpr const char *kText = "text/plain";
// Counted with the extension; tempFileName keeps four characters of it for ".vcf".
constexpr qsizetype kMaxFileName = 255;

// At most one contact drag runs at a time; its contact lives here.
std::unique_ptr<ContactObject> dragContact;
int dragIndex = 0;
const ContactObjectDrag *dragOwner = nullptr;

int removalDelay = 30000;

// The folder exists (made 0700 when missing), is a real folder and belongs
// to this user; anything else is not used.
bool prepareFolder(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat st {
    };
    // lstat looks at the entry itself, so a symbolic link fails the S_ISDIR test below instead of
    // being followed. After a mkdir the second lstat fills st for the same checks.
    if (::lstat(path.constData(), &st) != 0) {
        if (errno != ENOENT || ::mkdir(path.constData(), 0700) != 0 || ::lstat(path.constData(), &st) != 0)
            return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // The mask takes in the set-id and sticky bits as well. A folder found with 0755, for example,
    // is narrowed to 0700 before use.
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

bool writeCard(const QString &path, const ContactObject &contact)
{
    // O_NOFOLLOW makes the open fail when the name is a symbolic link. The 0600 given here applies
    // to a newly created file, so fchmod sets it again for one that already existed.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    QFile file;
    // After a successful open, file owns fd and closes it; after a failed one fd must be closed by
    // hand.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    QTextStream stream(&file);
    ContactObjectVCardParse::write(stream, {contact});
    stream.flush();
    file.close();
    return true;
}

} // namespace

ContactObjectDrag::ContactObjectDrag(const ContactObject &contact, int index, QWidget *dragSource)
    : m_dragSource(dragSource)
{
    dragContact = std::make_unique<ContactObject>(contact);
    dragIndex = index;
    dragOwner = this;
}

QWidget *ContactObjectDrag::dragSource() const
{
    return m_dragSource;
}

ContactObjectDrag::~ContactObjectDrag()
{
    // An older drag object going away leaves the newer drag's contact alone.
    if (dragOwner != this)
        return;
    dragContact.reset();
    dragIndex = 0;
    dragOwner = nullptr;
}

const char *ContactObjectDrag::format(int position) const
{
    switch (position) {
    case 0:
        return kMimeType;
    case 1:
        return kUriList;
    default:
        return nullptr;
    }
}

QStringList ContactObjectDrag::formats() const
{
    return {QLatin1String(kMimeType), QLatin1String(kUriList)};
}

bool ContactObjectDrag::hasFormat(const QString &mimeType) const
{
    return formats().contains(mimeType);
}

QVariant ContactObjectDrag::retrieveData(const QString &mimeType, QMetaType) const
{
    // The contact type passes this test and then gets an empty byte array from encodedData; a type
    // not in formats() gets an invalid QVariant.
    if (!hasFormat(mimeType))
        return QVariant();
    return encodedData(mimeType);
}

QString ContactObjectDrag::tempFolder()
{
    return QDir::homePath() + QStringLiteral("/devezer_vcard.tmp");
}

QString ContactObjectDrag::tempFileName(const ContactObject &contact)
{
    // Name "Abel" and first name "Eva Maria" give "DE-Vezer Abel Eva%20Maria.vcf". The encoded
    // parts are plain ASCII, so characters and bytes count the same in the length check below.
    QByteArray stem = "DE-Vezer " + QUrl::toPercentEncoding(contact.name);
    if (!contact.name.isEmpty())
        stem += ' ';
    stem += QUrl::toPercentEncoding(contact.firstname);
    // Long names are cut to what a file name may hold, never inside an escape.
    const qsizetype room = kMaxFileName - 4;
    if (stem.size() > room) {
        stem.truncate(room);
        // room is 251, so indexes 0 to 250 remain. A "%" at 248 still has its digits at 249 and
        // 250; one at 249 or 250 has lost a digit and is cut off.
        const qsizetype percent = stem.lastIndexOf('%');
        if (percent >= 0 && percent > room - 3)
            stem.truncate(percent);
    }
    return tempFolder() + u'/' + QString::fromLatin1(stem) + QStringLiteral(".vcf");
}

QByteArray ContactObjectDrag::encodedData(const QString &mimeType) const
{
    if (mimeType != QLatin1String(kUriList) || !dragContact)
        return QByteArray();
    if (!prepareFolder(tempFolder()))
        return QByteArray();
    const QString path = tempFileName(*dragContact);
    // Set up before the write, so that a file left behind by a failed write is removed too. The
    // application owns the object.
    new DelayedDelete(path);
    if (!writeCard(path, *dragContact))
        return QByteArray();
    // The percent signs of the file name are encoded once more: "%20" on disk becomes "%2520" in
    // the URL, which decodes to the real file name.
    return QUrl::fromLocalFile(path).toEncoded() + "\r\n";
}

bool ContactObjectDrag::ownDrag(const QMimeData *source)
{
    return dragContact && qobject_cast<const ContactObjectDrag *>(source) != nullptr;
}

bool ContactObjectDrag::canDecode(const QMimeData *source)
{
    if (!source)
        return false;
    QString path;
    return ownDrag(source) || source->hasFormat(QLatin1String(kText)) || canDecodeVcf(source, path);
}

bool ContactObjectDrag::canDecodeVcf(const QMimeData *source, QString &path)
{
    // A drag of this class has URLs too. Leaving it out here avoids writing a temporary file just
    // to read back a contact that is in memory.
    if (!source || ownDrag(source) || !source->hasUrls())
        return false;
    const QList<QUrl> urls = source->urls();
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString file = url.toLocalFile();
        if (QFileInfo(file).fileName().endsWith(QLatin1String(".vcf"))) {
            // path is written on success alone, and the first match wins. The content is not
            // looked at, so decode can still fail after canDecode has returned true.
            path = file;
            return true;
        }
    }
    return false;
}

bool ContactObjectDrag::decode(const QMimeData *source, ContactObject &contact, int &index)
{
    index = -1;
    if (!source)
        return false;
    if (ownDrag(source)) {
        contact = *dragContact;
        index = dragIndex;
        return true;
    }
    bool decoded = false;
    if (source->hasFormat(QLatin1String(kText))) {
        const QString text = source->text();
        contact.addComm(text, true, QStringLiteral("fon"), QStringLiteral("business"), QString(), 0, 0);
        index = 0;
        if (text.contains(u'#'))
            contact.internal = 1;
        decoded = true;
    }
    QString path;
    if (!canDecodeVcf(source, path))
        return decoded;
    // A dropped file is untrusted: an oversized one is refused unread.
    QFile file(path);
    if (file.size() > kMaxVcfBytes || !file.open(QIODevice::ReadOnly))
        return decoded;
    // Asks for one byte more than the limit: a file that grew after the size check yields 1048577
    // bytes and is refused.
    const QByteArray bytes = file.read(kMaxVcfBytes + 1);
    if (bytes.size() > kMaxVcfBytes)
        return decoded;
    QTextStream stream(bytes);
    QList<ContactObject> cards;
    ContactObjectVCardParse::parse(stream, cards);
    if (cards.isEmpty())
        return decoded;
    // Replaces the whole contact, including a number added from the text above.
    contact = cards.first();
    if (contact.commCount() > 0)
        index = 0;
    return true;
}

// ------------------------------------------------------------ DelayedDelete

DelayedDelete::DelayedDelete(const QString &path)
    : QObject(QCoreApplication::instance()), m_file(std::make_unique<QFile>(path))
{
    // The delay is read once, here. With this as context the timer does not fire after the object
    // is gone.
    QTimer::singleShot(removalDelay, this, &DelayedDelete::doDelete);
}

DelayedDelete::~DelayedDelete()
{
    // m_file is still set when the timer has not fired; after doDelete it is null and nothing is
    // removed twice.
    if (m_file)
        removeFiles();
}

void DelayedDelete::setDelay(int ms)
{
    removalDelay = ms;
}

int DelayedDelete::delay()
{
    return removalDelay;
}

void DelayedDelete::removeFiles()
{
    // The folder name has to be taken before reset() destroys the file object.
    const QString folder = QFileInfo(m_file->fileName()).absolutePath();
    m_file->remove();
    m_file.reset();
    // Fails while other temporary files are still in it.
    ::rmdir(QFile::encodeName(folder).constData());
}

void DelayedDelete::doDelete()
{
    if (m_file)
        removeFiles();
    deleteLater();
}

/*
 * Turns the manager's values into lines of text and back. save() builds the whole text from the
 * live map and then replaces the old file in one step. load() puts the parsed values straight into
 * the map and only marks their groups, so announcing stays with the batch around it. Both pass
 * over keys whose group is not mapped to this storage.
 */
#include "client/core/qvxtsettingsstoragelocal.h"

#include "client/core/clientlog.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

QvxtSettingsStorageLocal::QvxtSettingsStorageLocal(const QString &name, const QString &path)
    : QvxtSettingsStorage(name), m_path(path)
{
}

QString QvxtSettingsStorageLocal::directory() const
{
    return QDir::homePath() + QStringLiteral("/.qt");
}

QString QvxtSettingsStorageLocal::fileName() const
{
    return directory() + u'/' + name();
}

QString QvxtSettingsStorageLocal::escape(const QString &value)
{
    QString text;
    text.reserve(value.size());
    for (QChar c : value) {
        // A value must stay on one line, as load() cuts the file at line feeds. The backslash is
        // doubled so that a typed backslash followed by n is not read back as a line feed.
        if (c == u'\\')
            text += QStringLiteral("\\\\");
        else if (c == u'\n')
            text += QStringLiteral("\\n");
        else if (c == u'\r')
            text += QStringLiteral("\\r");
        else
            text += c;
    }
    return text;
}

QString QvxtSettingsStorageLocal::unescape(const QString &text)
{
    QString value;
    value.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
        if (text[i] == u'\\' && (next == u'\\' || next == u'n' || next == u'r')) {
            value += next == u'n' ? u'\n' : next == u'r' ? u'\r' : u'\\';
            // The pair is consumed as one, so two backslashes and an n come back as one backslash
            // and an n. Other pairs, and a lone backslash at the end, are kept as they stand.
            ++i;
        } else {
            value += text[i];
        }
    }
    return value;
}

bool QvxtSettingsStorageLocal::save()
{
    QvxtSettingsManager *m = manager();
    if (!m)
        return false;
    QDir dir(directory());
    if (!dir.exists()) {
        if (!QDir().mkdir(directory()))
            return false;
        // Only a directory made here gets this mode; an existing one keeps its own.
        QFile::setPermissions(directory(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // A password is kept only when the user asked for it: with asking on,
    // nothing typed at the prompt may reach the disk.
    const bool askPassword =
        m->readNumEntry(QStringLiteral("server"), QStringLiteral("ask_password"), 0) != 0;
    QByteArray out;
    const QMap<QString, QString> &values = m->values();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (!m->groupBelongsTo(it.key(), this))
            continue;
        // The entry is left out of the file only and stays in memory; since the file is written
        // anew, a password stored earlier goes with this save.
        if (askPassword && it.key() == QStringLiteral("server:password"))
            continue;
        out += it.key().toUtf8();
        out += '=';
        out += escape(it.value()).toUtf8();
        out += '\n';
    }
    QSaveFile file(fileName());
    // Unbuffered, so that a short write shows in write()'s count and the
    // temporary file is dropped instead of renamed into place.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    // The temporary file gets the mode before a byte of it is written.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (file.write(out) != out.size()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        qCDebug(lcClient).noquote()
            << QStringLiteral("QvxtSettingsStorageLocal: cannot write %1").arg(fileName());
        return false;
    }
    QFile::setPermissions(fileName(), QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

bool QvxtSettingsStorageLocal::load()
{
    QvxtSettingsManager *m = manager();
    if (!m || !QDir(directory()).exists())
        return false;
    QFile file(fileName());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString text = QString::fromUtf8(file.readAll());
    const QStringList lines = text.split(u'\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QString line = lines[n];
        // The writer never ends a line in CR; one left by an editor goes.
        if (line.endsWith(u'\r'))
            line.chop(1);
        const qsizetype eq = line.indexOf(u'=');
        // Passes over the empty piece after the last line feed as well.
        if (eq < 0)
            continue;
        // Only the first equals sign separates: "server:name=a=b" gives the key "server:name" and
        // the value "a=b".
        const QString key = line.left(eq);
        if (!m->groupBelongsTo(key, this))
            continue;
        m->values().insert(key, unescape(line.mid(eq + 1)));
        m->markGroupChanged(QvxtSettingsManager::groupOf(key));
    }
    return true;
}

/*
 * Reads one protocol line into a command word and a list of key/value pairs, and writes such a
 * list back as a line. parse() stores the line, sets the length and the cursor, and then calls
 * parameter() until the line ends or proves malformed; both move the same m_position. The escapes
 * that escapeValue() writes are the ones parameter() undoes, so the two must change together.
 */
#include "client/core/paramstrparser.h"

ParamstrParser::ParamstrParser(const QString &command) : m_command(command) {}

// Characters at or past the parsed length (the cut-off newline, or nothing)
// have no special meaning.
QChar ParamstrParser::at(int position) const
{
    return position < m_length ? m_line.at(position) : QChar();
}

void ParamstrParser::parse(const QString &line)
{
    m_line = line;
    m_command.clear();
    m_length = int(line.size());
    if (line.endsWith(QChar('\n')))
        --m_length;
    m_error = false;
    m_position = 0;

    while (m_position < m_length && at(m_position) == u' ')
        ++m_position;
    // An empty or all-blank line has no command and counts as malformed.
    if (m_position == m_length) {
        m_error = true;
        return;
    }
    int word = m_position;
    while (m_position < m_length && at(m_position) != u' ')
        ++m_position;
    m_command = m_line.mid(word, m_position - word);

    for (;;) {
        QString key, value;
        switch (parameter(key, value)) {
        case Step::End:
            return;
        case Step::Malformed:
            // Pairs read before the bad one stay in m_entries, so value() can still find them;
            // only error() tells that the line broke off.
            m_error = true;
            return;
        case Step::Pair:
            m_entries.append({key, value});
            break;
        }
    }
}

ParamstrParser::Step ParamstrParser::parameter(QString &key, QString &value)
{
    while (m_position < m_length && at(m_position) == u' ')
        ++m_position;
    if (m_position == m_length)
        return Step::End;
    // Blanks in or around the key are dropped; "|" ends it like "=".
    for (; m_position < m_length && at(m_position) != u'=' && at(m_position) != u'|'; ++m_position)
        if (at(m_position) != u' ')
            key.append(at(m_position));
    // Whatever stands between the end of the key and the opening quote is skipped, the "=" or "|"
    // included.
    while (m_position < m_length && at(m_position) != u'"')
        ++m_position;
    if (at(m_position) != u'"')
        return Step::Malformed;
    ++m_position;
    for (;;) {
        QChar c = at(m_position);
        // May lie past the end, where at() gives a null character: a lone final backslash matches
        // no escape, is taken literally, and the next round reports Malformed.
        QChar n = at(m_position + 1);
        if (m_position < m_length && c == u'\\' && n == u'"') {
            value.append(u'"');
            m_position += 2;
        } else if (m_position < m_length && c == u'\\' && n == u'\\') {
            value.append(u'\\');
            m_position += 2;
        } else if (m_position < m_length && c == u'\\' && n == u'n') {
            value.append(u'\n');
            m_position += 2;
        } else if (m_position < m_length && c == u'\\' && n == u'r') {
            value.append(u'\r');
            m_position += 2;
        } else if (m_position < m_length && c == u'"') {
            ++m_position;
            return Step::Pair;
        } else if (m_position >= m_length) {
            return Step::Malformed;
        } else {
            // An unknown escape keeps its backslash: \t gives a backslash and then a t.
            value.append(c);
            ++m_position;
        }
    }
}

QString ParamstrParser::value(const QString &key) const
{
    // Searching from the back makes the last entry of a repeated key win.
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it)
        if (it->first == key)
            return it->second;
    return QString();
}

void ParamstrParser::setValue(const QString &key, const QString &value)
{
    m_entries.append({key, value});
}

QString ParamstrParser::escapeValue(const QString &value)
{
    QString text = value;
    // Backslashes go first; done later, this step would double the ones the other replacements
    // add.
    text.replace(u'\\', QStringLiteral("\\\\"));
    text.replace(u'"', QStringLiteral("\\\""));
    text.replace(u'\n', QStringLiteral("\\n"));
    text.replace(u'\r', QStringLiteral("\\r"));
    return text;
}

QString ParamstrParser::toString() const
{
    QString line = m_command;
    for (const auto &[key, value] : m_entries)
        line += u' ' + key + QStringLiteral("=\"") + escapeValue(value) + u'"';
    return line;
}

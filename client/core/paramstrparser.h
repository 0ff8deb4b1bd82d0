// One line of the control protocol: a command word followed by parameters
// written key="value".  The receiving side parses every line into a fresh
// parser and looks the parameters up by name; the sending side fills one and
// writes it with toString.
//
// Values are escaped as the server's attribute lines are: a backslash is
// written as two and a double quote as backslash + quote; a newline and a
// carriage return become \n and \r, so a value never splits a line.
// Requests that are formatted by hand take their values through
// escapeValue for the same reason.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

class ParamstrParser
{
  public:
    explicit ParamstrParser(const QString &command = QString());

    // Fills command and parameters from the line; meant to run once on a
    // parser made with an empty command (the parameters are not emptied).
    void parse(const QString &line);

    QString command() const { return m_command; }
    // Empty text when the key is absent; a repeated key gives its last value.
    QString value(const QString &key) const;
    // Adds the pair; a repeated key adds a second entry.
    void setValue(const QString &key, const QString &value);
    // The line without a line end.
    QString toString() const;
    // True when parsing found a malformed line.
    bool error() const { return m_error; }

    // The text as it stands between the quotes of key="value".
    static QString escapeValue(const QString &value);

  private:
    enum class Step { End, Malformed, Pair };
    Step parameter(QString &key, QString &value);
    QChar at(int position) const;

    QString m_command;
    QList<QPair<QString, QString>> m_entries; // in insertion order
    QString m_line;
    int m_length = 0;
    int m_position = 0;
    bool m_error = false;
};

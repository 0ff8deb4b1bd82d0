/*
 * Runs the ldapsearch program for a contact search and turns its LDIF output into contacts.
 * search() builds a filter and an argument list and starts the process; its output goes piece by
 * piece to m_reader, whose record signal adds a contact to m_results. The end of the process, or
 * its failure to start, leads to report(), which emits the result once. m_reported is not set
 * back, so an object serves one search. The factory and the preference pane work on the same
 * "ldap" settings group that search() reads.
 */
#include "client/contacts/whoisldap.h"

#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextStream>

namespace
{

// In milliseconds, five seconds beyond the limit ldapsearch is given with -l, so that the program
// can end by itself and deliver its entries first. With a limit of 20 seconds this would be 25000.
int g_killBound = (WhoIsLDAP::kTimeLimitSeconds + 5) * 1000;

const QString kGroup = QStringLiteral("ldap");

QString readSetting(const char *key)
{
    return settingText(GlobalObjects::settingsManager, "ldap", key);
}

// The preference pane offers defaults of its own for some fields.
QString paneSetting(const char *key, const QString &def)
{
    QvxtSettingsManager *settings = GlobalObjects::settingsManager;
    return settings ? settings->readEntry(kGroup, QLatin1String(key), def) : def;
}

// Splits a comma-separated setting and drops blanks and empty parts: "cn, sn,,o" gives cn, sn and
// o.
QStringList attributeList(const QString &text)
{
    QStringList out;
    for (const QString &part : text.split(u',', Qt::SkipEmptyParts))
        if (!part.trimmed().isEmpty())
            out.append(part.trimmed());
    return out;
}

// translate() returns the bare key when no translation is loaded. The key has no "%1", so the
// argument is then appended after a blank instead of being lost.
QString textOrArg(const QString &text, const QString &argument)
{
    return text.contains(QLatin1String("%1")) ? text.arg(argument) : text + QLatin1Char(' ') + argument;
}

} // namespace

// Taken once per search, so that the filter and the arguments of one run come from the same set of
// values.
LDAPSearchSettings LDAPSearchSettings::read()
{
    LDAPSearchSettings s;
    s.path = readSetting("path");
    s.args = readSetting("args");
    s.host = readSetting("host");
    s.port = readSetting("port");
    s.bindDn = readSetting("bind_dn");
    s.password = readSetting("pwd");
    s.baseDn = readSetting("base_dn");
    s.filter = readSetting("filter");
    s.fieldsNumber = readSetting("fields_number");
    s.fieldsName = readSetting("fields_name");
    return s;
}

// The bound is shared by all instances and read when a search starts its timer; a search already
// running keeps the old one.
void WhoIsLDAP::setKillBound(int ms)
{
    g_killBound = ms;
}

int WhoIsLDAP::killBound()
{
    return g_killBound;
}

WhoIsLDAP::WhoIsLDAP()
{
    connect(&m_reader, &QvxtLDIF::record, this, &WhoIsLDAP::record);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &WhoIsLDAP::readFromStdout);
    connect(&m_process, &QProcess::readyReadStandardError, this, &WhoIsLDAP::readFromStderr);
    // finished also follows a crash or a kill, so processExited() is the common end. A program
    // that cannot be started emits errorOccurred alone, hence the second connection.
    connect(&m_process, &QProcess::finished, this, &WhoIsLDAP::processExited);
    connect(&m_process, &QProcess::errorOccurred, this, &WhoIsLDAP::processError);
    m_killTimer.setSingleShot(true);
    connect(&m_killTimer, &QTimer::timeout, this, &WhoIsLDAP::timedOut);
}

WhoIsLDAP::~WhoIsLDAP()
{
    // The owner may go before the program ends: no report any more.
    m_reported = true;
    // The kill below would otherwise call processExited() on an object that is being destroyed.
    m_process.disconnect(this);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        // Blocks for up to a second, so that the program is normally gone before its password file
        // and the QProcess are.
        m_process.waitForFinished(1000);
    }
    removePasswordFile();
}

// Replaces the characters that have a meaning in an LDAP filter by a backslash and their hex code:
// "a*b(c)" becomes "a\2ab\28c\29". Each input character is looked at once, so the added
// backslashes are not escaped again. Wildcards must be added after this call, or they would be
// searched for literally.
QString WhoIsLDAP::escapeValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\5c");
            break;
        case '*':
            out += QLatin1String("\\2a");
            break;
        case '(':
            out += QLatin1String("\\28");
            break;
        case ')':
            out += QLatin1String("\\29");
            break;
        case 0:
            out += QLatin1String("\\00");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Names go into the filter unescaped, so their form is checked instead: a letter followed by
// letters, digits and hyphens, or a dotted number such as 2.5.4.3. An empty name and one with an
// option, such as "cn;lang-en", are refused.
bool WhoIsLDAP::isAttributeName(const QString &name)
{
    static const QRegularExpression descr(QStringLiteral("^[A-Za-z][A-Za-z0-9-]*$"));
    static const QRegularExpression oid(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return descr.match(name).hasMatch() || oid.match(name).hasMatch();
}

// Returns a null string when an attribute name is refused; search() tests for that. The configured
// filter, if there is one, is joined with the conditions by "&". For the number 0301234, the
// fields telephoneNumber and mobile and the filter (objectclass=person) the result is
// (&(objectclass=person)(|(telephoneNumber=0301234*)(mobile=0301234*))).
QString WhoIsLDAP::buildFilter(const WhoIsSearchCondList &conditions, const LDAPSearchSettings &settings)
{
    QString out;
    if (!settings.filter.isEmpty())
        out += QLatin1String("(&") + settings.filter;
    const bool several = conditions.size() > 1;
    if (several)
        out += QLatin1String("(&");
    for (auto it = conditions.constBegin(); it != conditions.constEnd(); ++it) {
        const QString &field = it.key();
        const QString &value = it.value();
        qCDebug(lcClient).noquote() << QStringLiteral("WhoIsLDAP: %1=%2").arg(field, value);
        // "number" and "name" stand for the configured attribute lists only when they are the
        // single condition. With several conditions each key is itself taken as the attribute
        // name.
        if (!several && (field == QLatin1String("number") || field == QLatin1String("name"))) {
            const bool number = field == QLatin1String("number");
            const QStringList attributes =
                attributeList(number ? settings.fieldsNumber : settings.fieldsName);
            for (const QString &attribute : attributes)
                if (!isAttributeName(attribute))
                    return QString();
            // Commas separate words that must all match, each in at least one of the attributes.
            // With cn alone, the name "Miller, Jo" gives (&(cn=*Miller*)(cn=Jo*)).
            const QStringList words = value.split(u',', Qt::SkipEmptyParts);
            if (words.size() > 1)
                out += QLatin1String("(&");
            for (const QString &word : words) {
                // A leading wildcard is used for names longer than three characters, counted
                // before trimming; short names and numbers must match from the start.
                const QString prefix = !number && word.size() > 3 ? QStringLiteral("*") : QString();
                // A blank at the end of a word closes it: "Jo " searches for exactly Jo, "Jo" also
                // finds John.
                const QString suffix = word.endsWith(u' ') ? QString() : QStringLiteral("*");
                const QString escaped = escapeValue(word.trimmed());
                if (attributes.size() > 1)
                    out += QLatin1String("(|");
                for (const QString &attribute : attributes)
                    out += u'(' + attribute + u'=' + prefix + escaped + suffix + u')';
                if (attributes.size() > 1)
                    out += u')';
            }
            if (words.size() > 1)
                out += u')';
        } else {
            if (!isAttributeName(field))
                return QString();
            out += u'(' + field + u'=' + escapeValue(value.trimmed()) + QLatin1String("*)");
        }
    }
    if (several)
        out += u')';
    if (!settings.filter.isEmpty())
        out += u')';
    return out;
}

QString WhoIsLDAP::ldapUrl(const QString &host, const QString &port)
{
    QString url = QStringLiteral("ldap://");
    url += host.contains(u':') ? u'[' + host + u']' : host;
    if (!port.isEmpty())
        url += u':' + port;
    return url;
}

QStringList WhoIsLDAP::buildArguments(const LDAPSearchSettings &settings, const QString &filter,
                                      const QString &passwordFile)
{
    QStringList args{QStringLiteral("-L"),
                     QStringLiteral("-z"),
                     QStringLiteral("30"),
                     QStringLiteral("-l"),
                     QString::number(kTimeLimitSeconds),
                     QStringLiteral("-H"),
                     ldapUrl(settings.host, settings.port)};
    if (!settings.bindDn.isEmpty())
        args << QStringLiteral("-D") << settings.bindDn;
    if (!passwordFile.isEmpty())
        args << QStringLiteral("-y") << passwordFile;
    if (!settings.baseDn.isEmpty())
        args << QStringLiteral("-b") << settings.baseDn;
    // Split at blanks without regard to quotes, so an extra argument cannot contain a blank
    // itself. The filter has to follow the options, as ldapsearch takes its first non-option
    // argument for it.
    args << settings.args.split(u' ', Qt::SkipEmptyParts);
    args << filter;
    return args;
}

void WhoIsLDAP::search(const WhoIsSearchCondList &conditions)
{
    QvxtSettingsManager *settings = GlobalObjects::settingsManager;
    const bool enabled = settings && settingNum(settings, "ldap", "enable") != 0;
    if (conditions.isEmpty() || !enabled) {
        // The result is emitted before search() returns, so the receiver must be connected
        // beforehand.
        report();
        return;
    }
    const LDAPSearchSettings s = LDAPSearchSettings::read();
    // Kept for record(), which runs later and needs the list to find the numbers in an entry.
    m_fieldsNumber = attributeList(s.fieldsNumber);
    const QString filter = buildFilter(conditions, s);
    if (filter.isNull()) {
        qCDebug(lcClient) << "WhoIsLDAP: attribute name refused";
        report();
        return;
    }

    QString passwordPath;
    if (!s.password.isEmpty()) {
        // Held in a member because the program reads the file after search() has returned, and
        // QTemporaryFile deletes its file when destroyed.
        m_passwordFile =
            std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/jxclient-ldap-XXXXXX"));
        // ldapsearch takes the whole file as the password: no line end.
        if (m_passwordFile->open()) {
            m_passwordFile->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            m_passwordFile->write(s.password.toUtf8());
            // The file stays open here while the program reads it by name; without the flush the
            // password could still be in the buffer.
            m_passwordFile->flush();
            passwordPath = m_passwordFile->fileName();
        }
    }
    const QStringList args = buildArguments(s, filter, passwordPath);
    // A copy for the log and the failure entry, with the password file's path masked; the process
    // itself gets args unchanged.
    m_commandLine = QStringList{s.path} + args;
    const qsizetype secret = m_commandLine.indexOf(passwordPath);
    if (!passwordPath.isEmpty() && secret >= 0)
        m_commandLine[secret] = QStringLiteral("***");

    m_process.setProgram(s.path);
    m_process.setArguments(args);
    // Messages on stderr must not mix with the LDIF text on stdout.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QIODevice::ReadOnly);
    m_killTimer.start(g_killBound);
    qCDebug(lcClient).noquote()
        << QStringLiteral("WhoIsLDAP: ldapsearch... %1").arg(m_commandLine.join(u'|'));
}

void WhoIsLDAP::processError(QProcess::ProcessError error)
{
    // Other errors, such as a crash, are left to processExited(). After a failed start no finished
    // signal comes, so the timer, the password file and the report are handled here.
    if (error != QProcess::FailedToStart || m_reported)
        return;
    m_killTimer.stop();
    removePasswordFile();
    // The failure is shown as an entry in the result list, with the command line in its name.
    ContactObject failure(true, QStringLiteral("ldap"));
    failure.setPicture(GlobalObjects::pixmap(QStringLiteral("ldap.png")));
    failure.name =
        textOrArg(QCoreApplication::translate("WhoIsLDAP", "exec_failed"), m_commandLine.join(u' '));
    m_results.append(failure);
    qCDebug(lcClient) << "WhoIsLDAP: ldapsearch not found";
    report();
}

void WhoIsLDAP::readFromStdout()
{
    // Read before the bound is checked, so that output past it is discarded instead of piling up
    // in the process object.
    QByteArray bytes = m_process.readAllStandardOutput();
    if (m_outputBytes >= kMaxOutput)
        return;
    // With a bound of 100 bytes, 90 already read and 30 arriving, the first 10 are kept. The kill
    // leads to processExited(), which reports.
    if (m_outputBytes + bytes.size() > kMaxOutput) {
        // Past the bound the rest is not read: the entries so far count.
        bytes.truncate(kMaxOutput - m_outputBytes);
        qCDebug(lcClient) << "WhoIsLDAP: output bound reached";
        m_process.kill();
    }
    m_outputBytes += bytes.size();
    // One character per byte: the reader decodes the UTF-8 itself, so a
    // sequence cut between two reads stays whole.
    QTextStream stream(&bytes, QIODevice::ReadOnly);
    stream.setEncoding(QStringConverter::Latin1);
    m_reader.append(stream);
}

void WhoIsLDAP::readFromStderr()
{
    m_process.readAllStandardError();
}

// The exit code is not looked at: a program that failed or was killed still yields the entries
// read so far. The order matters: remaining output goes to the reader before done(), and both come
// before report(), as a record arriving later would miss the result.
void WhoIsLDAP::processExited()
{
    if (m_reported)
        return;
    m_killTimer.stop();
    readFromStdout();
    removePasswordFile();
    m_reader.done();
    report();
}

void WhoIsLDAP::timedOut()
{
    qCDebug(lcClient) << "WhoIsLDAP: ldapsearch stopped after the time bound";
    // Nothing is reported here; the finished signal that follows the kill does it through
    // processExited().
    m_process.kill();
}

// Attributes are looked up in upper case, so the configured number fields are converted too.
// COMPANYNAME takes precedence over O.
void WhoIsLDAP::record(QvxtLDIFRecord &rec)
{
    ContactObject contact(false, QStringLiteral("ldap"));
    contact.setPicture(GlobalObjects::pixmap(QStringLiteral("ldap.png")));
    contact.name = rec.value(QStringLiteral("SN"));
    contact.firstname = rec.value(QStringLiteral("GIVENNAME"));
    const QString companyName = rec.value(QStringLiteral("COMPANYNAME"));
    contact.company = companyName.isEmpty() ? rec.value(QStringLiteral("O")) : companyName;
    const QString business = QStringLiteral("business");
    // Every value of a multi-valued attribute is a communication of its own.
    for (const QString &value : QvxtLDIF::values(rec, QStringLiteral("HOMEPAGE")))
        contact.addComm(value, false, QStringLiteral("web"), business, QString(), 0, 0);
    for (const QString &value : QvxtLDIF::values(rec, QStringLiteral("MAIL")))
        contact.addComm(value, false, QStringLiteral("email"), business, QString(), 0, 0);
    for (const QString &attribute : m_fieldsNumber) {
        const QString a = attribute.toUpper();
        QString type = QStringLiteral("fon");
        QString kind = business;
        // The type is guessed from parts of the attribute name, and a later test overrides an
        // earlier one. homePhone becomes a private "fon", facsimileTelephoneNumber a business
        // "fax".
        if (a.contains(QLatin1String("FACSIMILE")) || a.contains(QLatin1String("FAX")))
            type = QStringLiteral("fax");
        if (a.contains(QLatin1String("MOBILE")) || a.contains(QLatin1String("CELL")))
            type = QStringLiteral("mobile");
        if (a.contains(QLatin1String("HOME")))
            kind = QStringLiteral("private");
        for (const QString &value : QvxtLDIF::values(rec, a))
            contact.addComm(value, true, type, kind, QString(), 0, 0);
    }
    m_results.append(contact);
}

void WhoIsLDAP::report()
{
    if (m_reported)
        return;
    // Set before the signal, so that a slot leading back here does not cause a second report.
    m_reported = true;
    emit result(m_results);
}

// Can be called repeatedly, since the pointer is null after the first removal.
void WhoIsLDAP::removePasswordFile()
{
    if (m_passwordFile) {
        m_passwordFile->remove();
        m_passwordFile.reset();
    }
}

QPixmap WhoIsLDAPFactory::icon()
{
    return GlobalObjects::pixmap(QStringLiteral("ldap.png"));
}

QList<WhoIsSearchField> WhoIsLDAPFactory::searchFields()
{
    static const QMap<QString, QString> common{{QStringLiteral("sn"), QStringLiteral("name")},
                                               {QStringLiteral("givenName"), QStringLiteral("firstname")},
                                               {QStringLiteral("o"), QStringLiteral("company")},
                                               {QStringLiteral("telephoneNumber"), QStringLiteral("number")},
                                               {QStringLiteral("l"), QStringLiteral("city")}};
    QList<WhoIsSearchField> out;
    const QString fields = readSetting("fields_complex");
    for (const QString &attribute : fields.split(u',', Qt::SkipEmptyParts)) {
        const QString key = QStringLiteral("ldap_field_") + attribute;
        QString label = QCoreApplication::translate("WhoIsLDAPFactory", key.toUtf8().constData());
        // An unchanged key means there is no translation; the attribute name is shown instead, as
        // in "LDAP: street". Attributes missing from the table above get an empty common name.
        if (label == key)
            label = QStringLiteral("LDAP: %1").arg(attribute);
        out.append({attribute, label, common.value(attribute)});
    }
    return out;
}

void WhoIsLDAPFactory::setEnabled(bool enabled)
{
    if (GlobalObjects::settingsManager)
        GlobalObjects::settingsManager->writeNumEntry(kGroup, QStringLiteral("enable"), enabled ? 1 : 0);
}

bool WhoIsLDAPFactory::isEnabled()
{
    return settingNum(GlobalObjects::settingsManager, "ldap", "enable") != 0;
}

QWidget *WhoIsLDAPFactory::createPrefPane(QWidget *parent)
{
    return new WhoIsLDAPPref(parent);
}

WhoIsLDAPPref::WhoIsLDAPPref(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ldapgrid"));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    int row = 0;
    // Adds a label and a field in the next row. Without an edit it creates one; the path row
    // passes its container as the field and the line edit inside it as the edit. The key names the
    // setting and is what edit() searches for.
    auto addRow = [&](const char *key, const char *label, const QString &def, QWidget *field = nullptr,
                      QLineEdit *edit = nullptr) {
        auto *text = new QLabel(tr(label), this);
        if (!edit) {
            edit = new QLineEdit(this);
            field = edit;
        }
        edit->setObjectName(QLatin1String(key));
        edit->setText(paneSetting(key, def));
        m_edits.append({QLatin1String(key), edit});
        grid->addWidget(text, row, 0);
        grid->addWidget(field, row, 1);
        ++row;
        return text;
    };

    auto *pathRow = new QWidget(this);
    auto *pathLayout = new QHBoxLayout(pathRow);
    pathLayout->setContentsMargins(0, 0, 0, 0);
    pathLayout->setSpacing(4);
    auto *pathEdit = new QLineEdit(pathRow);
    auto *browse = new QPushButton(QStringLiteral("..."), pathRow);
    pathLayout->addWidget(pathEdit);
    pathLayout->addWidget(browse);
    connect(browse, &QPushButton::clicked, this, &WhoIsLDAPPref::browseLDAP);
    addRow("path", "ldap_path", QStringLiteral("ldapsearch"), pathRow, pathEdit);
    addRow("host", "ldap_host", QString());
    addRow("port", "ldap_port", QStringLiteral("389"));
    addRow("bind_dn", "ldap_bind_dn", QString());
    addRow("pwd", "ldap_pwd", QString());
    edit(QStringLiteral("pwd"))->setEchoMode(QLineEdit::Password);

    m_more = new QPushButton(tr("ldap_more"), this);
    m_more->setCheckable(true);
    connect(m_more, &QPushButton::toggled, this, &WhoIsLDAPPref::moreLDAP);
    auto *empty = new QLabel(this);
    grid->addWidget(m_more, row, 0);
    grid->addWidget(empty, row, 1);
    ++row;
    // The placeholder beside the button is hidden and shown together with the advanced rows.
    m_advanced.append(empty);

    const struct {
        const char *key;
        const char *label;
        const char *def;
    } advanced[] = {
        {"base_dn", "ldap_base_dn", ""},
        {"filter", "ldap_filter", "(objectclass=person)"},
        {"fields_number", "ldap_fields_number",
         "telephoneNumber,homePhone,mobile,facsimileTelephoneNumber,fax,physicalDeliveryOfficeName"},
        {"fields_name", "ldap_fields_name", "cn,givenName,sn,o"},
        {"fields_complex", "ldap_fields_complex", "sn,givenName,o,telephoneNumber,l,zip,street"},
        {"args", "ldap_args", "-x"},
    };
    for (const auto &a : advanced) {
        QLabel *label = addRow(a.key, a.label, QLatin1String(a.def));
        m_advanced.append(label);
        m_advanced.append(m_edits.last().second);
    }
    // The button starts unchecked and emits no toggled signal for that, so the rows are hidden by
    // this call.
    moreLDAP(false);
}

// Returns null for a key without a row. The callers here use the result unchecked, so their keys
// must have gone through addRow() first.
QLineEdit *WhoIsLDAPPref::edit(const QString &key) const
{
    for (const auto &entry : m_edits)
        if (entry.first == key)
            return entry.second;
    return nullptr;
}

void WhoIsLDAPPref::apply()
{
    QvxtSettingsManager *settings = GlobalObjects::settingsManager;
    if (!settings)
        return;
    // Has to match the rows built in the constructor: a new row is not saved until its key is
    // added here, and a key without a row would dereference null. Hidden advanced fields are
    // written as well, so displayed defaults become stored values.
    for (const char *key : {"path", "host", "port", "bind_dn", "pwd", "base_dn", "filter", "fields_number",
                            "fields_name", "fields_complex", "args"})
        settings->writeEntry(kGroup, QLatin1String(key), edit(QLatin1String(key))->text());
}

void WhoIsLDAPPref::browseLDAP()
{
    const QString file =
        QFileDialog::getOpenFileName(this, QString(), QStringLiteral("."), QStringLiteral("ldapsearch*"));
    // A cancelled dialog returns an empty name and leaves the path as it was.
    if (!file.isEmpty())
        edit(QStringLiteral("path"))->setText(file);
}

void WhoIsLDAPPref::moreLDAP(bool on)
{
    for (QWidget *widget : m_advanced)
        widget->setVisible(on);
}

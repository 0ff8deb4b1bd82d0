// The lookup source "ldap": an LDAP directory searched through the
// ldapsearch program.  Each search runs the program once (settings group
// "ldap") with a filter built from the conditions, reads its LDIF output
// and turns every entry into a contact.  The back end reports once: at once
// when switched off, without conditions or when the filter cannot be made,
// with one failure contact when the program does not start, else when the
// program ends (or is stopped at the time or output bound).
//
// Safety: values are escaped as filter values before the source adds its
// own "*"; attribute names (from settings or field-search keys) must be
// plain names or numeric OIDs, else the search is empty.  The bind
// password goes to the program in a 0600 temporary file (-y), never on its
// command line, and shows as "***" in the failure contact.
#pragma once

#include "client/contacts/qvxtldif.h"
#include "client/contacts/whoismanager.h"

#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>
#include <QWidget>

#include <memory>

class QLineEdit;
class QPushButton;

// The settings a search reads, with the search's own defaults.
struct LDAPSearchSettings {
    QString path = QStringLiteral("ldapsearch");
    QString args;
    QString host;
    QString port;
    QString bindDn;
    QString password;
    QString baseDn;
    QString filter;
    QString fieldsNumber = QStringLiteral(
        "telephoneNumber,homePhone,mobile,facsimileTelephoneNumber,fax,physicalDeliveryOfficeName");
    QString fieldsName = QStringLiteral("cn,givenName,sn,o");

    static LDAPSearchSettings read();
};

class WhoIsLDAP : public WhoIs
{
    Q_OBJECT
  public:
    // ldapsearch's own time limit (-l) in seconds; the process is stopped
    // when it has not ended after the kill bound.
    static constexpr int kTimeLimitSeconds = 30;
    static constexpr qint64 kMaxOutput = 8 * 1024 * 1024;
    static void setKillBound(int ms);
    static int killBound();

    WhoIsLDAP();
    ~WhoIsLDAP() override;

    void search(const WhoIsSearchCondList &conditions) override;

    // RFC 4515 value escaping: "\", "*", "(", ")" and NUL as "\" + two hex digits.
    static QString escapeValue(const QString &value);
    // An attribute description the filter may carry: a name or a numeric OID.
    static bool isAttributeName(const QString &name);
    // The filter for the conditions; null when an attribute name is not
    // acceptable (the search is then empty).
    static QString buildFilter(const WhoIsSearchCondList &conditions, const LDAPSearchSettings &settings);
    // The program's arguments after the program itself; passwordFile is
    // the file handed over with -y (empty: no password).
    static QStringList buildArguments(const LDAPSearchSettings &settings, const QString &filter,
                                      const QString &passwordFile);
    // The "ldap://host:port" of the -H argument.
    static QString ldapUrl(const QString &host, const QString &port);

    // The running process (tests read its id and command line).
    QProcess *process() { return &m_process; }

  public slots:
    void readFromStdout();
    void readFromStderr();
    void processExited();
    void record(QvxtLDIFRecord &rec);

  private slots:
    void processError(QProcess::ProcessError error);
    void timedOut();

  private:
    void report();
    void removePasswordFile();

    QProcess m_process;
    QvxtLDIF m_reader;
    ContactObjectArray m_results;
    QStringList m_fieldsNumber;
    QStringList m_commandLine; // as shown in the failure contact
    std::unique_ptr<QTemporaryFile> m_passwordFile;
    QTimer m_killTimer;
    qint64 m_outputBytes = 0;
    bool m_reported = false;
};

class WhoIsLDAPFactory : public WhoIsFactory
{
    Q_OBJECT
  public:
    WhoIsLDAPFactory() : WhoIsFactory(QStringLiteral("ldap")) {}

    WhoIs *create() override { return new WhoIsLDAP; }
    QString name() override { return QStringLiteral("LDAP"); }
    QPixmap icon() override;
    QList<WhoIsSearchField> searchFields() override;
    void setEnabled(bool enabled) override;
    bool isEnabled() override;
    int capabilities() override { return FieldSearch | NameSearch | NumberSearch; }
    QWidget *createPrefPane(QWidget *parent) override;
};

class WhoIsLDAPPref : public QWidget
{
    Q_OBJECT
  public:
    explicit WhoIsLDAPPref(QWidget *parent);

    QLineEdit *edit(const QString &key) const;
    QPushButton *moreButton() const { return m_more; }

  public slots:
    void apply();
    void browseLDAP();
    void moreLDAP(bool on);

  private:
    // Setting key -> its edit, in the order apply() writes them.
    QList<QPair<QString, QLineEdit *>> m_edits;
    QPushButton *m_more;
    QList<QWidget *> m_advanced;
};

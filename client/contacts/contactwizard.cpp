/*
 * Leads the user through storing an unknown number: import the contact as it is, fill in a form
 * for a new one, or assign the number to an existing contact. nextId picks the path from the radio
 * buttons, and showPage records it in m_mode as the pages appear. Reaching the result page starts
 * the server call, whose outcome is handled by soapResult or soapFault. Those two and
 * entrySelected unlock the Finish or Next button through the page's complete flag, so m_mode and
 * m_contact must be settled before the result page is shown.
 */
#include "client/contacts/contactwizard.h"

#include "client/contacts/qvxtcontactquerylist.h"
#include "client/contacts/storedtext.h"
#include "client/contacts/whoissearchdialog.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtobjectcache.h"
#include "client/core/qvxtsoapclient.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWizardPage>

namespace
{

// A page whose Next or Finish button the wizard enables on request.
class WizardPage : public QWizardPage
{
  public:
    explicit WizardPage(const QString &title)
    {
        setTitle(title);
        new QVBoxLayout(this);
    }
    bool isComplete() const override { return m_complete; }
    void setComplete(bool complete)
    {
        // completeChanged makes QWizard ask isComplete again and update its buttons, so it is sent
        // on a real change alone.
        if (complete == m_complete)
            return;
        m_complete = complete;
        emit completeChanged();
    }
    void add(QWidget *widget) { layout()->addWidget(widget); }

  private:
    // Pages start complete; the assign and result pages are locked explicitly when they are shown.
    bool m_complete = true;
};

// The text with the argument in place of %1, when the text has a place.
QString withArg(const QString &text, const QString &arg)
{
    // QString::arg prints a warning when the text has no place marker, which can happen with a
    // translated text.
    return text.contains(QLatin1String("%1")) ? text.arg(arg) : text;
}

WizardPage *wizardPage(QWizard *wizard, int id)
{
    // The cast holds because the constructor registers nothing but WizardPage objects. A new page
    // of another class must not be fetched through here.
    return static_cast<WizardPage *>(wizard->page(id));
}

} // namespace

ContactWizard::ContactWizard(ContactObject &contact, int index, QWidget *parent, const char *name, bool modal)
    : QWizard(parent), m_contact(contact), m_saved(contact), m_index(index)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    setModal(modal);
    setWindowTitle(QStringLiteral("ZO-Zivav Eridod"));
    // A negative index stands for the whole contact, and its first communication is used then.
    // Without one m_comm keeps its default value.
    if (index >= 0)
        m_comm = contact.getComm(index);
    else if (contact.commCount() > 0)
        m_comm = contact.firstComm();
    m_number = m_comm.realnumber;

    // Choice page.
    auto *choice = new WizardPage(withArg(tr("unknown_number"), m_number));
    choice->add(new QLabel(tr("create_or_assign_contact"), choice));
    auto *actionBox = new QGroupBox(tr("action"), choice);
    auto *actionLayout = new QVBoxLayout(actionBox);
    // Radio buttons with the same parent exclude each other. These three share actionBox, and the
    // public and private pair has its own box, so the two choices stay independent.
    m_create = new QRadioButton(tr("create_new_contact"), actionBox);
    m_assign = new QRadioButton(tr("assign_number_to_contact"), actionBox);
    m_import = new QRadioButton(withArg(tr("import_contact"), QStringLiteral("DE-Vezer")), actionBox);
    m_create->setObjectName(QStringLiteral("create"));
    m_assign->setObjectName(QStringLiteral("assign"));
    m_import->setObjectName(QStringLiteral("import"));
    for (QRadioButton *b : {m_create, m_assign, m_import})
        actionLayout->addWidget(b);
    choice->add(actionBox);
    // Importing is offered for an external contact alone and is then the default. Otherwise the
    // button is disabled, and unchecked too, which nextId and showPage rely on.
    if (contact.isExternal()) {
        m_import->setChecked(true);
    } else {
        m_import->setEnabled(false);
        m_create->setChecked(true);
    }

    // Form page.
    auto *form = new WizardPage(withArg(tr("create_contact_for_number"), m_number));
    auto *formBox = new QGroupBox(tr("contact_form"), form);
    auto *grid = new QGridLayout(formBox);
    grid->setSpacing(3);
    const char *labels[] = {"name", "firstname", "title", "company"};
    // Pointers to the members let one loop create all four fields; the order must match labels,
    // which gives both the caption and the object name.
    QLineEdit **edits[] = {&m_name, &m_firstname, &m_title, &m_company};
    for (int row = 0; row < 4; ++row) {
        grid->addWidget(new QLabel(tr(labels[row]), formBox), row, 0);
        *edits[row] = new QLineEdit(formBox);
        (*edits[row])->setObjectName(QString::fromLatin1(labels[row]));
        grid->addWidget(*edits[row], row, 1);
    }
    form->add(formBox);
    auto *typeBox = new QGroupBox(tr("contact_type"), form);
    auto *typeLayout = new QVBoxLayout(typeBox);
    m_public = new QRadioButton(tr("contact_public"), typeBox);
    m_private = new QRadioButton(tr("contact_private"), typeBox);
    m_public->setChecked(true);
    typeLayout->addWidget(m_public);
    typeLayout->addWidget(m_private);
    form->add(typeBox);

    // Assign page: the server's contacts only.
    auto *assign = new WizardPage(withArg(tr("assign_to_contact"), m_number));
    auto *nameBox = new QGroupBox(tr("enter_name"), assign);
    auto *nameLayout = new QVBoxLayout(nameBox);
    m_search = new WhoIsSearchDialog(nameBox, "search");
    m_search->setSources({QStringLiteral("devezer")});
    m_list = new QvxtContactQueryList(nameBox, "list");
    nameLayout->addWidget(m_search);
    nameLayout->addWidget(m_list);
    assign->add(nameBox);
    // query is overloaded, so the overload taking sources and conditions has to be named for
    // connect.
    connect(m_search, &WhoIsSearchDialog::search, m_list,
            qOverload<const QStringList &, const WhoIsSearchCondList &>(&QvxtContactQueryList::query));
    connect(m_list, &QvxtContactQueryList::entry_selected, this, &ContactWizard::entrySelected);

    // Result page.
    auto *result = new WizardPage(tr("db_link"));
    m_result = new QLabel(result);
    m_result->setObjectName(QStringLiteral("result"));
    result->add(m_result);

    setPage(ChoicePage, choice);
    setPage(FormPage, form);
    setPage(AssignPage, assign);
    setPage(ResultPage, result);
    setStartId(ChoicePage);
    setOption(QWizard::HaveHelpButton, false);
    setOption(QWizard::NoBackButtonOnStartPage, false);
    connect(this, &QWizard::currentIdChanged, this, &ContactWizard::showPage);
}

int ContactWizard::nextId() const
{
    switch (currentId()) {
    case ChoicePage:
        // Import needs no further input and skips both middle pages.
        if (m_import->isChecked())
            return ResultPage;
        return m_assign->isChecked() ? AssignPage : FormPage;
    case FormPage:
    case AssignPage:
        return ResultPage;
    default:
        // -1 tells QWizard that no page follows, which makes the result page the last one.
        return -1;
    }
}

bool ContactWizard::validateCurrentPage()
{
    if (!QWizard::validateCurrentPage())
        return false;
    // Works on a copy, so that m_contact is unchanged if the user stays on the page. For the form
    // page the copy gets the typed texts, for an import it is checked as it stands.
    ContactObject stored = m_contact;
    if (currentId() == FormPage)
        takeForm(stored);
    else if (currentId() != ChoicePage || !m_import->isChecked())
        return true;
    // A false result keeps the wizard on the current page.
    return storedtext::confirmStore(this, storedtext::lostCharacters(stored));
}

void ContactWizard::takeForm(ContactObject &contact) const
{
    // Overwrites these four fields alone; the contact's numbers and other data remain and are
    // stored with it.
    contact.name = m_name->text();
    contact.firstname = m_firstname->text();
    contact.title = m_title->text();
    contact.company = m_company->text();
}

void ContactWizard::showPage(int id)
{
    switch (id) {
    case ChoicePage:
        // Undoes what an earlier path left in m_contact, such as an entry picked on the assign
        // page or form texts taken over by startCall.
        m_contact = m_saved;
        break;
    case FormPage:
        m_name->setFocus();
        m_mode = Create;
        break;
    case AssignPage:
        m_search->setFocus();
        // Next stays locked until entrySelected accepts an entry. This also applies on coming back
        // from the result page, so an entry must be selected again.
        wizardPage(this, AssignPage)->setComplete(false);
        m_mode = Assign;
        break;
    default:
        break;
    }
    // Import has no page of its own to set the mode. This has to come before startCall, which
    // chooses the server method by m_mode.
    if (m_import->isChecked())
        m_mode = Import;
    if (id == ResultPage)
        startCall();
}

void ContactWizard::setResultComplete(bool complete)
{
    wizardPage(this, ResultPage)->setComplete(complete);
}

void ContactWizard::startCall()
{
    setResultComplete(false);
    // Back stays usable until an answer arrives; a stored answer closes it.
    setOption(QWizard::DisabledBackButtonOnLastPage, true);
    // Create and Import use the same server method and differ in the contact sent: for Create the
    // form texts are put into it first. The wizard is the client's parent.
    auto *client = new QvxtSoapClient(GlobalObjects::soapUrl(),
                                      m_mode == Assign ? QStringLiteral("contactAssignNumberToContact")
                                                       : QStringLiteral("contactImportContacts"),
                                      this);
    xmlrpcSetQString(client->param("sid"), GlobalObjects::sessionId());
    if (m_mode == Assign) {
        // By now m_contact is the entry picked in the list, while m_number is still the number the
        // wizard was opened for.
        xmlrpcSetQString(client->param("id"), m_contact.id);
        xmlrpcSetQString(client->param("number"), m_number);
    } else {
        if (m_mode == Create)
            takeForm(m_contact);
        xmlrpcWriteArray(client->param("contacts"), ContactObjectArray{m_contact});
        xmlrpcSetBool(client->param("checkdup"), false);
        xmlrpcSetBool(client->param("echo"), true);
        xmlrpcSetBool(client->param("create_public"), m_public->isChecked());
    }
    // Comes after all parameters are set, since they are part of the request.
    client->call();
    m_result->setText(tr("contacting_db"));
}

void ContactWizard::soapResult(QvxtSoapClient *client)
{
    if (m_mode == Create || m_mode == Import) {
        ContactObjectArray stored;
        xmlrpcReadArray(client->resultMember("contacts"), stored);
        // The contact as the server returned it replaces the local one; if the answer holds none,
        // the contact that was sent is kept.
        if (!stored.isEmpty())
            m_contact = stored.first();
        m_result->setText(tr("contact_created"));
    } else {
        m_result->setText(tr("number_assigned"));
    }
    // Comes before setFocus below, because a disabled Finish button cannot take the focus.
    setResultComplete(true);
    // The data is stored by now, so there is nothing left to cancel.
    if (QAbstractButton *cancel = button(QWizard::CancelButton))
        cancel->setEnabled(false);
    if (QAbstractButton *finish = button(QWizard::FinishButton))
        finish->setFocus();
    // Look-ups through this cache could otherwise still return the state from before the change,
    // for instance the number as unknown.
    if (GlobalObjects::objectCache)
        GlobalObjects::objectCache->clearCache();
}

void ContactWizard::soapFault(QvxtSoapClient *)
{
    m_result->setText(tr("contact_error"));
    // Back keeps its state: the user may go back and try again.
    setOption(QWizard::DisabledBackButtonOnLastPage, false);
    // Finish is unlocked after an error as well, so the user can close the wizard from here.
    // Cancel stays enabled, unlike after a success.
    setResultComplete(true);
    if (QAbstractButton *finish = button(QWizard::FinishButton))
        finish->setFocus();
}

void ContactWizard::entrySelected(const ContactObject &contact, int)
{
    m_contact = contact;
    // Runs on each selection, so moving from a suitable entry to an unknown or internal one locks
    // Next again.
    wizardPage(this, AssignPage)->setComplete(contact.isKnown() && !contact.isInternal());
}

void ContactWizard::keyPressEvent(QKeyEvent *event)
{
    QWidget *focus = focusWidget();
    // isAncestorOf does not count the widget itself, hence the separate comparison with m_search.
    // Down with a modifier, or with the focus elsewhere, goes to QWizard.
    if (event->key() == Qt::Key_Down && event->modifiers() == Qt::NoModifier && focus &&
        (focus == m_search || m_search->isAncestorOf(focus))) {
        m_list->setFocus();
        return;
    }
    QWizard::keyPressEvent(event);
}

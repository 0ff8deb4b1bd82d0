// The contact wizard: gets a contact that the server's contact database
// does not hold (an unknown caller's number, or a contact another lookup
// source found) onto the server.  Three paths, chosen on the first page:
// create a new contact for the number (form page), assign the number to a
// stored contact (search page), or import the external contact unchanged.
// The result page sends the matching SOAP call and shows its answer; the
// caller's contact is changed in place and ends as the stored contact.
#pragma once

#include "client/contacts/contactobject.h"

#include <QWizard>

class QLabel;
class QLineEdit;
class QRadioButton;
class QvxtContactQueryList;
class QvxtSoapClient;
class WhoIsSearchDialog;

class ContactWizard : public QWizard
{
    Q_OBJECT
  public:
    enum PageId { ChoicePage, FormPage, AssignPage, ResultPage };
    enum Mode { Assign = 0, Create = 1, Import = 2 };

    ContactWizard(ContactObject &contact, int index, QWidget *parent = nullptr, const char *name = nullptr,
                  bool modal = true);

    int nextId() const override;
    // Leaving the form page, or the first page towards an import, asks first
    // when the contact holds characters the server cannot keep.
    bool validateCurrentPage() override;
    int mode() const { return m_mode; }
    QString number() const { return m_number; }
    QLabel *resultLabel() const { return m_result; }
    QRadioButton *createButton() const { return m_create; }
    QRadioButton *assignButton() const { return m_assign; }
    QRadioButton *importButton() const { return m_import; }
    QRadioButton *publicButton() const { return m_public; }
    QRadioButton *privateButton() const { return m_private; }
    QLineEdit *nameEdit() const { return m_name; }
    QLineEdit *firstnameEdit() const { return m_firstname; }
    QLineEdit *titleEdit() const { return m_title; }
    QLineEdit *companyEdit() const { return m_company; }
    QvxtContactQueryList *resultList() const { return m_list; }
    WhoIsSearchDialog *searchField() const { return m_search; }

  public slots:
    void soapResult(QvxtSoapClient *client);
    void soapFault(QvxtSoapClient *client);

  protected slots:
    void entrySelected(const ContactObject &contact, int index);
    void showPage(int id);

  protected:
    void keyPressEvent(QKeyEvent *event) override;

  private:
    // The form's names and company written into the contact.
    void takeForm(ContactObject &contact) const;
    void startCall();
    void setResultComplete(bool complete);

    QRadioButton *m_create;
    QRadioButton *m_assign;
    QRadioButton *m_import;
    QLineEdit *m_name;
    QLineEdit *m_firstname;
    QLineEdit *m_title;
    QLineEdit *m_company;
    QRadioButton *m_public;
    QRadioButton *m_private;
    QLabel *m_result;
    QvxtContactQueryList *m_list;
    WhoIsSearchDialog *m_search;
    ContactObject &m_contact;
    ContactObject m_saved;
    int m_index;
    Communication m_comm;
    QString m_number;
    int m_mode = Create;
};

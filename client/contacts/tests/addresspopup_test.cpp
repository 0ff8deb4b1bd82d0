// The "addresses" submenu: hint label, one item per address calling the
// receiver with its index, and the disabled item without addresses.
#include "client/contacts/contactobject.h"
#include "client/contacts/contactobjectaddresspopup.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWidgetAction>

// Records the indexes in the order the slot was called. The popup is given the slot by name
// through SLOT(), so its signature must stay addressChosen(int).
class Receiver : public QObject
{
    Q_OBJECT
  public:
    QList<int> chosen;
  public slots:
    void addressChosen(int index) { chosen << index; }
};

class AddressPopupTest : public QObject
{
    Q_OBJECT
  private slots:
    void menus_data();
    void menus();
};

void AddressPopupTest::menus_data()
{
    QTest::addColumn<int>("addresses");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("label"); // "-" for none
    QTest::newRow("two addresses with a hint") << 2 << "Meier"
                                               << "<b>Meier</b>";
    QTest::newRow("null hint gives no label") << 2 << QString() << "-";
    QTest::newRow("empty hint gives an empty label") << 1 << QString("") << "<b></b>";
    QTest::newRow("no addresses") << 0 << "Meier"
                                  << "-";
}

void AddressPopupTest::menus()
{
    QFETCH(int, addresses);
    QFETCH(QString, hint);
    QFETCH(QString, label);
    ContactObject contact(false, "devezer");
    // The running number goes into street and zip, so each address differs: i = 1 gives "Street 1
    // & Co" and "12341".
    for (int i = 0; i < addresses; ++i)
        contact.addresses << Address(QString("Street %1 & Co").arg(i), "1234" + QString::number(i), "Town",
                                     "Land", "", "", "", "business");
    QMenu parent;
    parent.addAction("before");
    Receiver receiver;
    // The parent menu owns the popup, so the test does not delete it.
    auto *popup = new ContactObjectAddressPopup(&contact, hint, &receiver, SLOT(addressChosen(int)), &parent);
    QCOMPARE(popup->parent(), &parent);
    QAction *item = popup->menuAction();
    QVERIFY(parent.actions().contains(item));
    QCOMPARE(item->text(), QString("addresses"));
    QCOMPARE(item->isEnabled(), addresses > 0);

    QList<QAction *> actions = popup->actions();
    // The label is taken off the list, so that the remaining actions line up with the address
    // indexes. For "-" nothing is taken, and the size check below would then count an unexpected
    // label.
    if (label != "-") {
        QVERIFY(!actions.isEmpty());
        auto *widgetAction = qobject_cast<QWidgetAction *>(actions.takeFirst());
        QVERIFY(widgetAction);
        auto *shown = qobject_cast<QLabel *>(widgetAction->defaultWidget());
        QVERIFY(shown);
        QCOMPARE(shown->text(), label);
        QCOMPARE(shown->alignment(), Qt::AlignCenter);
        QCOMPARE(shown->frameStyle(), int(QFrame::StyledPanel | QFrame::Sunken));
    }
    QCOMPARE(actions.size(), addresses);
    // A single "&" in a Qt menu text marks a shortcut letter, so the street's "&" has to arrive
    // doubled. arg() fills both %1: i = 1 expects "Street 1 && Co", "12341 Town" and "Land" on
    // three lines.
    for (int i = 0; i < addresses; ++i)
        QCOMPARE(actions[i]->text(), QString("Street %1 && Co\n1234%1 Town\nLand").arg(i));
    // The second item is triggered first, so an index that merely counted the calls would fail.
    if (addresses > 1) {
        actions[1]->trigger();
        QCOMPARE(receiver.chosen, QList<int>{1});
        actions[0]->trigger();
        QCOMPARE(receiver.chosen, QList<int>({1, 0}));
    }
}

QTEST_MAIN(AddressPopupTest)
#include "addresspopup_test.moc"

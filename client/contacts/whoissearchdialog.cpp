/*
 * Turns typed input into search() signals. Edits go through textChanged(), which restarts one
 * timer; its timeout, or searchNow(), runs startSearch(), which reads either the simple line or
 * the field grid. fillSources() lists the usable sources and selects the first, and that selection
 * leads through sourceSelected() to showFields(), which rebuilds the grid and sets
 * m_currentSource. The checked state of the complex button records the mode: code that switches
 * modes toggles the button and lets setMode() adjust the widgets.
 */
#include "client/contacts/whoissearchdialog.h"

#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

SearchFactoryItem::SearchFactoryItem(QTreeWidget *list, QTreeWidgetItem *after, WhoIsFactory *factory)
    : QTreeWidgetItem(list, after), factory(factory)
{
    const QPixmap icon = factory->icon();
    // A source without an icon keeps column 0 empty. Other icons are fitted into the 24 x 24 icon
    // size of the list.
    if (!icon.isNull())
        setIcon(0, QIcon(icon.scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    setText(1, factory->name());
}

WhoIsSearchDialog::WhoIsSearchDialog(QWidget *parent, const char *name) : QWidget(parent)
{
    if (name)
        setObjectName(QLatin1String(name));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    m_topRow = new QWidget(this);
    auto *top = new QHBoxLayout(m_topRow);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(4);
    m_simpleEdit = new QLineEdit(m_topRow);
    m_simpleEdit->setObjectName(QStringLiteral("simple"));
    m_complexButton = new QPushButton(tr("complex"), m_topRow);
    m_complexButton->setCheckable(true);
    m_complexButton->hide();
    top->addWidget(m_simpleEdit);
    top->addWidget(m_complexButton);
    layout->addWidget(m_topRow);

    m_complexArea = new QWidget(this);
    auto *area = new QHBoxLayout(m_complexArea);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(4);
    auto *column = new QWidget(m_complexArea);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(4);
    m_sourceList = new QTreeWidget(column);
    m_sourceList->setColumnCount(2);
    m_sourceList->setHeaderHidden(true);
    m_sourceList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sourceList->setAllColumnsShowFocus(true);
    m_sourceList->setRootIsDecorated(false);
    m_sourceList->setIconSize(QSize(24, 24));
    m_sourceList->header()->setStretchLastSection(true);
    m_sourceList->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_sourceList->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    auto *clearButton = new QPushButton(tr("clear"), column);
    columnLayout->addWidget(m_sourceList);
    columnLayout->addWidget(clearButton);
    area->addWidget(column);
    layout->addWidget(m_complexArea);
    m_complexArea->hide();
    setFocusProxy(m_simpleEdit);

    m_searchTimer = new QTimer(this);
    m_searchTimer->setSingleShot(true);

    if (GlobalObjects::settingsManager)
        connect(GlobalObjects::settingsManager,
                qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged), this,
                &WhoIsSearchDialog::settingsChanged);
    connect(m_simpleEdit, &QLineEdit::textChanged, this, &WhoIsSearchDialog::textChanged);
    connect(m_complexButton, &QPushButton::toggled, this, &WhoIsSearchDialog::setMode);
    // With nothing selected, value(0) yields a null pointer, which sourceSelected() ignores, so
    // the fields shown last stay in place.
    connect(m_sourceList, &QTreeWidget::itemSelectionChanged, this,
            [this] { sourceSelected(m_sourceList->selectedItems().value(0)); });
    connect(clearButton, &QPushButton::clicked, this, &WhoIsSearchDialog::clearSearch);
    connect(m_searchTimer, &QTimer::timeout, this, &WhoIsSearchDialog::startSearch);
    // Must come after the connections and the complex area: selecting the first row here already
    // runs showFields(), which adds the grid to that area's layout.
    fillSources();
}

bool WhoIsSearchDialog::isComplex() const
{
    return m_complexButton->isChecked();
}

// Null while no source has been selected yet, and also when the current source has no field with
// this key.
QLineEdit *WhoIsSearchDialog::field(const QString &key) const
{
    return m_fieldGrid ? m_fieldGrid->findChild<QLineEdit *>(key) : nullptr;
}

void WhoIsSearchDialog::setComplexAllowed(bool allowed)
{
    m_complexAllowed = allowed;
    if (allowed) {
        m_complexButton->show();
    } else {
        m_complexButton->hide();
        m_complexArea->hide();
    }
}

void WhoIsSearchDialog::setSources(const QStringList &keys)
{
    m_sourceFilter = keys;
}

// Unchecking the button makes startSearch() read this line again. A changed text starts the usual
// delay, so the search does not run inside this call.
void WhoIsSearchDialog::setText(const QString &text)
{
    m_simpleEdit->setText(text);
    m_complexButton->setChecked(false);
}

void WhoIsSearchDialog::clear()
{
    m_simpleEdit->clear();
    // From complex mode this only returns to simple mode. In simple mode an empty search is
    // emitted at once, naming no sources, without waiting for the timer.
    if (m_complexButton->isChecked())
        m_complexButton->setChecked(false);
    else
        emit search(QStringList(), WhoIsSearchCondList());
}

void WhoIsSearchDialog::selectAll()
{
    m_simpleEdit->selectAll();
    m_complexButton->setChecked(false);
}

// Empties the fields of the complex mode only. Each cleared field restarts the same timer, so
// several of them still lead to one search.
void WhoIsSearchDialog::clearSearch()
{
    if (m_fieldGrid)
        for (QLineEdit *edit : m_fieldGrid->findChildren<QLineEdit *>())
            edit->clear();
    if (m_firstField)
        m_firstField->setFocus();
}

void WhoIsSearchDialog::settingsChanged(const QStringList &)
{
    fillSources();
    if (!WhoIsManager::hasFieldSearchSource()) {
        m_complexButton->setChecked(false);
        m_complexButton->hide();
    } else if (m_complexAllowed) {
        m_complexButton->show();
    }
}

void WhoIsSearchDialog::fillSources()
{
    m_sourceList->clear();
    QTreeWidgetItem *last = nullptr;
    for (WhoIsFactory *f : WhoIsManager::factories()) {
        if (!(f->capabilities() & WhoIsFactory::FieldSearch) || !f->isEnabled())
            continue;
        if (!m_sourceFilter.isEmpty() && !m_sourceFilter.contains(f->key))
            continue;
        // Passing the previous row keeps the order of the factories; a null one puts the row at
        // the top.
        last = new SearchFactoryItem(m_sourceList, last, f);
    }
    if (QTreeWidgetItem *first = m_sourceList->topLevelItem(0)) {
        const int rowHeight = m_sourceList->visualItemRect(first).height();
        // Makes room for all rows without scrolling: three rows of 26 pixels give 3 * 26 + 20 =
        // 98.
        m_sourceList->setMinimumHeight(rowHeight * m_sourceList->topLevelItemCount() + 20);
        m_sourceList->setCurrentItem(first);
    }
}

void WhoIsSearchDialog::sourceSelected(QTreeWidgetItem *item)
{
    if (auto *row = dynamic_cast<SearchFactoryItem *>(item))
        showFields(row->factory);
}

void WhoIsSearchDialog::showFields(WhoIsFactory *factory)
{
    // The order matters: the old values are read while the old grid and m_fieldMap still belong
    // together, and written back only after both were rebuilt. Deleting the grid also deletes its
    // inputs, so m_firstField is reset before anything can use it.
    WhoIsSearchCondList saved;
    exchangeFields(saved, true, true);
    delete m_fieldGrid;
    m_fieldGrid = new QWidget(m_complexArea);
    m_fieldGrid->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    auto *grid = new QGridLayout(m_fieldGrid);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    m_complexArea->layout()->addWidget(m_fieldGrid);
    m_fieldMap.clear();
    m_firstField = nullptr;
    QWidget *previous = m_sourceList;
    int row = 0;
    for (const WhoIsSearchField &f : factory->searchFields()) {
        auto *label = new QLabel(f.label, m_fieldGrid);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(label, row, 0);
        // Fields of two sources exchange values when they share a common key. A field without one
        // is filed under its own key and matches only a field that resolves to the same key.
        m_fieldMap.insert(f.key, f.commonKey.isNull() ? f.key : f.commonKey);
        auto *edit = new QLineEdit(m_fieldGrid);
        edit->setObjectName(f.key);
        connect(edit, &QLineEdit::textChanged, this, &WhoIsSearchDialog::textChanged);
        grid->addWidget(edit, row, 1);
        if (!m_firstField)
            m_firstField = edit;
        setTabOrder(previous, edit);
        previous = edit;
        ++row;
    }
    // Writing a non-empty value fires textChanged(), so carried-over input starts a new delayed
    // search. The timer cannot fire before control returns to the event loop, and by then
    // m_currentSource names the new source.
    exchangeFields(saved, false, true);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    m_fieldGrid->show();
    m_currentSource = factory->key;
}

// Copies between the inputs and the conditions, in the direction given by read. Common keys serve
// the move from one source to another; a search uses the source's own field keys. Empty inputs are
// not read, so they add no condition.
void WhoIsSearchDialog::exchangeFields(WhoIsSearchCondList &conditions, bool read, bool byCommonKey)
{
    if (!m_fieldGrid)
        return;
    for (QLineEdit *edit : m_fieldGrid->findChildren<QLineEdit *>()) {
        QString key = edit->objectName();
        if (byCommonKey)
            key = m_fieldMap.value(key, key);
        if (read) {
            if (!edit->text().isEmpty())
                conditions.insert(key, edit->text());
        } else {
            edit->setText(conditions.get(key));
        }
    }
}

void WhoIsSearchDialog::setMode(bool complex)
{
    if (complex) {
        if (m_firstField)
            m_firstField->setFocus();
        m_complexArea->show();
        m_simpleEdit->setEnabled(false);
    } else {
        m_complexArea->hide();
        m_simpleEdit->setEnabled(true);
        m_simpleEdit->setFocus();
    }
}

void WhoIsSearchDialog::textChanged(const QString &)
{
    // Starting a running timer restarts it. Five characters typed 100 ms apart cause one search,
    // 500 ms after the last of them.
    m_searchTimer->start(kSearchDelayMs);
}

bool WhoIsSearchDialog::searchNow()
{
    if (!m_searchTimer->isActive())
        return false;
    // Stopped first, so that the same input is not searched a second time at the timeout.
    m_searchTimer->stop();
    startSearch();
    return true;
}

void WhoIsSearchDialog::startSearch()
{
    WhoIsSearchCondList conditions;
    if (m_complexButton->isChecked()) {
        exchangeFields(conditions, true, false);
        emit search(QStringList{m_currentSource}, conditions);
        return;
    }
    const QString text = m_simpleEdit->text();
    // Stays 0 for an empty line. Every source that passes the filter then matches below, and the
    // search goes out without conditions.
    int required = 0;
    if (!text.isEmpty()) {
        if (!isFeatureCode(text) && !looksLikeNumber(text)) {
            conditions.insert(QStringLiteral("name"), text);
            required = WhoIsFactory::NameSearch;
        } else {
            conditions.insert(QStringLiteral("number"), text);
            required = WhoIsFactory::NumberSearch;
            if (text.startsWith(u'!'))
                required |= WhoIsFactory::BangNumber;
        }
    }
    QStringList sources;
    for (WhoIsFactory *f : WhoIsManager::factories()) {
        if (!m_sourceFilter.isEmpty() && !m_sourceFilter.contains(f->key))
            continue;
        // All required bits must be present, not just one: a number starting with "!" needs a
        // source with both NumberSearch and BangNumber.
        if ((f->capabilities() & required) == required)
            sources << f->key;
    }
    emit search(sources, conditions);
}

/*
 * Builds the window around one shared object, currentFieldMap: the controls at the top write to
 * it, and the two pages are then told to read it again. Choosing a map loads or clears it, editing
 * the separator changes that one value, and both paths call reparse() on the import page and
 * updateSelection() on the export page. The constructor fills the controls first, connects them
 * after the pages exist, and ends by applying the loaded map through the same slot a user's choice
 * takes.
 */
#include "client/contacts/importexport.h"

#include "client/contacts/exportform.h"
#include "client/contacts/fieldmapfile.h"
#include "client/contacts/importform.h"
#include "client/core/qvxttranslator.h"
#include "client/core/screenfit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace
{

// A page's scroll area that asks for the whole page: QScrollArea's own
// size hint stops at 24 lines of text, which left the import button below
// the field list, out of sight.
class PageArea : public QScrollArea
{
  public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override
    {
        // Without a page there is nothing to measure, and the base class answers.
        if (!widget())
            return QScrollArea::sizeHint();
        const int frame = 2 * frameWidth();
        // Room for the vertical bar, so that a page cut short keeps its width.
        return widget()->sizeHint() + QSize(frame + verticalScrollBar()->sizeHint().width(), frame);
    }
};

} // namespace

ImportExport::ImportExport(QWidget *parent, const char *name, Qt::WindowFlags f)
    : QWidget(parent, f | Qt::Window)
{
    if (name)
        setObjectName(QLatin1String(name));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);
    setWindowTitle(tr("import_export_title"));

    const QString mapDir = QvxtTranslator::dataPath();
    // A failed load leaves the map cleared, so the window still opens, with the defaults. The
    // message is shown with show(), which does not hold up the rest of the constructor.
    if (!currentFieldMap.load(mapDir + QStringLiteral("diruzava.map"))) {
        m_lastMessage = tr("error_read_map");
        // Made without a parent, so closing the window does not take the message with it;
        // WA_DeleteOnClose frees it instead.
        auto *box = new QMessageBox(QMessageBox::Warning, tr("error"), m_lastMessage);
        box->addButton(tr("ok"), QMessageBox::AcceptRole);
        box->setObjectName(QStringLiteral("map_message"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
    }

    auto *group = new QGroupBox(tr("group_auto_mapping"), this);
    auto *row = new QHBoxLayout(group);
    row->setSpacing(5);
    m_mapChoice = new QComboBox(group);
    m_mapChoice->setEditable(false);
    m_separator = new QComboBox(group);
    m_separator->setEditable(true);
    m_fieldNames = new QCheckBox(tr("field_names"), group);
    row->addWidget(m_mapChoice);
    row->addWidget(new QLabel(tr("field_separator"), group));
    row->addWidget(m_separator, 1);
    row->addWidget(m_fieldNames);
    layout->addWidget(group);

    QDir dir(mapDir.isEmpty() ? QStringLiteral(".") : mapDir);
    const QStringList files =
        dir.entryList({QStringLiteral("*.map")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString &file : files) {
        // The title shown in the list is also the key by which mfSelected() finds the path again.
        const QString text = FieldMapFile::readInfo(mapDir + file);
        m_mapChoice->addItem(text);
        m_fileOfInfo.insert(text, mapDir + file);
    }
    const QString none = tr("text_no_mapping");
    // The empty path is what mfSelected() takes as "clear the map"; a text missing from the table
    // gives the same empty value.
    m_fileOfInfo.insert(none, QString());
    m_mapChoice->addItem(none);
    const int current = m_mapChoice->findText(currentFieldMap.info(), Qt::MatchExactly);
    if (current >= 0)
        m_mapChoice->setCurrentIndex(current);

    m_separator->addItems({QStringLiteral(";"), QStringLiteral(","), QStringLiteral("<tab>")});
    // Set before the signals are connected, so filling the box does not re-read pages that do not
    // exist yet.
    m_separator->setEditText(currentFieldMap.separator());

    m_tabs = new QTabWidget(this);
    // The pages scroll, so that the window fits a small screen whatever the
    // pages need.
    auto scrolled = [this](QWidget *page) {
        auto *area = new PageArea(m_tabs);
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        // The scroll area takes ownership of the page, which is why the forms are made without a
        // parent.
        area->setWidget(page);
        return area;
    };
    m_import = new ImportForm;
    m_export = new ExportForm;
    m_tabs->addTab(scrolled(m_import), tr("tab_import"));
    m_tabs->addTab(scrolled(m_export), tr("tab_export"));
    layout->addWidget(m_tabs, 1);

    // textActivated comes from a user's choice alone, so the setCurrentIndex() above loads
    // nothing; the mfSelected() call at the end of the constructor applies the first map.
    connect(m_mapChoice, &QComboBox::textActivated, this, &ImportExport::mfSelected);
    connect(m_separator, &QComboBox::editTextChanged, this, &ImportExport::separatorChanged);
    connect(m_fieldNames, &QCheckBox::toggled, this, &ImportExport::fieldNamesToggled);

    // Runs ahead of mfSelected(), which calls updateSelection() on the same page.
    m_export->getFieldInfo();
    mfSelected(currentFieldMap.info());
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        fitInto(screen->availableGeometry());
}

void ImportExport::keyPressEvent(QKeyEvent *event)
{
    // Escape closes the window as it closes a dialog.  It arrives here only
    // where no child took it: an open list or a running edit ends first.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ImportExport::fitInto(const QRect &available)
{
    resize(sizeHint());
    fitIntoArea(this, available, true);
}

void ImportExport::mfSelected(const QString &text)
{
    const QString file = m_fileOfInfo.value(text);
    if (!file.isEmpty())
        currentFieldMap.load(file);
    else
        currentFieldMap.clear();
    // Does nothing until a file has been chosen on the import page.
    m_import->reparse();
    m_export->updateSelection();
    // Set after the pages: the separator box's change signal re-reads them.
    m_separator->setEditText(currentFieldMap.separator());
    // If this changes the box, fieldNamesToggled() writes the same value back into the map, so
    // nothing is lost.
    m_fieldNames->setChecked(currentFieldMap.header());
}

// Runs at each change of the text, while typing too. An emptied box puts ";" into effect until
// something is typed.
void ImportExport::separatorChanged(const QString &text)
{
    currentFieldMap.setSeparator(text);
    // The page pointers start as null, so a call before the constructor has made the pages changes
    // the map alone.
    if (m_import && m_export) {
        m_import->reparse();
        m_export->updateSelection();
    }
}

void ImportExport::fieldNamesToggled(bool on)
{
    // The pages are not told: the import asks for the flag when it starts.
    currentFieldMap.setHeader(on);
}

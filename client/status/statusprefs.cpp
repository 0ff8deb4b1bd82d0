/*
 * Builds a settings page that edits a working copy of colours, font, shown parts and picture size,
 * and a selection page with an added line-break button. The settings page loads the stored values
 * into its members first, then makes widgets that show them. After that the widgets' slots change
 * just the members, until apply() writes them back. One table indexed by colour number drives
 * loading and the buttons, so a new colour needs an enum value, a table row and a slot. Without a
 * settings manager the page shows defaults and stores nothing.
 */
#include "client/status/statusprefs.h"

#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace
{

// Looks the pointer up afresh on each call. It may be null, so callers test it before use.
QvxtSettingsManager *settings()
{
    return GlobalObjects::settingsManager;
}

// Ties one colour to its place in the settings, the value used when none is stored, the
// translation key of its button and the slot that button calls.
struct ColourRow {
    const char *group;
    const char *key;
    const char *pageDefault;
    const char *button;
    void (StatusPrefs::*slot)();
};

// In the order of StatusPrefs::Colour.
const ColourRow kColours[StatusPrefs::ColourCount] = {
    {"statussettings", "extcolor", "#e6e1fa", "ext_color", &StatusPrefs::extensionColor},
    {"statussettings", "busyextcolor", "#ff0000", "busy_ext_color", &StatusPrefs::busyExtensionColor},
    {"statussettings", "alertedextcolor", "#f4f632", "alerted_ext_color",
     &StatusPrefs::alertedExtensionColor},
    {"statussettings", "holdextcolor", "#ffbdbd", "hold_ext_color", &StatusPrefs::holdExtensionColor},
    {"statussettings", "conferenceextcolor", "#5d70ff", "conference_ext_color",
     &StatusPrefs::conferenceExtensionColor},
    {"statussettings", "backcolor", "#ffffff", "status_back", &StatusPrefs::backgroundColor},
    {"statussettings", "textcolor", "#000000", "text_color", &StatusPrefs::textColor},
    {"bookmarksettings", "backgroundcolor", "#ffffff", "bookmark_back_color",
     &StatusPrefs::bookmarkBackColor},
};

// Display mode by flags: number, name, picture.
struct ModeRow {
    bool number, name, picture;
};
// The index is the number stored in the settings, so reordering rows would change the meaning of
// values already saved. Each of the eight flag combinations occurs exactly once, which makes
// encoding and decoding exact inverses.
constexpr ModeRow kModes[8] = {{true, true, true},    {true, false, true},  {false, false, true},
                               {false, false, false}, {false, true, false}, {true, true, false},
                               {false, true, true},   {true, false, false}};

} // namespace

// Searches the table for the row with the same three flags. Number alone, for example, matches the
// last row and gives 7, while no flag at all gives 3.
int StatusPrefs::encodeDisplayMode(bool number, bool name, bool picture)
{
    for (int mode = 0; mode < 8; ++mode)
        if (kModes[mode].number == number && kModes[mode].name == name && kModes[mode].picture == picture)
            return mode;
    return 0;
}

void StatusPrefs::decodeDisplayMode(int mode, bool &number, bool &name, bool &picture)
{
    // Guards the table index. On loading, the flags then keep their initial false, so a stored 9
    // shows three unticked boxes and the next apply() writes 3.
    if (mode < 0 || mode > 7)
        return;
    number = kModes[mode].number;
    name = kModes[mode].name;
    picture = kModes[mode].picture;
}

StatusPrefs::StatusPrefs(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    // Must come before the widgets are made: the colour labels, font name, check boxes and spin
    // box below take their first values from the members it fills.
    load();

    auto *status = new QGroupBox(tr("group_status"), this);
    auto *bookmarks = new QGroupBox(tr("group_bookmarks"), this);
    layout->addWidget(status);
    layout->addWidget(bookmarks);
    auto *grid = new QGridLayout(status);
    auto *bookmarkGrid = new QGridLayout(bookmarks);

    for (int i = 0; i < ColourCount; ++i) {
        QWidget *box = i == BookmarkBackground ? bookmarks : status;
        QGridLayout *into = i == BookmarkBackground ? bookmarkGrid : grid;
        auto *button = new QPushButton(tr(kColours[i].button), box);
        connect(button, &QPushButton::clicked, this, kColours[i].slot);
        auto *label = new QLabel(QStringLiteral(" "), box);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // A label does not paint its own background by default; without this the palette colour
        // set by showColour() would not be seen.
        label->setAutoFillBackground(true);
        m_colourButtons[i] = button;
        m_colourLabels[i] = label;
        // Needs the label already entered in the array, as showColour() finds it there and does
        // nothing for a null one.
        showColour(Colour(i));
        // Taken once before either widget is added, because adding the button raises the count and
        // would push the label to the next row.
        const int row = into->rowCount();
        into->addWidget(button, row, 0);
        into->addWidget(label, row, 1);
    }

    auto *fontButton = new QPushButton(tr("text_style"), status);
    connect(fontButton, &QPushButton::clicked, this, &StatusPrefs::extensionFont);
    m_fontLabel = new QLabel(status);
    showFontName();
    int row = grid->rowCount();
    grid->addWidget(fontButton, row, 0);
    grid->addWidget(m_fontLabel, row, 1);

    auto *viewLabel = new QLabel(tr("view_options"), status);
    viewLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *checks = new QWidget(status);
    auto *checkLayout = new QHBoxLayout(checks);
    checkLayout->setContentsMargins(0, 0, 0, 0);
    m_numberBox = new QCheckBox(tr("number"), checks);
    m_nameBox = new QCheckBox(tr("name"), checks);
    m_pictureBox = new QCheckBox(tr("pixmap"), checks);
    for (QCheckBox *box : {m_numberBox, m_nameBox, m_pictureBox}) {
        box->setTristate(false);
        checkLayout->addWidget(box);
    }
    connect(m_numberBox, &QCheckBox::toggled, this, &StatusPrefs::numberToggled);
    connect(m_nameBox, &QCheckBox::toggled, this, &StatusPrefs::nameToggled);
    connect(m_pictureBox, &QCheckBox::toggled, this, &StatusPrefs::pixToggled);
    // The slots are already connected, but this does no harm: a new box is unticked, so just a
    // true flag emits toggled, and the slot stores the same true again.
    m_numberBox->setChecked(m_showNumber);
    m_nameBox->setChecked(m_showName);
    m_pictureBox->setChecked(m_showPicture);
    row = grid->rowCount();
    grid->addWidget(viewLabel, row, 0);
    grid->addWidget(checks, row, 1);

    auto *sizeLabel = new QLabel(tr("pixmap_size"), status);
    sizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_spinBox = new QSpinBox(status);
    m_spinBox->setRange(20, 100);
    m_spinBox->setSingleStep(1);
    // Stepping up from 100 goes on at 20, and stepping down from 20 at 100.
    m_spinBox->setWrapping(true);
    m_spinBox->setSuffix(tr(" Pixel"));
    m_spinBox->setValue(m_pictureSize);
    m_spinBox->setEnabled(true);
    connect(m_spinBox, &QSpinBox::valueChanged, this, &StatusPrefs::setCurrent);
    row = grid->rowCount();
    grid->addWidget(sizeLabel, row, 0);
    grid->addWidget(m_spinBox, row, 1);
    layout->addStretch(1);
}

void StatusPrefs::load()
{
    auto read = [](const char *group, const char *key) {
        return settings() ? settings()->readEntry(QLatin1String(group), QLatin1String(key)) : QString();
    };
    auto readNum = [](const char *key) {
        return settings() ? settings()->readNumEntry(QStringLiteral("statussettings"), QLatin1String(key), 0)
                          : 0;
    };
    // A missing number reads as 0. For the size and column count 0 is replaced by a default below,
    // but for the display mode it is a real value: number, name and picture all shown.
    m_pictureSize = readNum("pixsize");
    m_columnCount = readNum("colcount");
    m_displayMode = readNum("namenumberpix");
    const QString fontText = read("statussettings", "font");
    // Either form of the font text: Qt's own or the old ten fields.
    if (!fontText.isEmpty()) {
        // Parsed into a temporary, so text that cannot be read leaves the font member as it was.
        QFont stored;
        if (stored.fromString(fontText))
            m_font = stored;
    }
    decodeDisplayMode(m_displayMode, m_showNumber, m_showName, m_showPicture);
    if (m_pictureSize == 0)
        m_pictureSize = 20;
    if (m_columnCount == 0)
        m_columnCount = 5;
    if (m_weight.isEmpty())
        m_weight = QStringLiteral("Normal");
    for (int i = 0; i < ColourCount; ++i) {
        const QString name = read(kColours[i].group, kColours[i].key);
        // An empty entry takes the page default. A name that cannot be parsed makes the colour
        // invalid, which showColour() and apply() both pass over.
        m_colours[i].setNamedColor(name.isEmpty() ? QString::fromLatin1(kColours[i].pageDefault) : name);
    }
}

void StatusPrefs::showColour(Colour which)
{
    QLabel *label = m_colourLabels[which];
    if (!label || !m_colours[which].isValid())
        return;
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, m_colours[which]);
    label->setPalette(palette);
}

void StatusPrefs::showFontName()
{
    if (m_fontLabel)
        m_fontLabel->setText(m_font.family());
}

void StatusPrefs::chooseColour(Colour which)
{
    const QColor chosen = QColorDialog::getColor(m_colours[which], this);
    // Cancelling the dialog returns an invalid colour; the current one then stays.
    if (!chosen.isValid())
        return;
    m_colours[which] = chosen;
    showColour(which);
}

// The table holds pointers to slots without arguments, so each colour has its own small slot that
// passes its number on.
void StatusPrefs::extensionColor()
{
    chooseColour(Extension);
}
void StatusPrefs::busyExtensionColor()
{
    chooseColour(Busy);
}
void StatusPrefs::alertedExtensionColor()
{
    chooseColour(Alerted);
}
void StatusPrefs::holdExtensionColor()
{
    chooseColour(Hold);
}
void StatusPrefs::conferenceExtensionColor()
{
    chooseColour(Conference);
}
void StatusPrefs::backgroundColor()
{
    chooseColour(Background);
}
void StatusPrefs::textColor()
{
    chooseColour(Text);
}
void StatusPrefs::bookmarkBackColor()
{
    chooseColour(BookmarkBackground);
}

void StatusPrefs::extensionFont()
{
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, m_font, this);
    if (!ok)
        return;
    m_font = chosen;
    showFontName();
}

void StatusPrefs::numberToggled(bool on)
{
    m_showNumber = on;
}
void StatusPrefs::nameToggled(bool on)
{
    m_showName = on;
}
void StatusPrefs::pixToggled(bool on)
{
    m_showPicture = on;
}
void StatusPrefs::setCurrent(int value)
{
    m_pictureSize = value;
}
// The page builds no widget for the column count. Unless a caller sets it here, apply() writes
// back the loaded value, or 5 if that was 0.
void StatusPrefs::setColumns(int value)
{
    m_columnCount = value;
}
void StatusPrefs::enableSpinBox(bool on)
{
    m_spinBox->setEnabled(on);
}

void StatusPrefs::apply()
{
    m_displayMode = encodeDisplayMode(m_showNumber, m_showName, m_showPicture);
    QvxtSettingsManager *s = settings();
    if (!s)
        return;
    const QString group = QStringLiteral("statussettings");
    // Nothing between here and endUpdate() returns early, so the two calls stay paired; keep any
    // new early exit above this line.
    s->beginUpdate();
    s->writeNumEntry(group, QStringLiteral("pixsize"), m_pictureSize);
    s->writeNumEntry(group, QStringLiteral("colcount"), m_columnCount);
    // A colour the toolkit could not read stays as stored (its name would
    // read back as black).
    for (int i = 0; i < ColourCount; ++i)
        if (i != BookmarkBackground && m_colours[i].isValid())
            s->writeEntry(group, QLatin1String(kColours[i].key), m_colours[i].name());
    s->writeNumEntry(group, QStringLiteral("namenumberpix"), m_displayMode);
    s->writeEntry(group, QStringLiteral("textweight"), m_weight);
    // Written in the form that QFont::fromString() reads back in load().
    s->writeEntry(group, QStringLiteral("font"), m_font.toString());
    // Stored apart from the loop above because this colour belongs to another group, the one
    // load() reads it from.
    if (m_colours[BookmarkBackground].isValid())
        s->writeEntry(QStringLiteral("bookmarksettings"), QStringLiteral("backgroundcolor"),
                      m_colours[BookmarkBackground].name());
    s->endUpdate();
}

// ------------------------------------------------------------ StatusSelect

StatusSelect::StatusSelect(QWidget *parent, const QString &group, const QString &key,
                           const QString &columnLabel, bool restricted)
    : ExtensionSelect(parent, group, key, columnLabel, restricted, kStatusTypeMask)
{
    m_wrapButton = new QPushButton(this);
    // Relies on the base constructor having set a layout, since the pointer is used unchecked.
    layout()->addWidget(m_wrapButton);
    connect(m_wrapButton, &QPushButton::clicked, this, &ExtensionSelect::insertLineWrap);
    // Gives the button its first text; otherwise it would stay blank until the first wrapChanged
    // signal.
    setTextOnWrapButton(false);
    connect(this, &ExtensionSelect::wrapChanged, this, &StatusSelect::setTextOnWrapButton);
}

// Changes just the caption. The click goes to the same base class slot in both states.
void StatusSelect::setTextOnWrapButton(bool wrap)
{
    m_wrapButton->setText(wrap ? tr("delete_breakpoint") : tr("insert_breakpoint"));
}

// The status monitor's two preference pages.  StatusPrefs edits how the
// boxes look (colours, font, what a box shows, picture size) and the
// bookmark list's background; StatusSelect chooses the extensions shown,
// in order, with line-break markers.  Both store only on apply(); the
// page defaults (shown for missing values) differ from the monitor's own
// defaults, and a value stored by the page replaces both.
#pragma once

#include "client/status/extensionselect.h"

#include <QColor>
#include <QFont>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;

class StatusPrefs : public QWidget
{
    Q_OBJECT
  public:
    enum Colour {
        Extension,
        Busy,
        Alerted,
        Hold,
        Conference,
        Background,
        Text,
        BookmarkBackground,
        ColourCount
    };

    explicit StatusPrefs(QWidget *parent);

    // Display mode <-> the three flags (number, name, picture); a mode
    // outside 0 to 7 changes no flag.
    static int encodeDisplayMode(bool number, bool name, bool picture);
    static void decodeDisplayMode(int mode, bool &number, bool &name, bool &picture);

    QColor colour(Colour which) const { return m_colours[which]; }
    QLabel *colourLabel(Colour which) const { return m_colourLabels[which]; }
    QPushButton *colourButton(Colour which) const { return m_colourButtons[which]; }
    QSpinBox *pictureSizeBox() const { return m_spinBox; }
    QCheckBox *numberBox() const { return m_numberBox; }
    QCheckBox *nameBox() const { return m_nameBox; }
    QCheckBox *pictureBox() const { return m_pictureBox; }
    QLabel *fontLabel() const { return m_fontLabel; }
    QFont font() const { return m_font; }

  public slots:
    void apply();
    void setCurrent(int value);
    void setColumns(int value);
    void extensionColor();
    void busyExtensionColor();
    void alertedExtensionColor();
    void holdExtensionColor();
    void conferenceExtensionColor();
    void backgroundColor();
    void bookmarkBackColor();
    void extensionFont();
    void textColor();
    void numberToggled(bool on);
    void nameToggled(bool on);
    void pixToggled(bool on);
    void enableSpinBox(bool on);

  private:
    void load();
    void chooseColour(Colour which);
    void showColour(Colour which);
    void showFontName();

    int m_pictureSize = 0;
    int m_columnCount = 0;
    bool m_showNumber = false;
    bool m_showName = false;
    bool m_showPicture = false;
    int m_displayMode = 0;
    QColor m_colours[ColourCount];
    QLabel *m_colourLabels[ColourCount] = {};
    QPushButton *m_colourButtons[ColourCount] = {};
    QString m_weight;
    QSpinBox *m_spinBox = nullptr;
    QFont m_font;
    QLabel *m_fontLabel = nullptr;
    QCheckBox *m_numberBox = nullptr;
    QCheckBox *m_nameBox = nullptr;
    QCheckBox *m_pictureBox = nullptr;
};

class StatusSelect : public ExtensionSelect
{
    Q_OBJECT
  public:
    StatusSelect(QWidget *parent, const QString &group, const QString &key, const QString &columnLabel,
                 bool restricted);
    QPushButton *wrapButton() const { return m_wrapButton; }

  public slots:
    void setTextOnWrapButton(bool wrap);

  private:
    QPushButton *m_wrapButton;
};

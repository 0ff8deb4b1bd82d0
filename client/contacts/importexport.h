// The import and export window: above the import and export tabs, the
// settings both directions share through currentFieldMap: the map file
// ("*.map" in the working directory, the default "diruzava.map"), the
// field separator and whether the first line names the fields.  Top-level,
// destroyed when closed.  It opens at the size its pages need, within the
// screen's free area and centred on it; the pages scroll only where the
// screen is too small for them.
#pragma once

#include <QMap>
#include <QWidget>

class ExportForm;
class ImportForm;
class QCheckBox;
class QComboBox;
class QKeyEvent;
class QTabWidget;

class ImportExport : public QWidget
{
    Q_OBJECT
  public:
    explicit ImportExport(QWidget *parent = nullptr, const char *name = nullptr, Qt::WindowFlags f = {});

    QComboBox *mapChoice() const { return m_mapChoice; }
    QComboBox *separatorBox() const { return m_separator; }
    QCheckBox *fieldNames() const { return m_fieldNames; }
    ImportForm *importForm() const { return m_import; }
    ExportForm *exportForm() const { return m_export; }
    QString lastMessage() const { return m_lastMessage; }
    // Sizes and places the window inside the available area of a screen
    // (done for the primary screen when the window is made).
    void fitInto(const QRect &available);

  public slots:
    void mfSelected(const QString &text);
    void separatorChanged(const QString &text);
    void fieldNamesToggled(bool on);

  protected:
    void keyPressEvent(QKeyEvent *event) override;

  private:
    QComboBox *m_mapChoice;
    QMap<QString, QString> m_fileOfInfo;
    QComboBox *m_separator;
    QCheckBox *m_fieldNames;
    QTabWidget *m_tabs;
    ImportForm *m_import = nullptr;
    ExportForm *m_export = nullptr;
    QString m_lastMessage;
};

// The search input above a contact result list.  Simple mode: one line;
// a number-like text or a feature code becomes a "number" search of the
// sources that search by number (and take "!" when it starts with one),
// any other text a "name" search of the sources that search by name.
// Complex mode (where the owner allows it): the sources with a field
// search, and for the selected one a labelled input per field; switching
// sources carries the values over by their common keys.  Both modes emit
// search() once the input pauses for 500 ms, or at once through searchNow()
// for a key that acts on what the input holds.
#pragma once

#include "client/contacts/whoismanager.h"

#include <QMap>
#include <QTreeWidgetItem>
#include <QWidget>

class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;

class SearchFactoryItem : public QTreeWidgetItem
{
  public:
    SearchFactoryItem(QTreeWidget *list, QTreeWidgetItem *after, WhoIsFactory *factory);
    WhoIsFactory *factory; // not owned
};

class WhoIsSearchDialog : public QWidget
{
    Q_OBJECT
  public:
    static constexpr int kSearchDelayMs = 500;

    explicit WhoIsSearchDialog(QWidget *parent = nullptr, const char *name = nullptr);

    void setComplexAllowed(bool allowed);
    // Only these sources are listed and searched (all when empty); the
    // source list follows at the next settings change.
    void setSources(const QStringList &keys);
    QLineEdit *lineEdit() const { return m_simpleEdit; }

    bool isComplex() const;
    QString currentSource() const { return m_currentSource; }
    QTreeWidget *sourceList() const { return m_sourceList; }
    QWidget *fieldGrid() const { return m_fieldGrid; }
    QPushButton *complexButton() const { return m_complexButton; }
    QLineEdit *field(const QString &key) const;
    // A search still waiting for the input to pause runs at once; true when
    // one was waiting.  For keys that act on what the input holds now.
    bool searchNow();

  public slots:
    void setText(const QString &text);
    void clear();
    void selectAll();
    void clearSearch();
    void settingsChanged(const QStringList &groups);
    void setMode(bool complex);
    void sourceSelected(QTreeWidgetItem *item);
    void textChanged(const QString &text);
    void startSearch();

  signals:
    void search(const QStringList &sources, const WhoIsSearchCondList &scl);

  private:
    void fillSources();
    void showFields(WhoIsFactory *factory);
    void exchangeFields(WhoIsSearchCondList &conditions, bool read, bool byCommonKey);

    QWidget *m_topRow;
    QWidget *m_complexArea;
    QLineEdit *m_simpleEdit;
    QTreeWidget *m_sourceList;
    QWidget *m_fieldGrid = nullptr;
    QTimer *m_searchTimer;
    QPushButton *m_complexButton;
    QLineEdit *m_firstField = nullptr;
    QString m_currentSource;
    QStringList m_sourceFilter;
    bool m_complexAllowed = false;
    QMap<QString, QString> m_fieldMap;
};

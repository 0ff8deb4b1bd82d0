// The client's settings: one map from "group:key" to a value text.  Every
// read passes its own default (settingsdefaults.h holds the catalogue).
// Writes are collected into batches; at the end of the outermost batch the
// storages that own a changed group are saved and the changed groups are
// announced, first all together, then one by one.  Groups are mapped to
// named storages (the local file, the server); a group mapped to none lives
// in memory only.  GUI thread only.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class QvxtSettingsManager;

// A place the values of some groups are loaded from and saved to.
class QvxtSettingsStorage : public QObject
{
    Q_OBJECT
  public:
    explicit QvxtSettingsStorage(const QString &name);
    ~QvxtSettingsStorage() override;

    // True when the work was done (or, for an asynchronous storage, started).
    virtual bool save() = 0;
    virtual bool load() = 0;

    QString name() const { return m_name; }
    QvxtSettingsManager *manager() const { return m_manager; }
    void setManager(QvxtSettingsManager *manager) { m_manager = manager; }
    // Whether loadAll() loads this storage.
    bool autoLoad() const { return m_autoLoad; }
    void setAutoLoad(bool on) { m_autoLoad = on; }
    bool isEnabled() const { return m_autoLoad; }
    void setEnabled(bool on) { m_autoLoad = on; }

  private:
    QString m_name;
    QvxtSettingsManager *m_manager = nullptr;
    bool m_autoLoad = true;
};

class QvxtSettingsManager : public QObject
{
    Q_OBJECT
  public:
    explicit QvxtSettingsManager(bool autoSave = true);
    // Saves what is still unsaved (autoSave on), then deletes the storages.
    ~QvxtSettingsManager() override;

    static QString composeKey(const QString &group, const QString &key) { return group + u':' + key; }
    // Splits at ":" (empty parts dropped); each output only when present.
    static void splitKey(const QString &fullKey, QString &group, QString &key);
    static QString groupOf(const QString &fullKey);

    QString readEntry(const QString &group, const QString &key, const QString &def = QString(),
                      bool *found = nullptr) const;
    // Absent: the default; present but not a decimal number (also empty): 0.
    int readNumEntry(const QString &group, const QString &key, int def = 0, bool *found = nullptr) const;
    // Present: split at "|" keeping empty entries.
    QStringList readListEntry(const QString &group, const QString &key, const QStringList &def = {},
                              bool *found = nullptr) const;
    QByteArray readBinaryEntry(const QString &group, const QString &key, bool *found = nullptr) const;

    // Stores the value when it differs and the old or the new one is not
    // empty; an empty text to an absent key leaves the key present, empty.
    void writeEntry(const QString &group, const QString &key, const QString &value);
    void writeNumEntry(const QString &group, const QString &key, int value);
    void writeListEntry(const QString &group, const QString &key, const QStringList &value);
    void writeBinaryEntry(const QString &group, const QString &key, const QByteArray &value);
    void setDefault(const QString &group, const QString &key, const char *value);

    void beginUpdate();
    // Ends a batch; the outermost end saves (unless noSave) and announces
    // (unless noNotify; the groups then stay listed for the next one).
    void endUpdate(bool noSave = false, bool noNotify = false);
    void markGroupChanged(const QString &group);
    void markGroupsChanged(const QStringList &groups);
    void emitChanged();
    QStringList changedGroups() const { return m_changed; }

    QMap<QString, QString> &values() { return m_values; }

    // The manager owns the storage from now on.
    void registerStorage(const QString &name, QvxtSettingsStorage *storage);
    void mapGroup(const QString &group, const QString &storageName);
    QvxtSettingsStorage *storage(const QString &name) const { return m_storages.value(name); }
    bool groupBelongsTo(const QString &fullKey, const QvxtSettingsStorage *storage) const;
    QStringList groupsOf(const QvxtSettingsStorage *storage) const;
    void clearStorageValues(const QvxtSettingsStorage *storage);

    void loadAll();
    void saveAll();
    void setSavingEnabled(bool on) { m_savingDisabled = !on; }
    bool savingEnabled() const { return !m_savingDisabled; }
    void setAutoSave(bool on) { m_autoSave = on; }

  public slots:
    void notifyAllGroups();

  signals:
    void settingsChanged(const QString &group);
    void settingsChanged(const QStringList &groups);

  private:
    bool m_autoSave;
    QMap<QString, QvxtSettingsStorage *> m_storages;
    QMap<QString, QString> m_groupMap;
    QMap<QString, QString> m_values;
    QStringList m_changed;
    int m_depth = 0;
    bool m_announcing = false;
    bool m_savingDisabled = false;
};

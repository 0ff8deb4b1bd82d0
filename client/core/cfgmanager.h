// PBX configuration values read over the "cfg" service.  This unit holds
// the values the helpers ask for; until a transfer has finished nothing is
// known and call control counts as allowed for every extension.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

class CfgManager : public QObject
{
    Q_OBJECT
  public:
    CfgManager();

    // The value of a named feature ("fnp", "rem_dial"); none when absent.
    std::optional<QString> namedValue(const QString &name) const;
    // Stores a feature value as the configuration reader delivers it.
    void setNamedValue(const QString &name, const QString &value);
    bool isLoaded() const { return m_loaded; }
    // Whether the PBX allows call control for the extension.
    bool ctiAllowed(int extension) const;

  private:
    QMap<QString, QString> m_named;
    bool m_loaded = false;
    bool m_remoteDialRestricted = false;
};

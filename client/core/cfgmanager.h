// The PBX configuration values the client's features need: flexible
// numbering, per-port CTI restriction, the line-access prefix, the area
// code, the subscribers' extension numbers and ports, and the external
// lines' numbers and names.  Every time the login session becomes ready,
// updateCfg() reads them from the server's pool "local" over a "cfg"
// connection (526 tasks including the end task) and finished() builds the
// lookup maps.  Until a transfer has finished, call control counts as
// allowed for every extension.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class jxsock_cfg;

class CfgManager : public QObject
{
    Q_OBJECT
  public:
    static constexpr int kLines = 32;
    static constexpr int kPorts = 100;
    static constexpr int kSubscribers = 128;

    CfgManager();
    ~CfgManager() override;

    std::optional<QString> element(int group, int subgroup, int index) const;
    // The value of a named feature ("fnp", "rem_dial"); none when absent.
    std::optional<QString> namedValue(const QString &name) const;
    bool isLoaded() const { return m_loaded; }
    // Whether the PBX allows call control for the extension.
    bool ctiAllowed(int extension) const;
    // The number with the name of the external line it belongs to.
    QString lineLabel(const QString &number) const;

    // The reader of pool "local" (tests drive it directly).
    jxsock_cfg *reader() const { return m_reader.get(); }
    // The subscriber index of an extension; none when unknown.
    std::optional<int> subscriberOf(int extension) const;

  public slots:
    void updateCfg();
    void finished();

  signals:
    void requestStarted();
    void requestFinished();
    void progress(int elementsReceived, int numElements);

  private:
    std::unique_ptr<jxsock_cfg> m_reader;
    bool m_loaded = false;
    bool m_remoteDialRestricted = false;
    QMap<int, int> m_extensionIndex;    // extension number -> subscriber index
    QMap<int, int> m_portOfSubscriber;  // subscriber index -> port index
    QMap<QString, QString> m_lineNames; // line number -> line name
};

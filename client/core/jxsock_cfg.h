// Reads values of one configuration pool of the server over a connection
// logged in to the "cfg" service.  The caller queues a batch of read tasks
// (elements by group, subgroup and index; named PBX features), closes it
// with an end task and connects; after the login the tasks go out one at a
// time, each after the reply to the previous one.  finished() is emitted
// when the end task is reached; the values stay readable until the next
// batch begins.
//
// Every reply is checked: a reply that is neither "ok" nor "err", or a
// byte or word read whose value is not a decimal number in its range, ends
// the batch with protocolFailed("error requesting configuration data").
// An "err" leaves an element without value and a feature empty.
#pragma once

#include "client/core/jxsock_connection.h"

#include <QHash>
#include <QQueue>
#include <QString>

#include <memory>
#include <optional>

class jxsock_cfg_task
{
  public:
    virtual ~jxsock_cfg_task() = default;
    virtual QString type() const = 0;
};

class jxsock_cfg_get_task : public jxsock_cfg_task
{
  public:
    enum Kind { Text = 0, Byte = 1, Word = 2 };
    jxsock_cfg_get_task(int kind, int group, int subgroup, int index)
        : kind(kind), group(group & 0xff), subgroup(subgroup & 0xff), index(index & 0xffff)
    {
    }
    QString type() const override { return QStringLiteral("get"); }
    int kind;
    int group;
    int subgroup;
    int index;
};

class jxsock_cfg_end_task : public jxsock_cfg_task
{
  public:
    QString type() const override { return QStringLiteral("end"); }
};

class jxsock_cfg_feature_task : public jxsock_cfg_task
{
  public:
    explicit jxsock_cfg_feature_task(const QString &name) : name(name) {}
    QString type() const override { return QStringLiteral("feature"); }
    QString name;
};

class jxsock_cfg : public jxsock_connection
{
    Q_OBJECT
  public:
    explicit jxsock_cfg(const QString &pool);
    ~jxsock_cfg() override;

    // Element key: group in bits 31-24, subgroup in 23-16, index in 15-0.
    static quint32 elementKey(int group, int subgroup, int index)
    {
        return (quint32(group & 0xff) << 24) | (quint32(subgroup & 0xff) << 16) | quint32(index & 0xffff);
    }

    void clear();
    void queueGet(int group, int subgroup, int index, int kind);
    void queueFeature(const QString &name);
    void queueEnd();
    std::optional<QString> value(int group, int subgroup, int index) const;
    std::optional<QString> namedValue(const QString &name) const;
    // Stores a value as a reply would (none removes it); lets tests and
    // tools preset values without a server.
    void setValue(int group, int subgroup, int index, const std::optional<QString> &value);
    void setNamedValue(const QString &name, const QString &value) { m_named.insert(name, value); }
    int state() const { return m_state; }
    int total() const { return m_total; }
    QString pool() const { return m_pool; }

  signals:
    void finished();
    void progress(int elementsReceived, int numElements);

  protected:
    void sendNextTask();
    void handleReply(ParamstrParser &line);
    void handleLine(ParamstrParser &line) override { handleReply(line); }
    void loggedIn(ParamstrParser &handshake) override;

  private:
    void queue(jxsock_cfg_task *task);
    void failBatch();

    int m_state = 0;
    QHash<quint32, QString> m_values;
    QHash<QString, QString> m_named;
    QQueue<jxsock_cfg_task *> m_tasks;
    quint32 m_currentKey = 0;
    int m_currentKind = 0;
    QString m_currentName;
    int m_total = 0;
    QString m_pool;
};

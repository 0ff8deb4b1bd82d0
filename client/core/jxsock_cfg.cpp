/*
 * Works through a queue of read tasks, one request at a time, and stores the answers for later
 * lookup. A reply does not say which element it belongs to, so sendNextTask() notes the key or
 * name and sets m_state to 1 (element) or 2 (feature) before sending, and handleReply() files the
 * value under that note and sends the next task. In state 0 replies are ignored.
 */
#include "client/core/jxsock_cfg.h"

namespace
{

// Indexed by jxsock_cfg_get_task::Kind, so the order must match that enum.
const char *const kKindWords[] = {"get_str", "get_str_b", "get_str_w"};

// A byte or word read answers with a decimal number in the field's range.
bool numberInRange(const QString &text, int kind)
{
    // Five digits make at most 99999, so toInt() below cannot overflow. "255" passes as a byte,
    // "256" only as a word, "65536" as neither.
    if (text.isEmpty() || text.size() > 5)
        return false;
    // toInt() would also accept a sign or surrounding spaces; only plain digits may pass.
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    const int number = text.toInt();
    return number <= (kind == jxsock_cfg_get_task::Byte ? 0xff : 0xffff);
}

} // namespace

jxsock_cfg::jxsock_cfg(const QString &pool) : m_pool(pool)
{
    m_values.reserve(101);
    m_named.reserve(17);
}

jxsock_cfg::~jxsock_cfg()
{
    // The queue owns its tasks; one that was sent has already left it and been freed.
    qDeleteAll(m_tasks);
}

// Named values stay until queueEnd(). The connection is left open.
void jxsock_cfg::clear()
{
    qDeleteAll(m_tasks);
    m_tasks.clear();
    m_values.clear();
    m_state = 0;
    m_total = 0;
    emit progress(0, 0);
}

void jxsock_cfg::queue(jxsock_cfg_task *task)
{
    m_tasks.enqueue(task);
    if (m_state == 0 && isLoggedIn())
        sendNextTask();
}

void jxsock_cfg::queueGet(int group, int subgroup, int index, int kind)
{
    // The bound keeps the kind a valid index into kKindWords: 7 becomes 2, -1 becomes 0.
    queue(new jxsock_cfg_get_task(qBound(0, kind, 2), group, subgroup, index));
}

void jxsock_cfg::queueFeature(const QString &name)
{
    queue(new jxsock_cfg_feature_task(name));
}

// Values of the previous batch, and any preset before this call, go here. The end task bypasses
// queue() so that m_total is set before sendNextTask() reports progress.
void jxsock_cfg::queueEnd()
{
    m_values.clear();
    m_named.clear();
    m_tasks.enqueue(new jxsock_cfg_end_task);
    m_total = int(m_tasks.size());
    if (m_state == 0 && isLoggedIn())
        sendNextTask();
}

// No value means not read or refused by the server; an empty string is a real answer.
std::optional<QString> jxsock_cfg::value(int group, int subgroup, int index) const
{
    auto it = m_values.constFind(elementKey(group, subgroup, index));
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

// Unlike value(), a refused feature gives an empty string here, so no value means it was not
// answered.
std::optional<QString> jxsock_cfg::namedValue(const QString &name) const
{
    auto it = m_named.constFind(name);
    if (it == m_named.constEnd())
        return std::nullopt;
    return *it;
}

void jxsock_cfg::setValue(int group, int subgroup, int index, const std::optional<QString> &value)
{
    if (value)
        m_values.insert(elementKey(group, subgroup, index), *value);
    else
        m_values.remove(elementKey(group, subgroup, index));
}

void jxsock_cfg::sendNextTask()
{
    if (m_tasks.isEmpty()) {
        m_state = 0;
    } else if (isLoggedIn()) {
        // The task is freed when this block ends, so what the reply needs is copied into members.
        std::unique_ptr<jxsock_cfg_task> task(m_tasks.dequeue());
        const QString type = task->type();
        if (type == QLatin1String("end")) {
            // progress() is still emitted after this, so a receiver must not delete this object
            // directly.
            emit finished();
        } else if (type == QLatin1String("feature")) {
            auto *feature = static_cast<jxsock_cfg_feature_task *>(task.get());
            ParamstrParser line(QStringLiteral("get_meta"));
            line.setValue(QStringLiteral("pool"), m_pool);
            line.setValue(QStringLiteral("func"), QStringLiteral("pbx_feature"));
            line.setValue(QStringLiteral("param"), feature->name);
            m_state = 2;
            m_currentName = feature->name;
            sendLine(line.toString() + u'\n');
        } else {
            // Every type not handled above is cast to a read task; a new task type needs its own
            // branch before this one.
            auto *get = static_cast<jxsock_cfg_get_task *>(task.get());
            ParamstrParser line{QLatin1String(kKindWords[get->kind])};
            line.setValue(QStringLiteral("pool"), m_pool);
            line.setValue(QStringLiteral("ogrp"), QString::number(get->group));
            line.setValue(QStringLiteral("ugrp"), QString::number(get->subgroup));
            line.setValue(QStringLiteral("index"), QString::number(get->index));
            m_state = 1;
            m_currentKey = elementKey(get->group, get->subgroup, get->index);
            m_currentKind = get->kind;
            sendLine(line.toString() + u'\n');
        }
    }
    // Counts tasks taken from the queue, the end task included: two reads and an end queued before
    // the login report 1, 2 and 3 of 3.
    emit progress(m_total - int(m_tasks.size()), m_total);
}

// protocolFailed() ends the logged-in state, so nothing more is sent; the remaining tasks stay
// queued.
void jxsock_cfg::failBatch()
{
    protocolFailed(QStringLiteral("error requesting configuration data"));
}

void jxsock_cfg::handleReply(ParamstrParser &line)
{
    const QString command = line.command();
    const bool ok = command == QLatin1String("ok");
    const bool err = command == QLatin1String("err");
    if (m_state == 1) {
        if (ok) {
            const QString value = line.value(QStringLiteral("value"));
            // Checked before storing, so a malformed number never reaches m_values. Text is taken
            // as it comes.
            if (m_currentKind != jxsock_cfg_get_task::Text && !numberInRange(value, m_currentKind))
                return failBatch();
            m_values.insert(m_currentKey, value);
        } else if (err) {
            m_values.remove(m_currentKey);
        } else {
            return failBatch();
        }
        sendNextTask();
    } else if (m_state == 2) {
        if (ok)
            m_named.insert(m_currentName, line.value(QStringLiteral("value")));
        else if (err)
            m_named.insert(m_currentName, QString());
        else
            return failBatch();
        sendNextTask();
    }
}

// A reply awaited on an earlier connection will not come, so the state starts afresh and the first
// waiting task goes out.
void jxsock_cfg::loggedIn(ParamstrParser &)
{
    m_state = 0;
    sendNextTask();
}

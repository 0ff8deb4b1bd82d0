// The client's one collector of error messages that belong to no dialog.
// add() records the message with its time and passes it on at once through
// newError (the main window shows it in the status bar); entries older than
// 10 s are dropped by a check that runs every 60 s.
#pragma once

#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>

class QTimer;

class QvxtErrorLog : public QObject
{
    Q_OBJECT
  public:
    // 0 blue, 1 to 3 red, any other value black; passed on unchanged.
    using ErrorClass = int;

    explicit QvxtErrorLog(QObject *parent = nullptr, const char *name = nullptr);
    ~QvxtErrorLog() override;

    // Number of entries held (the expiry check's effect is otherwise invisible).
    int entryCount() const;
    // Replaces the clock that stamps and expires entries (tests).
    void setClock(std::function<QDateTime()> clock);

  public slots:
    void add(const QString &errorMsg, QvxtErrorLog::ErrorClass errorClass);
    void checkExpiration();

  signals:
    void newError(const QString &errorMsg, QvxtErrorLog::ErrorClass errorClass);

  private:
    struct Private;
    std::unique_ptr<Private> d;
};

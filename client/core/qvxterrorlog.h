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
    // The status bar shows Notice in blue, the three error classes in red
    // and any other value in black.  A value is passed on unchanged, also
    // one outside these names.
    enum class ErrorClass {
        Notice = 0,
        // An error a server or service reported, or about what it sent.
        ServiceError = 1,
        // The client's own work failed: a server that cannot be reached, a
        // data source that does not open, an extension without call control.
        ClientFailure = 2,
        Severe = 3
    };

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

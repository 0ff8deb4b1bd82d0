// Lookup sources for the widget tests: each answers from a fixed list of
// contacts, at once or on a later pass of the event loop, and counts the
// searches it was given.
#pragma once

#include "client/contacts/whoismanager.h"

#include <QTimer>

class FakeSource : public WhoIsFactory
{
  public:
    FakeSource(const QString &key, int caps, QList<WhoIsSearchField> fields = {})
        : WhoIsFactory(key), m_caps(caps), m_fields(std::move(fields))
    {
    }
    ContactObjectArray contacts;
    bool later = false; // answer after 20 ms instead of at once
    int laterMs = 20;
    QStringList asked; // the conditions of each search

    class Backend : public WhoIs
    {
      public:
        explicit Backend(FakeSource *f) : m_f(f) {}
        void search(const WhoIsSearchCondList &c) override
        {
            m_f->asked << c.toString();
            ContactObjectArray out = m_f->contacts;
            if (!m_f->later) {
                emit result(out);
                return;
            }
            QTimer::singleShot(m_f->laterMs, this, [this, out]() mutable { emit result(out); });
        }

      private:
        FakeSource *m_f;
    };

    WhoIs *create() override { return new Backend(this); }
    QString name() override { return key.toUpper(); }
    QPixmap icon() override { return {}; }
    QList<WhoIsSearchField> searchFields() override { return m_fields; }
    void setEnabled(bool on) override { m_on = on; }
    bool isEnabled() override { return m_on; }
    int capabilities() override { return m_caps; }

  private:
    int m_caps;
    QList<WhoIsSearchField> m_fields;
    bool m_on = true;
};

inline ContactObject fakeContact(const QString &name, const QStringList &numbers,
                                 const QString &source = "devezer")
{
    ContactObject c(false, source);
    c.id = "1";
    c.name = name;
    for (const QString &n : numbers)
        c.addComm(n, true, "fon", "business", "", 0, 0);
    return c;
}

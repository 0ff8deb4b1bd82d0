// The names of the ODBC data sources the machine's driver manager knows.
// The client links no driver manager: the collection loads one at run time
// ("iodbc", else "odbc", also by its versioned name where only the runtime
// library is installed) and calls five ODBC 3 functions through pointers.
// Made for one listing: first(kind), then next() until the name is empty;
// errorText() and returnCode() tell why a call yielded no name.
#pragma once

#include <QString>

#include <memory>

class QLibrary;

class CDSNCollection
{
  public:
    CDSNCollection();
    virtual ~CDSNCollection();

    // 1 system, 2 user, 3 all data sources.
    QString first(int kind);
    QString next();

    QString errorText() const { return m_errorText; }
    int returnCode() const { return m_returnCode; }
    // The file the driver manager was loaded from ("" when none).
    QString libraryFile() const;

  private:
    using Handle = void *;
    using AllocHandle = short (*)(short, Handle, Handle *);
    using SetEnvAttr = short (*)(Handle, int, Handle, int);
    using FreeHandle = short (*)(short, Handle);
    using DataSources = short (*)(Handle, unsigned short, unsigned char *, short, short *, unsigned char *,
                                  short, short *);
    using GetDiagRec = short (*)(short, Handle, short, unsigned char *, int *, unsigned char *, short,
                                 short *);

    QString fetch(unsigned short direction);

    Handle m_environment = nullptr;
    QString m_errorText;
    short m_returnCode = 0;
    AllocHandle m_alloc = nullptr;
    SetEnvAttr m_setEnv = nullptr;
    FreeHandle m_free = nullptr;
    DataSources m_dataSources = nullptr;
    GetDiagRec m_diag = nullptr;
    std::unique_ptr<QLibrary> m_library;
};

/*
 * Lists the ODBC data source names of the machine through a driver manager loaded at run time, so
 * the program needs none to start. The constructor loads the library, resolves its functions and
 * makes one environment handle, which holds the position of the enumeration. A caller starts with
 * first() and repeats next() until an empty string comes back; both go through fetch(), which
 * leaves the outcome in m_returnCode and a failure's text in m_errorText.
 */
#include "client/contacts/cdsncollection.h"

#include <QLibrary>

#include <cstring>

namespace
{

// Values of the ODBC interface, spelled out because no ODBC header is included here.
constexpr short SQL_HANDLE_ENV = 1;
constexpr int SQL_ATTR_ODBC_VERSION = 200;
constexpr long SQL_OV_ODBC3 = 3;
constexpr unsigned short SQL_FETCH_NEXT = 1;
constexpr unsigned short SQL_FETCH_FIRST = 2;
constexpr unsigned short SQL_FETCH_FIRST_USER = 31;
constexpr unsigned short SQL_FETCH_FIRST_SYSTEM = 32;
constexpr short SQL_SUCCESS = 0;
constexpr short SQL_SUCCESS_WITH_INFO = 1;
constexpr short SQL_NO_DATA = 100;
constexpr short SQL_ERROR = -1;
constexpr short SQL_INVALID_HANDLE = -2;

} // namespace

CDSNCollection::CDSNCollection()
{
    // "iodbc" first; Debian's unixODBC runtime ships only libodbc.so.2.
    const struct {
        const char *name;
        // -1 asks QLibrary for the name without a version number; 2 asks for libodbc.so.2 on
        // Linux.
        int version;
    } candidates[] = {{"iodbc", -1}, {"iodbc", 2}, {"odbc", -1}, {"odbc", 2}};
    // The first library that loads is kept, and the search doesn't resume if a function turns out
    // to be missing from it.
    for (const auto &candidate : candidates) {
        auto library = std::make_unique<QLibrary>(QLatin1String(candidate.name), candidate.version);
        if (library->load()) {
            m_library = std::move(library);
            break;
        }
    }
    if (!m_library)
        return;
    m_alloc = reinterpret_cast<AllocHandle>(m_library->resolve("SQLAllocHandle"));
    m_setEnv = reinterpret_cast<SetEnvAttr>(m_library->resolve("SQLSetEnvAttr"));
    m_free = reinterpret_cast<FreeHandle>(m_library->resolve("SQLFreeHandle"));
    m_dataSources = reinterpret_cast<DataSources>(m_library->resolve("SQLDataSources"));
    m_diag = reinterpret_cast<GetDiagRec>(m_library->resolve("SQLGetDiagRec"));
    if (!m_alloc || !m_setEnv || !m_free || !m_dataSources || !m_diag) {
        // fetch() tests only m_alloc, so clearing it marks the whole set of functions as unusable.
        m_alloc = nullptr;
        return;
    }
    // The set-up must succeed plainly: a driver manager that has something
    // to say about its environment (SQL_SUCCESS_WITH_INFO) is not trusted
    // to list sources.  unixODBC answers both calls with SQL_SUCCESS.
    m_returnCode = m_alloc(SQL_HANDLE_ENV, nullptr, &m_environment);
    if (m_returnCode != SQL_SUCCESS) {
        m_errorText = QStringLiteral("SQLAllocHandle failed");
        // With info the handle was made all the same: freed with the collection.
        if (m_returnCode != SQL_SUCCESS_WITH_INFO)
            m_environment = nullptr;
        return;
    }
    // The version must be declared before sources can be listed. The attribute is an integer, so
    // the 3 itself travels in the pointer argument, not an address.
    m_returnCode = m_setEnv(m_environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<Handle>(SQL_OV_ODBC3), 0);
    if (m_returnCode != SQL_SUCCESS)
        m_errorText = QStringLiteral("SQLSetEnvAttr failed to set ODBC version");
}

// The handle goes first, since m_free points into the library that is unloaded after it.
CDSNCollection::~CDSNCollection()
{
    if (m_free && m_environment)
        m_returnCode = m_free(SQL_HANDLE_ENV, m_environment);
    if (m_library)
        m_library->unload();
}

QString CDSNCollection::libraryFile() const
{
    return m_library ? m_library->fileName() : QString();
}

// The kind picks the scope that following next() calls stay in: 1 system sources, 2 user sources,
// 3 both.
QString CDSNCollection::first(int kind)
{
    switch (kind) {
    case 1:
        return fetch(SQL_FETCH_FIRST_SYSTEM);
    case 2:
        return fetch(SQL_FETCH_FIRST_USER);
    case 3:
        return fetch(SQL_FETCH_FIRST);
    default:
        m_errorText = QStringLiteral("Unknown DSN type");
        m_returnCode = SQL_ERROR;
        return QString();
    }
}

QString CDSNCollection::next()
{
    return fetch(SQL_FETCH_NEXT);
}

// An empty result may mean the end or an error; m_returnCode tells them apart. A success leaves an
// earlier m_errorText in place.
QString CDSNCollection::fetch(unsigned short direction)
{
    if (!m_alloc) {
        m_errorText = QStringLiteral("Error with ODBC library");
        m_returnCode = SQL_ERROR;
        return QString();
    }
    unsigned char name[256];
    unsigned char description[256];
    // Zeroed and offered as only 127 of 256 bytes, the buffers stay terminated whatever the call
    // writes within that limit.
    std::memset(name, 0, sizeof name);
    std::memset(description, 0, sizeof description);
    short nameLength = 0, descriptionLength = 0;
    m_returnCode =
        m_dataSources(m_environment, direction, name, 127, &nameLength, description, 127, &descriptionLength);
    switch (m_returnCode) {
    case SQL_SUCCESS:
    case SQL_SUCCESS_WITH_INFO:
        // A name too long for the buffer arrives here cut short, with SQL_SUCCESS_WITH_INFO.
        return QString::fromLatin1(reinterpret_cast<const char *>(name));
    case SQL_NO_DATA:
        m_errorText = QStringLiteral("No more DSNs to enumerate");
        break;
    case SQL_INVALID_HANDLE:
        m_errorText = QStringLiteral("Invalid Handle");
        break;
    case SQL_ERROR: {
        unsigned char state[8];
        unsigned char message[256];
        std::memset(state, 0, sizeof state);
        std::memset(message, 0, sizeof message);
        int native = 0;
        short length = 0;
        // Record 1 is the first diagnostic of the failed call; an SQLSTATE has five characters,
        // hence the 5 below.
        m_diag(SQL_HANDLE_ENV, m_environment, 1, state, &native, message, 128, &length);
        m_errorText = QStringLiteral("SQL_ERROR: %1:%2")
                          .arg(QString::fromLatin1(reinterpret_cast<const char *>(state), 5),
                               QString::fromLatin1(reinterpret_cast<const char *>(message)));
        break;
    }
    default:
        m_errorText = QStringLiteral("Unknown ERROR");
        break;
    }
    return QString();
}

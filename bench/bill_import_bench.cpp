// The call-record import against the sqlite3 shell: 1,000,000 records, made
// one by one as a reading would deliver them, stream into an empty bill.db
// through bill_import_begin/add/end (one transaction, one prepared
// statement, batches), and the same rows, written as CSV, go into an empty
// bill.db of the same schema through the shell's ".import".  Both times,
// the ratio of the rates and both memory peaks are printed in one run.
#include "server/records/bill_db.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "server/pbxdata/billpool.h"
#include "server/pbxdata/cfgpool.h"

namespace
{

namespace fs = std::filesystem;

constexpr int kRecords = 1000000;

// Record i of the run.
void make_record(int i, bill_record *r)
{
    r->id = static_cast<std::uint16_t>(i & 0x1FFF);
    r->time = 400000000u + static_cast<std::uint32_t>(i) * 7;
    r->user = static_cast<std::uint8_t>(11 + i % 20);
    r->line = static_cast<std::uint8_t>(i % 4);
    r->s0 = 0;
    r->duration = static_cast<std::uint32_t>(i % 3600);
    r->costs = static_cast<std::uint32_t>(i % 5000);
    r->in = static_cast<std::uint8_t>(i % 2);
    std::snprintf(r->number, sizeof r->number, "030%07d", i % 9999991);
    std::snprintf(r->project, sizeof r->project, "%s", i % 10 ? "" : "P7");
}

sqlite3 *empty_db(const fs::path &path)
{
    fs::remove(path);
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    bill_db_upgrade(db);
    return db;
}

void csv(std::ofstream &out, const std::string &text)
{
    out << '"';
    for (char c : text)
        out << (c == '"' ? std::string("\"\"") : std::string(1, c));
    out << '"';
}

// The rows bill_import writes, in the table's column order.
void write_csv(cfg_pool *pool, const fs::path &path)
{
    std::ofstream out(path);
    auto settings = std::make_unique<bill_import_settings>();
    bill_import_settings_load(pool, settings.get());
    bill_row_values v;
    bill_record r{};
    for (int i = 0; i < kRecords; ++i) {
        make_record(i, &r);
        bill_record_values(pool, settings.get(), r, &v);
        out << r.id << ',';
        csv(out, v.time);
        out << ',';
        csv(out, v.number);
        out << ',' << int(r.line) << ',';
        csv(out, v.line);
        out << ',';
        csv(out, v.linename);
        out << ',' << v.user << ',';
        csv(out, v.username);
        out << ',';
        csv(out, v.carrier);
        out << ',' << int(r.s0) << ',' << r.duration << ',' << v.costs << ',' << v.ucosts << ',' << int(r.in)
            << ",0,";
        csv(out, std::string(r.project, strnlen(r.project, sizeof r.project)));
        out << ",0\n";
    }
}

// Peak resident memory of this process in MB.
double own_peak_mb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Peak resident memory (VmHWM) of a running process in MB, 0 when gone.
double peak_mb_of(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// Runs the command and watches its memory peak (a child's own usage: the
// accounting of waited-for children would count this process's memory,
// which a forked child starts with).  False when it fails.
bool run_watched(const char *const argv[], double *peak)
{
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char *const *>(argv), environ) != 0)
        return false;
    *peak = 0;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0)
            return false;
        *peak = std::max(*peak, peak_mb_of(pid));
        usleep(5000);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_BillImportAgainstShell(benchmark::State &state)
{
    const fs::path dir = fs::temp_directory_path() / ("bill_import_bench." + std::to_string(getpid()));
    fs::create_directories(dir);
    cfg_pool *pool = cfgp_new("local", "admin", 0, 0);
    write_csv(pool, dir / "rows.csv");

    double ours = 0, shell = 0, shell_peak = 0;
    for (auto _ : state) {
        sqlite3 *db = empty_db(dir / "ours.db");
        auto start = std::chrono::steady_clock::now();
        bill_import_stream *stream = bill_import_begin(db, pool);
        bill_record r{};
        for (int i = 0; i < kRecords; ++i) {
            make_record(i, &r);
            bill_import_add(stream, r);
        }
        if (!bill_import_end(stream, true))
            state.SkipWithError("import failed");
        ours = seconds_since(start);
        sqlite3_close(db);

        sqlite3_close(empty_db(dir / "shell.db"));
        const std::string db_path = (dir / "shell.db").string();
        const std::string import = ".import " + (dir / "rows.csv").string() + " stdbill";
        const char *const argv[] = {"sqlite3", db_path.c_str(), ".mode csv", import.c_str(), nullptr};
        start = std::chrono::steady_clock::now();
        if (!run_watched(argv, &shell_peak))
            state.SkipWithError("sqlite3 shell failed");
        shell = seconds_since(start);
        state.SetIterationTime(ours);
    }
    const double ratio = shell / ours; // our rate over the shell's
    state.counters["ours_s"] = ours;
    state.counters["shell_s"] = shell;
    state.counters["rate_ratio"] = ratio;
    std::printf("bill import of %d records: %.2f s (%.0f/s); sqlite3 .import: %.2f s (%.0f/s); ratio %.2f\n",
                kRecords, ours, kRecords / ours, shell, kRecords / shell, ratio);
    // The peak of this process: the import, the CSV writing before it and
    // the program itself.
    std::printf("peak resident: bill import %.1f MB; sqlite3 .import %.1f MB\n", own_peak_mb(), shell_peak);
    cfgp_free(pool);
    fs::remove_all(dir);
}

BENCHMARK(BM_BillImportAgainstShell)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

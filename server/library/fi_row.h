// One row of a volume's fi table as the indexer collects it, and writing it
// to the volume table and the combined table with bound values.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;

struct FiRow {
    int64_t i = 0;  // 0: the table gives a new number
    uint32_t v = 0;
    std::string f, e;
    uint64_t s = 0;
    int64_t m = 0, b = 0;
    char c = 'u';
    std::optional<std::string> a;
    std::array<std::optional<std::string>, 25> p;  // p1..p9, pa..pp; unset stays NULL
    uint32_t j = 0;
};

// Inserts into the volume's fi; the row's number, or 0 when the insert
// failed (a clash with the path of another row included).
int64_t insertFiRow(sqlite3* db, const FiRow& r);
// Inserts the same row with number `row` into the combined file table
// (under combinedVolMutex); false on failure.
bool insertCombinedFiRow(const FiRow& r, int64_t row);

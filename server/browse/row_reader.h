// Reading one fi row by its number, as jfi and the item door do for every
// request: the statement is kept prepared per request thread and volume, so
// a look-up costs a bind and a step instead of parsing the SQL again.
#pragma once
#include <cstdint>

#include "mount.h"
#include "sql.h"

// REQUIRES: the caller holds a reference to `mt` while the reader lives; one
// thread, and one reader of a volume and detail at a time on it. The row stays readable until the reader goes, which ends the read
// (the statement is reset, never left holding the database's lock).
class RowReader {
public:
    RowReader(VXMount* mt, uint32_t detail);
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;
    ~RowReader();

    // True when row `row` exists; row() then stands on it.
    bool find(int64_t row);
    const VXSQL& row() const { return *q_; }

private:
    VXSQL* q_ = nullptr;
};

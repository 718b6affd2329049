// Selections: the result tables t<handle> in vxTMPDB that jph and jsi make
// from the combined file table, and what the commands that read them share.
//
// Statements on vxTMPDB run from many request threads on one connection;
// statements that read the combined table hold combinedVolMutex.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "command.h"
#include "http.h"
#include "item_record.h"
#include "mount.h"
#include "sql.h"

// Item records and album-art look-ups of rows from any volume: each volume
// is found once, and its album-art statement prepared once, per writer.
// One thread; volume references are held until the writer goes.
class SelectionWriter {
public:
    void putRecord(VXPKT* mp, const VXSQL& row, uint32_t detail);
    // 1 when album row `art` of volume `vol` has a picture.
    int artAvailable(uint32_t vol, int64_t art);

private:
    struct Volume {
        VXMountRef mt;
        std::unique_ptr<ItemRecordWriter> writer;
    };
    Volume& volume(uint32_t vol);
    std::map<uint32_t, Volume> volumes_;
};

// "t<handle>": the name of a selection's table.
std::string selectionTable(uint32_t handle);

// The order words: jtg and jag sort "desc" when "o" is absent or "d", else
// "asc"; jaa " asc" when "o" is absent or "a", else " desc".
const char* descendingUnless(const HTTPREQ* req);
const char* ascendingUnless(const HTTPREQ* req);

// The client filter "s" of jmr and jtg: false when it is given but refused
// by validSearchSpec. *where is " where <filter>" (date macros expanded when
// `macros`), or "" when there is no filter.
bool clientFilter(const HTTPREQ* req, bool macros, std::string* where);

// The seconds since 1970 that replies end with.
int64_t nowSeconds64();

int jph(HTTPREQ* req);
int jsi(HTTPREQ* req);
int jmr(HTTPREQ* req);
int jtg(HTTPREQ* req);
int jag(HTTPREQ* req);
int jaa(HTTPREQ* req);
int jaap(HTTPREQ* req);

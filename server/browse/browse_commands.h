// The browsing commands of this folder (jls, jlv, jlt, jfi, jdi, jrfi, jor;
// the selections and views jph, jsi, jmr, jtg, jag, jaa, jaap)
// and the two replies the item door asks for.
//
// Every handler takes a volume reference (findVXMount) around each use of a
// volume's database and writes its reply into req->mp while it steps its
// statements, ending with a newline.
#pragma once
#include <functional>

#include "command.h"

const std::vector<CommandImpl>& browseCommands();

// The record reply of one ".f"/".d" id: {"s":0,"f":[<record>],"t":<now>}, or
// the error -36 (malformed id), -6 (volume not mounted), -8 (no row). The
// detail level is the request's "d". Written without the final newline.
void dojfi(HTTPREQ* req, const char* id);
// The item record of a ".f"/".d" id at `detail`; false, with nothing
// written, when the id is malformed, its volume is not mounted or it names no
// row. Playlists write their file and folder entries with it.
bool putItemRecordOfId(VXPKT* mp, const char* id, uint32_t detail);
// The listing of a folder id at `depth` (1: its own entries), as jls writes
// it but without the path check; -8 when the id does not resolve. Written
// without the final newline.
void dojls(HTTPREQ* req, const char* folderId, uint32_t depth);

// How jlv waits before stepping again on a busy volume database: one second
// unless a test puts a function here (one that frees the database, say).
void setListingBusyWait(std::function<void()> wait);

// The playlist commands: jpc, jpm, jpx, jpa, jpag, jpd, jpe, jpr, jpq, jpg,
// and the listing of one playlist that share pages also write (dopls).
//
// Every statement on vxDB runs under vxDBMutex; a command that changes a
// list reads and writes it back inside one hold, so two requests on one list
// never lose each other's entries. Replies end with a newline.
#pragma once
#include <cstdint>

#include "command.h"

const std::vector<CommandImpl>& playlistCommands();

// {"s":0,"l":[<entry>,...]}: the entries of page "p" (from 1; 0 means 1) of
// size "pp" (0: all) at detail "d"; entries that show nothing leave no gap.
// -26 for an id of 0 or less; a playlist without a list, or none at all,
// lists nothing. Written without the final newline. Takes vxDBMutex only to
// read the list.
void dopls(HTTPREQ* req, int64_t id);

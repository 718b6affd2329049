// What shares keep and tell: the si rows of the home server, the share
// counts of shared items, the registration server's messages, expiry.
//
// A share is a pls row whose t (recipients) is not empty; a row with an
// empty or null t is a playlist and none of this touches it. Every use of
// vxDB holds vxDBMutex, never while a message is on its way.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "http.h"

// ".s<hex>": the one way a share id is written (sent, stored in si, deleted).
std::string shareIdText(int64_t id);

// A share's lifetime (the shareTTL key), 0: shares do not expire.
uint32_t shareTTL();

// Adds `by` to the count r of every ".p" playlist and every ".f"/".d" row of
// a mounted volume among the list's entries (and the combined table's copy),
// never below 0. Other entries are skipped.
void updateShareCnt(std::string_view list, int by);

// "&<digit><%W value>" for every request parameter "p0" ... "p9".
std::string packExtraParams(const HTTPREQ* req);

// Tells the registration server about each recipient (one message 16 each,
// with the recipient's si row as the request number), all within one
// deadline. 1 when every recipient's message was acknowledged, -1 when one
// went out without its acknowledgement, 0 when one could not be sent (or
// there is no connection). Stops at the first that fails; si rows stay.
int vxRegisterShare(HTTPREQ* req, std::string_view recipients, const std::string& shareId, const std::string& token,
                    const std::string& name, const std::string& message, const std::string& extras);
// Withdraws the share for each recipient (message 17), deleting their si
// rows; with no recipients, for all of them (one message, recipient "").
void vxUnRegisterShare(HTTPREQ* req, std::string_view recipients, const std::string& shareId);

// The home server's periodic expiry: every share with an si row whose lifetime ended
// before `now` goes (its pls row, its si rows, the counts it raised).
void expireShares(uint32_t now);

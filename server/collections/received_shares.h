// The registration server's side of shares: the shares each user received
// (table si of vxDB, one row per recipient, sharing device and share id),
// recorded from the home servers' messages 16 and 17, listed, deleted and
// marked read by their recipients (jms, jds, jsf), and expired.
//
// Role values: on a registration server whose mainServer is 3 nothing is
// stored (messages are still acknowledged). Every text of a message comes
// from some home server and every parameter from a client: all of it is
// bound, never formatted into a statement.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "command.h"
#include "http.h"

struct SIRow {
    std::string s, n, a, d, m, r, o, p;  // share id, name, token, device, message, sharer, nickname, extras
    int64_t v = 0, c = 0, u = 0, f = 0;  // lifetime, created, updated, state
};

// The received-share record: {"i","v","c","u","f","n","t","d","m","r","fn","ln",
// "p<digit>"...}. "fn"/"ln" are the nickname's parts around its first ";"
// (63 bytes each at most); every "&"-separated part of the extras that
// begins with a digit becomes "p<digit>" with the rest (255 bytes at most)
// percent-decoded.
std::string putSIItem(const SIRow& row);

// Messages 16 and 17 from the device named by the connection; short
// messages and messages naming another device are dropped (no answer).
void handleMOSKShare(VXPKT* mp, VXCon* con);
void handleMOSKUnShare(VXPKT* mp, VXCon* con);
// The share hook of myFilesVXMsgHandler: 16 and 17 on a registration server;
// a home server logs and drops them.
int receivedShareMessage(int op, VXPKT* mp, VXCon* con);

// Deletes the received shares whose lifetime ended before `now`.
void expireReceivedShares(uint32_t now);

// Seams for the parts that act on a new share (filled at start-up).
struct ReceivedShareHooks {
    // Tells the recipient's devices (sharer, first and last name, share name, message).
    void (*notify)(const std::string& recipient, const std::string& sharer, const std::string& first,
                   const std::string& last, const std::string& name, const std::string& message) = nullptr;
    // Wakes the share-mail job once (a row with q=0 is waiting).
    void (*wakeMail)() = nullptr;
};
void setReceivedShareHooks(const ReceivedShareHooks& hooks);

// Nickname "first;last" split at the first ";", each part cut at 63 bytes.
void splitNick(const std::string& nick, std::string* first, std::string* last);

// jms, jds, jsf: answered on a registration server only.
const std::vector<CommandImpl>& receivedShareCommands();

// The service messages of shares, as a home server sends them and the
// registration server reads them:
//   16 register: request number (UInt32: the home server's si row), recipient,
//      device id, share id, token, share name, message, sharer's user name,
//      sharer's nickname ("first;last"), extra properties
//   17 withdraw: recipient ("" for every recipient), device id, share id
// and the acknowledgement of 16 (newVXAck, vxpdu.h). Strings are IStr; a
// reader keeps at most the limits below of each field.
#pragma once
#include <cstdint>
#include <string>

#include "vxpdu.h"

inline constexpr uint32_t kOpShare = 16;
inline constexpr uint32_t kOpUnshare = 17;

// Longest field a reader keeps (and the home server sends).
inline constexpr size_t kMaxUserField = 127;    // recipient, sharer, nickname
inline constexpr size_t kMaxIdField = 67;       // device id, share id, token
inline constexpr size_t kMaxNameField = 255;    // share name
inline constexpr size_t kMaxTextField = 2047;   // message, extra properties

struct ShareMsg {
    uint32_t reqNo = 0;
    std::string recipient, device, shareId, token, name, message, sharer, nick, extras;
};
struct UnshareMsg {
    std::string recipient, device, shareId;
};

VXPKTPtr putShareMsg(const ShareMsg& m);
VXPKTPtr putUnshareMsg(const UnshareMsg& m);
// The fields after the op; false when the message is cut short.
bool getShareMsg(VXPKT* mp, ShareMsg* m);
bool getUnshareMsg(VXPKT* mp, UnshareMsg* m);

// Service messages (PDUs) between a home server and the registration server:
// an op number followed by fields, each written in one of three forms:
//   VI     an unsigned number in LEB128 (7 bits a byte, low first, the high
//          bit set on every byte but the last); at most 10 bytes
//   UInt32 four bytes, most significant first
//   IStr   a VI length, then that many bytes
// Messages travel in frames: a VI length, then the message.
//
// Readers take bytes from mp->rd on. Every length is checked against what
// remains before it is trusted; a reader that fails leaves mp->rd where it
// was, so a message cut short, an overlong number or a string longer than
// its message is refused, never read past.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vxpkt.h"

// A message for op, its op number written as a VI.
VXPKTPtr newVXPdu(uint32_t op);
void mpPutVI(VXPKT* mp, uint64_t v);
void mpPutUInt32(VXPKT* mp, uint32_t v);
void mpPutIStr(VXPKT* mp, std::string_view s);

bool mpGetVI(VXPKT* mp, uint64_t* v);
bool mpGetUInt32(VXPKT* mp, uint32_t* v);
// Keeps at most `max` bytes of the string in *s and steps over the rest of
// it (the receiver's limit for that field).
bool mpGetIStr(VXPKT* mp, std::string* s, size_t max);
// Bytes not read yet.
inline size_t mpLeft(const VXPKT* mp) { return mp->rd < mp->data.size() ? mp->data.size() - mp->rd : 0; }

// Appends `pdu` to `out` as one frame.
void mpPutFrame(VXPKT* out, const VXPKT& pdu);
// The next frame of `in` into *pdu (read position 0); false at the end or
// when the frame is cut short or longer than maxBytes.
bool mpGetFrame(VXPKT* in, VXPKT* pdu, size_t maxBytes);

// Message 14, sign-out: 0 (VI), then the session's key (IStr: the SHA-256
// of its id, 64 hex) that ended on the home server; the registration server
// ends that session too.
inline constexpr uint32_t kVXOpSignOut = 14;

// The acknowledgement of a request: op 7, then 2, the request number
// (UInt32) and the result (VI).
VXPKTPtr newVXAck(uint32_t reqNo, uint32_t rc);
// Reads a whole message as an acknowledgement (op included); false when it
// is none.
bool mpGetVXAck(VXPKT* mp, uint32_t* reqNo, uint32_t* rc);

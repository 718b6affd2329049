/*
 * Writes and reads the fields of service messages, and the frames that carry them, on a VXPKT's
 * data string. Writers append at the end. Readers start at rd and move it only when they succeed,
 * and readVI does the bounds checks for every VI-based field. newVXPdu starts a message with its
 * op, and newVXAck and mpGetVXAck build and parse the acknowledgement from the field helpers.
 */
#include "vxpdu.h"

#include <algorithm>

VXPKTPtr newVXPdu(uint32_t op) {
    VXPKTPtr mp = newVXPKT(64);
    mpPutVI(mp.get(), op);
    return mp;
}

void mpPutVI(VXPKT* mp, uint64_t v) {
    // Example: 300 goes out as 0xAC (its low seven bits, 0x2C, plus the continuation bit), then
    // 0x02.
    while (v >= 0x80) {
        mp->data += static_cast<char>((v & 0x7f) | 0x80);
        v >>= 7;
    }
    mp->data += static_cast<char>(v);
}

void mpPutUInt32(VXPKT* mp, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) mp->data += static_cast<char>((v >> shift) & 0xff);
}

void mpPutIStr(VXPKT* mp, std::string_view s) {
    mpPutVI(mp, s.size());
    mp->data.append(s);
}

// Reads a VI starting at *at; false (at untouched) when it is cut short or
// does not fit 64 bits.
static bool readVI(const std::string& d, size_t* at, uint64_t* v) {
    uint64_t out = 0;
    size_t i = *at;
    for (int shift = 0; shift < 64; shift += 7) {
        if (i >= d.size()) return false;
        uint64_t b = static_cast<unsigned char>(d[i++]);
        // The tenth byte holds the top bit alone.
        if (shift == 63 && b > 1) return false;
        out |= (b & 0x7f) << shift;
        if (!(b & 0x80)) {
            *v = out;
            *at = i;
            return true;
        }
    }
    return false;
}

bool mpGetVI(VXPKT* mp, uint64_t* v) { return readVI(mp->data, &mp->rd, v); }

bool mpGetUInt32(VXPKT* mp, uint32_t* v) {
    if (mpLeft(mp) < 4) return false;
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) out = (out << 8) | static_cast<unsigned char>(mp->data[mp->rd + k]);
    mp->rd += 4;
    *v = out;
    return true;
}

bool mpGetIStr(VXPKT* mp, std::string* s, size_t max) {
    size_t at = mp->rd;
    uint64_t len;
    // readVI works on a copy of rd, so a refused length leaves rd alone. After a success, at is
    // never past the end, so the subtraction cannot wrap.
    if (!readVI(mp->data, &at, &len) || len > mp->data.size() - at) return false;
    // With len 10 and max 4, four bytes are kept and rd still moves past all ten.
    s->assign(mp->data, at, std::min<uint64_t>(len, max));
    mp->rd = at + len;
    return true;
}

void mpPutFrame(VXPKT* out, const VXPKT& pdu) {
    mpPutVI(out, pdu.data.size());
    out->data.append(pdu.data);
}

bool mpGetFrame(VXPKT* in, VXPKT* pdu, size_t maxBytes) {
    size_t at = in->rd;
    uint64_t len;
    if (!readVI(in->data, &at, &len) || len > in->data.size() - at || len > maxBytes) return false;
    pdu->data.assign(in->data, at, len);
    pdu->rd = 0;
    in->rd = at + len;
    return true;
}

static constexpr uint32_t kAckOp = 7;

VXPKTPtr newVXAck(uint32_t reqNo, uint32_t rc) {
    VXPKTPtr ack = newVXPdu(kAckOp);
    mpPutVI(ack.get(), 2);
    mpPutUInt32(ack.get(), reqNo);
    mpPutVI(ack.get(), rc);
    return ack;
}

bool mpGetVXAck(VXPKT* mp, uint32_t* reqNo, uint32_t* rc) {
    size_t at = mp->rd;
    uint64_t op, kind, result;
    if (mpGetVI(mp, &op) && op == kAckOp && mpGetVI(mp, &kind) && kind == 2 && mpGetUInt32(mp, reqNo) &&
        mpGetVI(mp, &result) && result <= UINT32_MAX) {
        *rc = static_cast<uint32_t>(result);
        return true;
    }
    // mpGetVI and mpGetUInt32 each move rd when they succeed, so a partial match is undone here.
    mp->rd = at;
    return false;
}

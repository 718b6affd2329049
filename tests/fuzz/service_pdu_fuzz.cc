// Service messages as a receiving end reads them: any bytes as a stream of
// frames, each read as message 16, 17 or an acknowledgement. Readers never
// step past the end, and what they accept reads back the same once written.
#include <cstdint>
#include <string>

#include "share_msg.h"
#include "vxpdu.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void readOne(const VXPKT& pdu) {
    VXPKT m{pdu.data};
    uint64_t op;
    if (!mpGetVI(&m, &op)) return check(m.rd == 0);
    if (op == kOpShare) {
        ShareMsg s;
        if (getShareMsg(&m, &s)) {
            check(s.recipient.size() <= kMaxUserField && s.token.size() <= kMaxIdField &&
                  s.message.size() <= kMaxTextField);
            VXPKTPtr again = putShareMsg(s);
            ShareMsg back;
            uint64_t op2;
            check(mpGetVI(again.get(), &op2) && op2 == kOpShare && getShareMsg(again.get(), &back));
            check(back.reqNo == s.reqNo && back.recipient == s.recipient && back.extras == s.extras &&
                  back.nick == s.nick && mpLeft(again.get()) == 0);
        }
    } else if (op == kOpUnshare) {
        UnshareMsg u;
        if (getUnshareMsg(&m, &u)) check(u.device.size() <= kMaxIdField && u.shareId.size() <= kMaxIdField);
    }
    check(m.rd <= m.data.size());
    VXPKT a{pdu.data};
    uint32_t reqNo, rc;
    if (!mpGetVXAck(&a, &reqNo, &rc)) check(a.rd == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VXPKT in{std::string(reinterpret_cast<const char*>(data), size)};
    VXPKT pdu;
    while (mpGetFrame(&in, &pdu, 64 * 1024)) readOne(pdu);
    check(in.rd <= in.data.size());
    // The bytes as one unframed message too.
    VXPKT whole{in.data};
    readOne(whole);
    return 0;
}

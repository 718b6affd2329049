/*
 * Writes and reads the share service messages: the put functions write the fields after the op in
 * a fixed order, and the get functions read them back in that same order, so both sides must
 * change together.
 */
#include "share_msg.h"

VXPKTPtr putShareMsg(const ShareMsg& m) {
    VXPKTPtr mp = newVXPdu(kOpShare);
    mpPutUInt32(mp.get(), m.reqNo);
    for (const std::string* s : {&m.recipient, &m.device, &m.shareId, &m.token, &m.name, &m.message, &m.sharer,
                                 &m.nick, &m.extras})
        mpPutIStr(mp.get(), *s);
    return mp;
}

VXPKTPtr putUnshareMsg(const UnshareMsg& m) {
    VXPKTPtr mp = newVXPdu(kOpUnshare);
    mpPutIStr(mp.get(), m.recipient);
    mpPutIStr(mp.get(), m.device);
    mpPutIStr(mp.get(), m.shareId);
    return mp;
}

// Reading stops at the first field that fails, and each string is held to its kMax limit; on
// false, the fields already read stay set in m.
bool getShareMsg(VXPKT* mp, ShareMsg* m) {
    return mpGetUInt32(mp, &m->reqNo) && mpGetIStr(mp, &m->recipient, kMaxUserField) &&
           mpGetIStr(mp, &m->device, kMaxIdField) && mpGetIStr(mp, &m->shareId, kMaxIdField) &&
           mpGetIStr(mp, &m->token, kMaxIdField) && mpGetIStr(mp, &m->name, kMaxNameField) &&
           mpGetIStr(mp, &m->message, kMaxTextField) && mpGetIStr(mp, &m->sharer, kMaxUserField) &&
           mpGetIStr(mp, &m->nick, kMaxUserField) && mpGetIStr(mp, &m->extras, kMaxTextField);
}

bool getUnshareMsg(VXPKT* mp, UnshareMsg* m) {
    return mpGetIStr(mp, &m->recipient, kMaxUserField) && mpGetIStr(mp, &m->device, kMaxIdField) &&
           mpGetIStr(mp, &m->shareId, kMaxIdField);
}

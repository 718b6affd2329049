/*
 * Mails an invitation for the signed-in user. jsivt takes the invitee, share name and message from
 * the request and the invitor's names from the user record. mailInvite writes them to invite.dat
 * and runs doinvite.sh while holding vxInviteMutex.
 */
#include "invite.h"

#include <mutex>

#include "datfile.h"
#include "errors.h"
#include "log.h"
#include "outside_script.h"
#include "sessions.h"

namespace {

std::mutex vxInviteMutex;

int jsivt(HTTPREQ* req) {
    if (!req->session) return replyError(req, kErrInvalidSession);
    const char* invitee = plGetVal(req->params, "i");
    if (!invitee || !*invitee) return replyError(req, kErrIncompleteRequest);
    const char* n = plGetVal(req->params, "n");
    const char* m = plGetVal(req->params, "m");
    const std::string& invitor = req->session->user;
    std::string first, last;
    // The nick holds first and last name split at its first ';'. With no ';' it is all first name,
    // and an unknown user leaves both names empty.
    if (auto u = vxLookupUser(invitor.c_str(), 0, 0)) {
        size_t semi = u->nick.find(';');
        first = utf8Cut(u->nick.substr(0, semi), 63);
        if (semi != std::string::npos) last = utf8Cut(u->nick.substr(semi + 1), 63);
    }
    // The script's result is not passed on: the reply is success either way.
    mailInvite(invitee, n ? n : "", m ? m : "", invitor, first, last);
    return replyError(req, 0);
}

}  // namespace

std::string inviteDat(const std::string& invitee, const std::string& shareName, const std::string& message,
                      const std::string& invitor, const std::string& first, const std::string& last) {
    // The invitee is cut at 320 bytes, the invitor at 127 and each name at 63. The share name and
    // message take datLine's limits.
    return datLine("invitee", utf8Cut(invitee, 320)) + datLine("shareName", shareName, 767) +
           datLine("shareMsg", message, 6143) + datLine("invitor", utf8Cut(invitor, 127)) +
           datLine("fname", utf8Cut(first, 63)) + datLine("lname", utf8Cut(last, 63));
}

int mailInvite(const std::string& invitee, const std::string& shareName, const std::string& message,
               const std::string& invitor, const std::string& first, const std::string& last) {
    // The lock covers writing, running and logging, so no second invitation can overwrite
    // invite.dat during a run.
    std::lock_guard<std::mutex> l(vxInviteMutex);
    int rc = runOutsideScript("mail", "invite.dat", inviteDat(invitee, shareName, message, invitor, first, last),
                              "doinvite.sh");
    plog(2, "invite,to=%s,by=%s(%s,%s),n=%s,m=%s", datValue(invitee).c_str(), datValue(invitor).c_str(),
         datValue(first).c_str(), datValue(last).c_str(), datValue(shareName, 767).c_str(),
         datValue(message, 6143).c_str());
    return rc;
}

const std::vector<CommandImpl>& inviteCommands() {
    static const std::vector<CommandImpl> table = {{"jsivt", jsivt}};
    return table;
}

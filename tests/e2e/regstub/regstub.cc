// A stand-in for the registration server's receiving end: the framework's
// TLS listener and vxmsg, with a hook that writes each message as one JSON
// line to messages.jsonl in its working folder and acknowledges message 16
// as the test asks with "stubmode?m=":
//   ack    every one (the start)
//   noack  none
//   drop1  the first only
//   close  none, and the connection is cut before an answer goes out
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "cfg.h"
#include "http.h"
#include "http_con.h"
#include "log.h"
#include "share_msg.h"

namespace {

enum Mode { kAck, kNoAck, kDrop1, kClose };
std::atomic<int> mode{kAck};
std::atomic<int> shares{0};
std::mutex fileMutex;

void field(std::string& line, const char* name, const std::string& value) {
    line += ",\"";
    line += name;
    line += "\":";
    vx::appendJsonString(line, value);
}

void record(const std::string& line) {
    std::lock_guard l(fileMutex);
    if (FILE* f = std::fopen("messages.jsonl", "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

int onMessage(int op, VXPKT* mp, VXCon* con) {
    std::string line = vx::format("{\"op\":%d", op);
    field(line, "from", vxConUser(con));
    if (op == static_cast<int>(kOpShare)) {
        ShareMsg m;
        if (!getShareMsg(mp, &m)) {
            record(line + ",\"bad\":1}");
            return 1;
        }
        line += vx::format(",\"q\":%u", m.reqNo);
        field(line, "t", m.recipient);
        field(line, "d", m.device);
        field(line, "s", m.shareId);
        field(line, "a", m.token);
        field(line, "n", m.name);
        field(line, "m", m.message);
        field(line, "r", m.sharer);
        field(line, "o", m.nick);
        field(line, "p", m.extras);
        record(line + "}");
        int n = ++shares;
        int md = mode.load();
        if (md == kClose) {
            con->wake();
        } else if (md == kAck || (md == kDrop1 && n == 1)) {
            mpVXPduSend(con, *newVXAck(m.reqNo, 1));
        }
        return 1;
    }
    if (op == static_cast<int>(kOpUnshare)) {
        UnshareMsg m;
        if (!getUnshareMsg(mp, &m)) {
            record(line + ",\"bad\":1}");
            return 1;
        }
        field(line, "t", m.recipient);
        field(line, "d", m.device);
        field(line, "s", m.shareId);
        record(line + "}");
        return 1;
    }
    record(line + "}");
    return 0;
}

int stubmode(HTTPREQ* req) {
    const char* m = plGetVal(req->params, "m");
    static const char* const names[] = {"ack", "noack", "drop1", "close"};
    for (int k = 0; k < 4; ++k)
        if (m && std::strcmp(m, names[k]) == 0) {
            mode = k;
            shares = 0;
            mpPutStr(req->mp, "{\"s\":0}\n");
            return 0;
        }
    mpPutStr(req->mp, "{\"s\":-20}\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (vxMainInit(argc, argv, "regstub.log") != 0) return 1;
    vxReadCnfFile();
    vxRegAppVXMsgHandler(onMessage);
    vxRegHttpIP("stubmode", stubmode, VXACC_LOCAL);
    return vxServiceFramework() == 0 ? 0 : 1;
}

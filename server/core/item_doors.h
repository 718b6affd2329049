// The item door, the page finder and the service-message hook.
#pragma once
#include "http.h"

// Pages naming an item: -1 not ours, 0 reply sent, 1 send pageWithPath.
int myFileHandler(HTTPREQ* req, const char* page);
// The page to serve for pages beginning with '.', or null.
const char* myHttpFindPageHandler(HTTPREQ* req);
// Share messages from the cloud service (16 register, 17 withdraw): 1 handled.
int myFilesVXMsgHandler(int op, VXPKT* mp, VXCon* con);

// Seams filled by later parts.
struct ItemDoorHooks {
    // The probe object of an MP4 file (without a leading comma); false when
    // the probe fails.
    bool (*probeJson)(const std::string& path, VXPKT* mp) = nullptr;
    // The item record of a ".f" page at detail level 1.
    void (*itemRecord)(HTTPREQ* req, const char* id, VXPKT* mp) = nullptr;
    // The listing of a ".d" folder at depth 1.
    void (*folderListing)(HTTPREQ* req, const char* id, VXPKT* mp) = nullptr;
    // Runs the stream command `name` for this item (reply left in req->mp).
    int (*streamCommand)(HTTPREQ* req, const char* name, const char* id) = nullptr;
    // The page a share page may serve, or null when access is refused.
    const char* (*sharePage)(HTTPREQ* req) = nullptr;
    // Service messages 16 and 17.
    int (*shareMessage)(int op, VXPKT* mp, VXCon* con) = nullptr;
};
void setItemDoorHooks(const ItemDoorHooks& hooks);

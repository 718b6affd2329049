// From item identifiers to files: what the item door sends for ".f", ".a"
// and ".d" pages, and the lookups other commands share.
//
// Each resolution takes a volume reference and gives it back before it
// returns, unless it hands the record to its caller in a VXMountRef.
// Queries run on the volume database without a server lock.
#pragma once
#include <cstdint>
#include <string>

#include "http.h"
#include "mount.h"

// The file to send for a ".f", ".a" or ".d" page, or "" when the item does
// not resolve (malformed, unmounted, no row). May set the request's content
// type, download name (contentDisposition) and flag VXREQ_SYSPAGE (the file
// comes from the web folder).
std::string vxFindFilePathByFileID(HTTPREQ* req, const char* id);
// For ".f" and ".d": "<mntPt>/<f>", the record (when mt is given), the row
// and the class letter ('d' for folders, 'u' for an empty class).
std::string vxFindFilePathByFileID2(const char* id, VXMountRef* mt, int64_t* row, char* cls);
// For ".d": the folder's path (the mount point itself for the root).
std::string vxFindDirPathByID(const char* id, VXMountRef* mt);
// 1 when the item exists: ".f" a non-folder row, ".d" a folder row, ".p" a
// playlist; 0 otherwise.
int vxCheckItemId(const char* id);
// The path of a picture in the framework's web page folder.
std::string webFolderFile(const char* name);

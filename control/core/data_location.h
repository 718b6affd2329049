// The data location: the folder where the server keeps the .tdb data of all
// volumes (BrenlaDataDIR in vx.cnf). Checking a folder before it is used,
// and removing the indexing data.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ctl {

class CLogger;
class VxCnf;

// The texts the owner is asked or shown, by their number.
enum MessageId {
    kMsgRestartService = 119,  // "Brenla service for this computer will be restarted. ..."
    kMsgCannotUse = 152,       // "\"%s\" cannot be used for cache path"
    kMsgUsbDrive = 153,        // "Data in \"%s\" may got lost when USB drive is unplugged. ..."
    kMsgNoSpace = 154,         // "\"%s\" don't have %dGB spare space. ..."
    kMsgCacheUnavailable = 155,
};
// The text of a message with its values put in.
std::string MessageText(MessageId id, const std::string& folder = "", int gb = 0);

// Yes/no questions and notices to the owner (a dialog in the window, the
// --yes/--no answer on the command line, a fixed answer in tests).
class IQuestions {
public:
    virtual ~IQuestions() = default;
    virtual bool Ask(MessageId id, const std::string& text) = 0;
    virtual void Tell(const std::string& text) = 0;
};

// Makes the probe folder ".Brenla" (".Brenla0" .. ".Brenla9" when taken) in
// `folder` and removes it again; true when both worked.
bool WritingTest(const std::string& folder, CLogger* log);

struct LocationFacts {
    std::string sysRoot = "/sys";  // where USB disks are looked up (tests: a fake tree)
    int cacheGB = 20;              // the cache size the folder must hold
};

// Whether `folder` may become the data location: the writing test, a
// question when it lies on a USB disk, a question when its free space (whole
// GiB) is below the cache size.
bool ValidateDataLocation(const std::string& folder, const LocationFacts& facts, IQuestions& q, CLogger* log);

// At start, before the server runs: a data location set in vx.cnf that
// fails the writing test (a disk gone) is asked about (155); on yes the
// owner may pick another folder (recorded with the old one as
// OldBrenlaDataDIR), else, and on no, the default (no location) is used.
// Returns the location in force ("" for the default).
std::string CheckDataLocationAtStart(VxCnf& cnf, IQuestions& q, const std::function<std::string()>& pickFolder,
                                     CLogger* log);

// Removes the indexing data: "<location>/.tdb" when a location is set, else
// the ".tdb" folder of every library folder. Each removal is logged; a
// failure is also told. True when everything went.
bool RemoveIndexData(const std::string& location, const std::vector<std::string>& libraryFolders, IQuestions& q,
                     CLogger* log);

// Removes a folder and everything in it (links are removed, never followed).
bool RemoveTree(const std::string& path);

}  // namespace ctl

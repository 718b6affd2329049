// mup: a multipart form read straight from the connection, its files
// written to disk as their bytes arrive. A field "args" with "d=<folder id>"
// names the destination and must come before the files. Each file is
// written under a hidden name beside its final one and renamed into place
// once whole and flushed, so an older file of that name stays whole until
// then and a file cut short never shows.
#include <fcntl.h>

#include "confine.h"
#include "file_calls.h"
#include "files_internal.h"
#include "index_follow.h"
#include "log.h"
#include "multipart.h"
#include "names.h"
#include "plspace.h"

namespace {

constexpr size_t kMaxArgs = 64 * 1024;

class UploadSink : public MultipartSink {
public:
    explicit UploadSink(uint32_t track) : track_(track) {}
    ~UploadSink() override { dropFile(); }

    bool partStart(HttpPart& part) override {
        isArgs_ = !part.isFile && part.name == "args";
        args_.clear();
        if (!part.isFile) return true;
        if (dest_.empty()) {
            plog(1, "e,http,0x%x,noDest", track_);
            return false;
        }
        if (!resolveFolder(dest_.c_str(), &folder_)) {
            plog(1, "e,http,0x%x,badDest,%s", track_, dest_.c_str());
            return false;
        }
        name_ = part.sentFileName;
        if (!clientNameOk(name_)) {
            plog(1, "e,http,0x%x,badName,%s", track_, name_.c_str());
            return false;
        }
        tmp_ = os::tempNameBeside(target());
        fd_.reset(os::openFile(tmp_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644));
        if (!fd_ || os::lstatFile(target()).isDir) return writeFailed();
        return true;
    }

    bool partData(const char* p, size_t n) override {
        if (fd_) return os::writeAll(fd_.get(), p, n) || writeFailed();
        if (isArgs_) {
            if (args_.size() + n > kMaxArgs) {
                plog(1, "e,http,0x%x,malformed,multipart,args", track_);
                return false;
            }
            args_.append(p, n);
        }
        return true;  // other fields are not used
    }

    bool partEnd(bool whole) override {
        if (isArgs_) readArgs();
        if (!fd_) return true;
        if (!whole) {
            plog(1, "e,http,0x%x,cut,%s/%s", track_, folder_.dir.c_str(), name_.c_str());
            dropFile();
            return true;
        }
        if (os::syncData(fd_.get()) != 0 || !fd_.close() || os::renameFile(tmp_, target(), true) != 0)
            return writeFailed();
        tmp_.clear();
        reindexFile(folder_.mt.get(), folder_.childRel(name_));
        ++files_;
        return true;
    }

    int files() const { return files_; }

private:
    std::string target() const { return folder_.dir + "/" + name_; }

    bool writeFailed() {
        plog(1, "e,http,0x%x,filewrite,%s/%s", track_, folder_.dir.c_str(), name_.c_str());
        dropFile();
        return false;
    }

    void dropFile() {
        fd_.reset();
        if (!tmp_.empty()) os::unlinkFile(tmp_);
        tmp_.clear();
    }

    // "d=<folder id>&v=<volume>": names beginning "d" set the destination;
    // over-long names and values are not ours.
    void readArgs() {
        PLSpace pairs;
        plParseQuery(&pairs, args_);
        for (const auto& [key, value] : pairs.items) {
            if (key.size() > 63 || value.size() > 1023) continue;
            if (key[0] == 'd') dest_ = value;
        }
    }

    uint32_t track_;
    std::string dest_;
    bool isArgs_ = false;
    std::string args_;
    Place folder_;
    std::string name_, tmp_;
    os::Fd fd_;
    int files_ = 0;
};

}  // namespace

int mup(HTTPREQ* req) {
    if (!isMultipartForm(req) || req->boundary.empty()) return 4;
    uint32_t track = vxHttpConTrack(req);
    UploadSink sink(track);
    MultipartScanner scan(req->boundary, &sink);
    MultipartScanner::Status st = httpScanMParts(req, &scan);
    if (st == MultipartScanner::kMalformed) plog(1, "e,http,0x%x,malformed,multipart,%s", track, scan.why());
    if (st != MultipartScanner::kDone) {
        req->flags &= ~VXREQ_KEEPALIVE;
        return 4;
    }
    // Every part is whole; the line break after the closing "--" is optional.
    if (scan.closedWithoutLineBreak()) plog(1, "e,http,0x%x,malformed,multipart,eof,2", track);
    plog(2, "files,mup,0x%x,%d", track, sink.files());
    return replyText(req, "ok", httpConstContentHTML);
}

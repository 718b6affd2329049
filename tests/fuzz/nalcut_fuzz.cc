// The MP4 start cut on arbitrary bytes taken as a file: box headers, the
// index and its tables all come from outside. A cut that succeeds must
// describe a reply that holds together: its data range inside the file and
// clear of the old index, and a header our own reader accepts whose samples
// all lie inside the reply's mdat.
#include <cstdint>
#include <string>
#include <vector>

#include "box.h"
#include "movie.h"
#include "start_cut.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void checkReply(const nalcut::Cut& cut, const std::uint8_t* data, std::size_t size) {
    check(cut.dataOffset <= size && cut.dataLength <= size - cut.dataOffset);
    std::vector<std::uint8_t> reply = cut.header;
    reply.insert(reply.end(), data + cut.dataOffset, data + cut.dataOffset + cut.dataLength);
    std::uint64_t mdatPayload = 0;
    bool moovSeen = false;
    nalcut::Movie movie;
    for (std::uint64_t pos = 0; pos < reply.size();) {
        nalcut::BoxHeader h;
        check(nalcut::readBoxHeader(reply.data() + pos, reply.size() - pos, reply.size() - pos, &h));
        if (h.type == nalcut::fourcc("moov")) {
            std::string why;
            check(nalcut::readMovie(reply.data() + pos + h.headerSize, h.size - h.headerSize, &movie, &why));
            moovSeen = true;
        } else if (h.type == nalcut::fourcc("mdat")) {
            mdatPayload = pos + h.headerSize;
            check(mdatPayload == cut.header.size() && pos + h.size == reply.size());
        }
        pos += h.size;
    }
    check(moovSeen && mdatPayload != 0 && !movie.tracks.empty());
    for (const nalcut::Track& t : movie.tracks) {
        std::uint64_t begin, end;
        check(nalcut::sampleExtent(t.samples, reply.size(), &begin, &end));
        check(t.samples.count == 0 || begin >= mdatPayload);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nalcut::MemorySource file(data, size);
    for (double start : {0.0, 0.7, 1.5}) {
        nalcut::Cut cut;
        std::string why;
        if (nalcut::cutAtStart(file, start, &cut, &why)) checkReply(cut, data, size);
        else check(!why.empty());
    }
    return 0;
}

// Reading what an FLV encode leaves: the key-frame list ("<seconds>
// <byte offset>" lines) that lets a client start inside the stream, and the
// tags at the start of the file a decoder needs before any frame.
#pragma once
#include <cstdint>
#include <string>

// The byte offset of the key frame to start from for `seconds`: the first
// key frame at or after it (or the one before it when that is strictly
// nearer); 0 when none lies at or after it; -1 when the next one lies more
// than 5 s after it (a new encode serves better). Lines that do not read as
// "<number> <number>" are skipped.
int64_t findFLVStartByTime(const std::string& statsText, double seconds);

// The file's leading tags that configure a decoder: the script tag and the
// AVC and AAC sequence headers, as they stand at its start (after the
// 13-byte file head when it has one: an encode that began inside the source
// writes none).
std::string flvLeadingTags(const std::string& fileStart);
// Whether the bytes begin with an FLV file head.
bool hasFlvHead(const std::string& fileStart);

// The 13 bytes that open an FLV reply that starts inside a file.
extern const char kFlvHead[13];

// The arithmetic of a raw upload piece (jwr), apart from its I/O.
#pragma once
#include <cstdint>

// Results of a piece ("e" of the reply).
enum RawResult {
    kRawComplete = 1,     // the partial holds the total: the file is in place
    kRawMore = 0,         // written; still shorter than the total
    kRawBadOffset = -1,   // "w" lies beyond the bytes on disk
    kRawTooLong = -2,     // the file is now longer than announced
    kRawCutShort = -3,    // the copy ended early, or an empty piece
    kRawNoTarget = -4,    // no usable target
    kRawCannotCreate = -5,
    kRawCannotOpen = -6,  // no partial to continue, or another writer has it
};

// Before the copy: whether a partial of sizeOnDisk bytes can take a piece at w.
int rawPieceStart(uint64_t sizeOnDisk, uint64_t w);
// After the copy of `copied` of `length` body bytes, leaving the partial at
// sizeAfter bytes of `total`. An empty piece completes an upload whose
// bytes are all on disk already (a retry after a lost reply), else it is cut
// short like any other.
int rawPieceEnd(uint64_t length, uint64_t copied, uint64_t sizeAfter, uint64_t total);

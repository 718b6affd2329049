/*
 * Checks a raw upload piece with arithmetic alone: before the copy, an offset past the partial's
 * size; after it, the sizes reached.
 */
#include "upload_rules.h"

int rawPieceStart(uint64_t sizeOnDisk, uint64_t w) { return w > sizeOnDisk ? kRawBadOffset : 0; }

int rawPieceEnd(uint64_t length, uint64_t copied, uint64_t sizeAfter, uint64_t total) {
    if (length == 0 && sizeAfter == total) return kRawComplete;
    if (copied < length || length == 0) return kRawCutShort;
    if (sizeAfter == total) return kRawComplete;
    return sizeAfter > total ? kRawTooLong : kRawMore;
}

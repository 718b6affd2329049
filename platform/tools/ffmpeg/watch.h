// Running ffmpeg while the front watches it: the control object of
// "-smstats" (a stop request kills the encode), the progress of an MP4 output
// for "-movstats_file", and an FLV output with its key-frame list for
// "-flvstats_file" / "-flvkeyseek".
//
// Statistics files:
//   -movstats_file F  F holds "<bytes written>,<milliseconds of media written>\n",
//                     replaced whole (write and rename) about twice a second.
//   -flvstats_file F  one line "<seconds> <byte offset>\n" per key frame of the
//                     FLV file, in order: the media time of the frame (counted
//                     from the start of the source, also for a stream started
//                     at a byte position) and where its tag begins in the file.
#pragma once
#include "command_plan.h"

namespace fffront {

// Returns the exit code for the front: ffmpeg's own, 128 + signal when it
// was killed by one, 255 when the front stopped it.
int runWatched(const Plan& plan);

}  // namespace fffront

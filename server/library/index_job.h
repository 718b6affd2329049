// The indexing job: one thread that takes volumes from the two queues of
// mount.h (new volumes first, then re-index requests) and walks them.
#pragma once
#include <string>

#include "mount.h"

// Starts the job (once; later calls do nothing).
void startIndexingJob();
// Wakes the job at once (something was queued).
void wakeIndexingJob();

// Queues a walk of `path` (a folder or file of the volume) after any running
// walk. Requests for the same path wait as one. False when the volume is
// being unmounted.
bool requestReIndex(VXMountRef mt, const std::string& path);

// The job's loop (runs until the process ends).
void doAnyIndexing();

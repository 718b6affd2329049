// The queue thread "ffmpegQueue": one at a time, it takes the newest
// priority request (px), else the oldest row of the normal queue (tx), runs
// its job, updates the queue and pauses after long video jobs; it ends when
// both queues are empty or the queue is told to stop.
//
// Locks: the start check and the thread's last look at the tables (and its
// exit) happen under one lock, so a row queued just before a start is never
// left without a thread, and two threads never run. That lock comes before
// vxDBMutex: callers of these functions must not hold vxDBMutex.
#pragma once
#include <chrono>

// Starts the thread when none runs; a running one that was told to finish
// ("f") is told to go on. False when no thread could be started or the
// server is stopping.
bool startFFMPEGQueue();

// The periodic resume (MountHooks::resumeConversions), called when no walk
// runs and a volume is mounted. Returns 0 when background conversion is off
// ("video.bgtask" not 2), else 1. When no thread runs it starts one for a
// signal of the indexer (taking one), or, whatever "video.bgtask" says, for
// priority requests kept from the last run once a walk has ended.
int txCont();
// The indexer's signal that a walk ended and new work may exist.
void signalQueueWork();
// At start, once vxDB's tables exist: notes whether priority requests were
// kept from the last run.
void initFFMPEGQueue();

// Control requests. Pause: no new job starts until resume. Finish: the thread
// ends after the running job, rows stay. Kill: the running job stops; its row
// leaves the queue and the item's flags stay as they are.
void pauseFFMPEGQueue();
void resumeFFMPEGQueue();
void finishFFMPEGQueue();
void killFFMPEGJob();
// Wakes a waiting thread to look at the tables again (a row was removed).
void wakeFFMPEGQueue();

bool ffmpegQueueRunning();
// Waits until no queue thread runs; false at the time limit.
bool waitFFMPEGQueueEnd(std::chrono::seconds limit);

// The server's clean-up: no thread starts from now on; the running job is
// stopped (nothing marked, its row kept for the next run) and the thread's
// end awaited up to `limit`.
void stopFFMPEGQueue(std::chrono::seconds limit);

// For tests: the state of a fresh process (control values, statistics,
// signals, the stop). REQUIRES: no queue thread runs.
void resetFFMPEGQueueForTest();

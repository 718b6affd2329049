// Walking a volume (or one folder of it) to keep its fi table equal to the
// disk: new entries are indexed, changed ones indexed again, vanished rows
// removed with their derived files, then long work is handed to the
// background conversion queue.
//
// Runs on the indexing job's thread, one volume at a time. The caller holds
// a reference to the record.
#pragma once
#include <string>

struct VXMount;

// Full walk of a volume (its first after mounting, or at start).
void doMyIndexing(VXMount* mt);
// Walk of one folder (or one file) of a volume.
void doMyReIndexing2(VXMount* mt, const std::string& folder);
// The common core: the walk, vanished rows, background hand-over.
void doMyIndexingEx(VXMount* mt, const std::string& folder);

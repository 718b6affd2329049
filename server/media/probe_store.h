// The probe record in a video's fi row (columns p1..po), and its log form.
#pragma once
#include <array>
#include <string>

#include "ffmpeg_info.h"

struct VXSQL;

// Column position of p1 in a "select *" row of fi; po is 24 further on.
inline constexpr int kFiProbeFirstColumn = 11;

// Fills info from the current row of a statement that selects every column
// of fi. A NULL column leaves its field 0. Returns 1 when duration and height
// are both non-zero.
int getFFMPegInfoFromSQL(const VXSQL& row, FFmpegInfo& info);
// The record as the texts of its columns p1..po, in column order.
std::array<std::string, 24> ffmpegInfoColumnValues(const FFmpegInfo& info);
// "p1='..',p2='..',...,po='..'": the record as column assignments for an
// update of its row (text from the probe goes through SQL quoting).
std::string ffmpegInfoSetColumns(const FFmpegInfo& info);
// One level-3 log record of a conversion job as it starts.
void txcLog(const char* fileId, const FFmpegInfo& info, const char* inputPath, const char* outputPath,
            int targetKbps, int targetSeconds);

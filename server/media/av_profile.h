// The bit-rate profiles a client asks for, and the table of their sizes and
// rates, read from a profile string of 40 numbers: five per row
// (video kb/s, width, height, audio kb/s, channels), rows from
// AUDIO_ONLY_PROF down to LOW_PROF.
//
// The table is parsed again for every decision, so a changed
// "defaultAVProfile" takes effect at once. Pure functions; any thread.
#pragma once
#include <string>

enum ConvertProfile {
    LOW_PROF = 0,
    MED_PROF = 1,
    HIGH_PROF = 2,
    ULTRA_PROF = 3,
    LAN_PROF = 4,
    DOWNLOAD_H_PROF = 5,
    DOWNLOAD_M_PROF = 6,
    AUDIO_ONLY_PROF = 7,
};
inline constexpr int kProfileCount = 8;

struct AVParameter {
    int video_bitrate;  // kb/s
    int width, height;  // the largest picture of the profile
    int audio_bitrate;  // kb/s
    int audio_channel;
    int profile_index;  // ConvertProfile; not filled by the parser
};

// Indexed by ConvertProfile.
using AVProfileTable = AVParameter[kProfileCount];

inline constexpr const char* kBuiltinAVProfile =
    "0,0,0,50,2,800,480,320,128,2,1600,720,544,128,2,3300,1024,768,320,2,"
    "1600,1024,576,128,2,1200,720,544,50,2,550,480,320,50,2,250,400,288,45,2";

// Fills all eight rows from `text` (null: the built-in string). Numbers are
// read with base detection (10, 0x16, 0 8) up to the next ","; once the text
// runs out, every remaining field is 0.
void setDefaultAVProf(AVProfileTable& table, const char* text);

// The profile string in force: the configuration value "defaultAVProfile"
// when set, else the built-in one.
std::string configuredAVProfile();

// When each media class last changed in any volume. The music and photo
// views keep cached result tables and rebuild one when its class changed
// after the table was made.
//
// Kept in memory; loaded from the server's persistent values "tha", "thv",
// "thi" and "taa" at first use. The first change after loading stores 0
// under that key, so a stored time never outlives the data it describes.
#pragma once
#include <cstdint>

void phAudioMod(uint32_t t);
void phVideoMod(uint32_t t);
void phImageMod(uint32_t t);
void albumArtMod(uint32_t t);

uint32_t audioModTime();
uint32_t videoModTime();
uint32_t imageModTime();
uint32_t albumArtModTime();

// Sets the time of the class letter 'a', 'v' or 'i' (others: nothing).
void classMod(char cls, uint32_t t);

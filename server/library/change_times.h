// When each media class last changed in any volume. The music and photo
// views keep cached result tables and rebuild one when its class changed
// after the table was made.
//
// Kept in memory; loaded from the server's persistent values "tha", "thv",
// "thi" and "taa" at first use (a stored 0 loads as the time of loading).
// The first change after loading or storing stores 0 under that key, so a
// stored time never outlives the data it describes.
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

// Stores time t of class 'a', 'v' or 'i' (or of album art) under its key,
// once a view table reflects it; nothing when the class has changed since t.
void storeClassModTime(char cls, uint32_t t);
void storeAlbumArtModTime(uint32_t t);

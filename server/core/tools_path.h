// The outside tools the server runs, resolved once at start.
#pragma once

// Resolves ffmpeg, pixfit, exiv2, metapick and gatehop into their
// configuration keys and reads the tag tool's version.
void resolveToolsPath();
// The number the tag tool printed for "-v"; 0 when it printed nothing.
unsigned metapickVersion();

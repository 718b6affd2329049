// The outside tools the server runs, resolved once at start.
#pragma once

// Resolves ffmpeg, pixfit, exiv2, metapick and gatehop into their
// configuration keys and hands the tag tool's version ("-v") to the library.
void resolveToolsPath();

// What the server core calls once at start-up for the conversion unit.
#pragma once

// Registers killAnyBgffmpeg as an application clean-up (vxRegAppCleanup), so
// every encoder of ours is told to stop when the server ends.
void registerTxcodeCleanup();

// Console diagnostics: "ffmpeg", "ffmpegstatus", "ffmpegcpulevel".
void addTxcodeTestCommands();

// The commands of the background queue: jtx (queue a variant first, steer
// the queue, list a queue, the running conversion's status) and job (the
// overview of all background work), and the console's "ffmpegctrl".
#pragma once
#include <vector>

#include "command.h"

const std::vector<CommandImpl>& queueCommands();
// Adds "ffmpegctrl" to the test console.
void addQueueTestCommands();

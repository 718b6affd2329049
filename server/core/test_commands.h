// The server's console commands for looking into databases, folders and logs.
#pragma once

void addTestCommands();

// What a subsystem hands the core for each command it implements, and the
// reply helpers every handler shares. A reply is one JSON object and "\n".
#pragma once
#include <vector>

#include "http.h"

using CommandHandler = int (*)(HTTPREQ* req);

struct CommandImpl {
    const char* name;
    CommandHandler handler;
};

// Writes the error object of `code` (plain success for 0) and the newline;
// returns 0, the handler's result once a reply is written.
int replyError(HTTPREQ* req, int code);
// True when the request carries at least one parameter.
bool hasParams(const HTTPREQ* req);

/*
 * Shared reply helpers: the error object plus a newline, and a parameter check.
 */
#include "command.h"

int replyError(HTTPREQ* req, int code) {
    jerr(req, code);
    mpPutUChar(req->mp, '\n');
    return 0;
}

bool hasParams(const HTTPREQ* req) { return req->params && req->params->size() > 0; }

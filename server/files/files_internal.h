// Pieces shared by the file commands' sources. Not for other subsystems.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "command.h"
#include "http.h"

int jil(HTTPREQ* req);
int jwr(HTTPREQ* req);
int mup(HTTPREQ* req);
int jup(HTTPREQ* req);
int jmk(HTTPREQ* req);
int jrm(HTTPREQ* req);
int jrn(HTTPREQ* req);
int jcp(HTTPREQ* req);
int jlc(HTTPREQ* req);

// The value of a request parameter, or null.
const char* param(const HTTPREQ* req, const char* name);
// The same as a whole text: a name is checked with every byte it holds
// (a decoded %00 included), not only those before a NUL.
const std::string* paramText(const HTTPREQ* req, const char* name);
// A reply of plain words ("ok") with the given content type.
int replyText(HTTPREQ* req, const char* text, const char* type);
inline uint32_t nowSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }
// True for a request that can carry a form: a length and multipart/form-data.
bool isMultipartForm(const HTTPREQ* req);

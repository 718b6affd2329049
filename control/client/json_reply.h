// Reading the server's JSON replies without trusting their shape: a member
// of the wrong type reads as absent instead of throwing.
#pragma once
#include <cstdint>
#include <string>

#include <json/value.h>

namespace ctl {

// The whole text as one JSON value; false when it is not JSON.
bool ParseJson(const std::string& text, Json::Value* out);
// Numbers (integral, or doubles that are whole) and numeric texts.
bool IntOf(const Json::Value& v, int64_t* out);
int64_t IntOr(const Json::Value& v, int64_t fallback);
// Texts as they are; numbers and switches written out; else "".
std::string TextOf(const Json::Value& v);
// obj[name] when obj is an object, else null.
const Json::Value& Member(const Json::Value& obj, const char* name);
// arr[i] when arr is an array that long, else null.
const Json::Value& Element(const Json::Value& arr, unsigned i);

}  // namespace ctl

// The members a home server reads from the registration server's command
// replies (jt, ja): the reply is one JSON object, read strictly, whatever
// else it holds skipped.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct VXServiceAnswer {
    int64_t s = 0;   // the status
    std::string i;   // "i": the session id a sign-in made
    std::string t;   // "t": the registration server's time (jt)
};

// True when body is one JSON object (white space around it allowed) whose
// "s" is an integer; "i" and "t" are kept when they are strings. Nesting
// deeper than 16 and text after the object are refused.
bool vxReadServiceAnswer(std::string_view body, VXServiceAnswer* out);

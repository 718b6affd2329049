// What the request log shows of a request target: the values of secret
// parameters (credentials, session ids, push tokens) are masked.
#pragma once
#include <string>

// The target with the value of every parameter named in `secrets` (one or
// more names joined by ",", e.g. "c" or "s,t") replaced by "*". Names are
// compared percent-decoded, as the parameter parser reads them.
std::string vxMaskTarget(const std::string& target, const char* secrets);

// A share page ("<share id>/<token>[/<rest>]", decoded, without its leading
// "/") with its token replaced by "*"; other pages as they are.
std::string vxMaskSharePage(const std::string& page);

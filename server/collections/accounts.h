// Sign-in and the commands around a user's session: ja, jlo, jus, jip, jsu,
// jiu, jt, jad, jrh, jmudp; jsvi and jsvo sign a browser in to and out of
// the registration server (svc_session.h). Users and sessions themselves
// belong to the framework (sessions.h).
//
// Commands that work for a signed-in user answer -1 without a session in
// the request, even while vxSessionTTL 0 lets the access check pass.
// jlo tells the registration server over the service connection, when there
// is one (message 14 with the session's key, the SHA-256 of its id), and
// ends the browser's service session too.
#pragma once
#include <string>
#include <vector>

#include "command.h"

const std::vector<CommandImpl>& accountCommands();

// The random text of jrh: with n 0 the device id, "-" and 40 hex digits;
// otherwise n hex digits (at most 256). Empty for n < 0 or without a
// random source.
std::string randomText(int64_t n, const std::string& deviceId);

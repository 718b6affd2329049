// The registration server's outside scripts (sbin/iosnotify.sh,
// sbin/doinvite.sh): a file of values in the working folder, then the script
// with that file as its argument, a time limit and the delivery settings of
// vx.cnf (pushURL, pushCAFile, smtpURL, smtpCAFile, mailFrom) in its
// environment.
#pragma once
#include <string>

// Writes `content` to `datFile` in the working folder (mode 0600), then runs
// "sbin/<script>" of the working folder, else of the programs' folder,
// as /bin/sh <script> <datFile path>, for at most sbinTimeLimit seconds
// (vx.cnf, default 30). Failures are logged "e,<topic>,...": openErr,
// noScript, timeout (the script is killed), exit. The file is removed
// afterwards. Returns 0 when the script succeeded, else -1. Callers serialise runs that share a file.
int runOutsideScript(const char* topic, const char* datFile, const std::string& content, const char* script);

// Sealing of stored secrets (AES-256-GCM) under a key kept in a file of its
// own, so that a copy of the database alone gives nothing away.
//
// Sealed text is "g1:" followed by the hexadecimal nonce (12 bytes), cipher
// text and tag (16 bytes). Thread-safe once the key is loaded.
#pragma once
#include <string>

// Reads the key file, or makes it (32 random bytes, mode 0600) when it does
// not exist. 0, or -1 when it can be neither read nor made (then nothing
// can be sealed or opened).
int vxLoadSealKey(const std::string& path);
// Forgets the key (tests).
void vxDropSealKey();
bool vxHasSealKey();

// True when text has the sealed form (it may still fail to open).
bool vxIsSealed(const std::string& text);
// The sealed form of clear; "" without a key.
std::string vxSeal(const std::string& clear);
// Opens sealed text: false when it is not sealed, was sealed under another
// key or was altered.
bool vxUnseal(const std::string& sealed, std::string* clear);

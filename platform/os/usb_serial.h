// The serial number of the USB disk that holds a folder, so the folder can be
// found again when that disk is plugged in later.
#pragma once
#include <string>

namespace os {

// udev's ID_SERIAL_SHORT of the disk holding `path` when the disk's ID_BUS
// is "usb"; "" for any other disk, a network or memory file system, or when
// udev knows nothing of the device.
std::string usbDiskSerial(const std::string& path);

}  // namespace os

/*
 * Finds the USB serial number of the disk holding a path. stat gives the device number of the file
 * system, udev maps that number to a block device, a partition is swapped for its whole disk, and
 * the disk's udev properties decide the answer. UdevFree releases every udev object this code
 * creates.
 */
#include "usb_serial.h"

#include <libudev.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>

namespace os {

namespace {

struct UdevFree {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

const char* property(udev_device* d, const char* name) {
    const char* v = udev_device_get_property_value(d, name);
    return v ? v : "";
}

}  // namespace

std::string usbDiskSerial(const std::string& path) {
    struct stat st;
    // Major number 0 marks devices with no block device behind them, such as tmpfs or many network
    // mounts.
    if (::stat(path.c_str(), &st) != 0 || major(st.st_dev) == 0) return {};  // major 0: no block device
    std::unique_ptr<udev, UdevFree> u(udev_new());
    if (!u) return {};
    std::unique_ptr<udev_device, UdevFree> dev(udev_device_new_from_devnum(u.get(), 'b', st.st_dev));
    if (!dev) return {};
    // A partition's facts are those of its disk; the parent is owned by the child.
    udev_device* disk = dev.get();
    const char* type = udev_device_get_devtype(disk);
    if (type && std::string(type) == "partition") {
        udev_device* parent = udev_device_get_parent_with_subsystem_devtype(disk, "block", "disk");
        if (parent) disk = parent;
    }
    if (std::string(property(disk, "ID_BUS")) != "usb") return {};
    // The std::string is built before dev is released on return, while the property text is still
    // valid. A USB disk without ID_SERIAL_SHORT yields "".
    return property(disk, "ID_SERIAL_SHORT");
}

}  // namespace os

/*
 * Reads the host name and picks a LAN address by walking getifaddrs in order, stopping at the
 * first interface that is up, is not loopback and has an IPv4 address.
 */
#include "net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

namespace os {

std::string hostName() {
    char name[256] = {};
    // Passing one byte less than the buffer keeps its last zero, so the text stays terminated even
    // when the name is cut short.
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

std::string lanAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return "";
    std::string found;
    for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET_ADDRSTRLEN];
        auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace os

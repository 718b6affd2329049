#include "tools_path.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "cfg.h"
#include "library_state.h"
#include "log.h"
#include "tools.h"

void resolveToolsPath() {
    // The photo-metadata key runs our own printer unless vx.cnf names
    // another program; looking for one called "exiv2" would find the outside
    // tool of that name first.
    PUVal exiv2 = pcfgDef("exiv2", PCFG_TEXT, nullptr);
    if (!exiv2->hasText() || exiv2->str().empty()) {
        std::string own = vxChkTool("photoinfo");
        if (!own.empty()) exiv2->setText(own);
    }
    std::string metapick;
    for (const char* tool : {"ffmpeg", "pixfit", "exiv2", "metapick", "gatehop"}) {
        std::string path = vxChkTool(tool);
        if (std::string_view(tool) == "metapick") metapick = path;
    }
    unsigned version = 0;
    if (!metapick.empty()) {
        std::string out;
        doSystem1x(metapick + "|-v", 10, "", DS_SILENT, &out);
        std::string first = out.substr(0, std::min<size_t>(out.find('\n'), 128));
        version = static_cast<unsigned>(std::strtoul(first.c_str(), nullptr, 0));
    }
    setMetapickVersion(version);
    plog(1, "metapickVersion,%u", version);
}

#include "app_seams.h"

namespace ctl {

// No network center, power watch, update check or wizard in this build yet:
// the controller runs without them.
AppSeams MakeAppSeams(const SeamOptions&, IControllerEvents&) { return {}; }

}  // namespace ctl

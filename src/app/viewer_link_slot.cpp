#include "app/viewer_link_slot.h"

namespace pellox {

ViewerLinkSlot VIEWER_LINK;

}  // namespace pellox

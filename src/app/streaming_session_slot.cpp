/*
 * Defines a global slot that starts out with no session.
 */
#include "app/streaming_session_slot.h"

namespace pellox {

StreamingSessionSlot STREAMING_SESSION;

}  // namespace pellox

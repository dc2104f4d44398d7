// Sessions and transactions of the engine are deleted by their collector
// threads some time after a call ends: the program waits for them at the
// end, so that none is left when it exits.
#include "engine/SIPBindingSupport.h"

namespace {

[[maybe_unused]] const auto* const kCollectors =
    ::testing::AddGlobalTestEnvironment(new bindingtest::CollectorEnvironment);

}  // namespace

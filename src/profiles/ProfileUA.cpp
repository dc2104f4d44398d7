/*
 * Defines the constant text of the class's default user-agent string.
 */
#include "profiles/ProfileUA.h"

namespace Profiles {

const char *const ProfileUA::DefaultUserAgent = "Korvex 1.1.4";

}  // namespace Profiles

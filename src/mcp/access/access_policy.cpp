// Settings file and Agent Access policy.
// Not built yet: every call gets the fallback policy until the settings reader lands.
#include "mcp/access/access_policy.h"

namespace verdanote {

Result<AccessPolicy> load_access_policy(const ServerState&) { return AccessPolicy{}; }

}  // namespace verdanote

/*
 * Builds the identity record on the first call; later calls share it.
 */
#include "common/app_identity.h"

namespace olm {

TAppIdentity& AppIdentity() {
  static TAppIdentity identity;
  return identity;
}

}  // namespace olm

/*
 * Adds a path delimiter only where the text, even when empty, lacks one.
 */
#include "updater/engine/update_context.h"

#include "common/strings.h"

namespace olm {

std::string ClientFolderText(const std::string& folder) {
  std::string text = folder;
  if (text.empty() || text.back() != kPathDelim) text += kPathDelim;
  return text;
}

}  // namespace olm

/*
 * Routes message boxes through one process-wide handler that can be replaced, so callers get a
 * button identifier even before anything is installed.
 */
#include "common/message_box.h"

#include <cstdio>

#include "common/app_identity.h"

namespace olm {

namespace {

int WriteToStderr(const std::string& caption, const std::string& text, uint32_t /*flags*/) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  return mb::IDOK;
}

// Being a function-local static, it is built on first use, even during another static's
// initialisation.
TMessageBoxHandler& Handler() {
  static TMessageBoxHandler handler = WriteToStderr;
  return handler;
}

}  // namespace

void SetAppMessageBoxHandler(TMessageBoxHandler handler) {
  Handler() = handler ? std::move(handler) : TMessageBoxHandler(WriteToStderr);
}

int AppMessageBox(const std::string& text, uint32_t flags) {
  return Handler()(AppIdentity().AppTitle, text, flags);
}

}  // namespace olm

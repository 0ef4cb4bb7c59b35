#include "updater/app/update_form_actions.h"

#include "updater/app/update_controller.h"
#include "updater/engine/update_engine.h"
#include "updater/server/nserver.h"

namespace olm {

bool TUpdateFormActions::ServerActive() { return DefaultServer().Active(); }

void TUpdateFormActions::OpenServerAndLoadParams() {
  DefaultServer().OpenNoBody();
  TUpdateEngine::LoadParamsFromServer();
}

void TUpdateFormActions::RunUpdateController(bool showMessage) {
  olm::RunUpdateController(showMessage);
}

}  // namespace olm

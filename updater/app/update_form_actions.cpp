#include "updater/app/update_form_actions.h"

#include "updater/app/update_controller.h"
#include "updater/engine/update_engine.h"
#include "updater/server/nserver.h"

namespace olm {

bool TUpdateFormActions::ServerActive() { return FContext.Server.Active(); }

void TUpdateFormActions::OpenServerAndLoadParams() {
  FContext.Server.OpenNoBody();
  TUpdateEngine::LoadParamsFromServer(FContext.Server, FContext.Params);
}

void TUpdateFormActions::RunUpdateController(bool showMessage) {
  olm::RunUpdateController(FContext, showMessage);
}

}  // namespace olm

/*
 * Passes the update form's requests on to the shared update context and keeps no state of its own,
 * so a stored choice is what the controller later reads from the same parameters.
 */
#include "updater/app/update_form_actions.h"

#include "updater/app/update_controller.h"
#include "updater/engine/update_engine.h"
#include "updater/engine/updater_params.h"
#include "updater/server/nserver.h"

namespace olm {

ui::TUpdateChoice TUpdateFormActions::LoadChoice() {
  const TUpdaterParams& params = FContext.Params;
  return {params.UpdateKind(), params.Path(), params.ExPathes()};
}

void TUpdateFormActions::StoreChoice(const ui::TUpdateChoice& choice) {
  TUpdaterParams& params = FContext.Params;
  params.Set_UpdateKind(choice.Kind);
  params.SetPath(choice.Path);
  params.SetExPathes(choice.ExPathes);
}

std::string TUpdateFormActions::ResourceList() { return FContext.Params.ResData(); }

bool TUpdateFormActions::NamesUpdateServer() { return !FContext.Params.ConnectionIni().empty(); }

bool TUpdateFormActions::ServerActive() { return FContext.Server.Active(); }

void TUpdateFormActions::OpenServerAndLoadParams() {
  // The parameters are read through the session, so it has to be open first.
  FContext.Server.OpenNoBody();
  TUpdateEngine::LoadParamsFromServer(FContext.Server, FContext.Params);
}

void TUpdateFormActions::RunUpdateController(bool showMessage) {
  // Without `olm::` the name would find this member instead of the free function. The returned
  // status is dropped; outside unattended mode a failure still reaches the form as an exception.
  olm::RunUpdateController(FContext, showMessage);
}

}  // namespace olm

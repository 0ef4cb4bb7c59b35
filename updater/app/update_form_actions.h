#pragma once
// What the update form's OK does in this program: the user's choice kept in the
// update parameters, the session, the parameters from the server and the update
// controller.
//
// Threads: main thread only.

#include "updater/engine/update_context.h"
#include "updater/ui/update_form_port.h"

namespace olm {

class TUpdateFormActions final : public ui::IUpdateFormActions {
 public:
  // `context` outlives the actions.
  explicit TUpdateFormActions(TUpdateContext& context) : FContext(context) {}

  ui::TUpdateChoice LoadChoice() override;
  void StoreChoice(const ui::TUpdateChoice& choice) override;
  std::string ResourceList() override;
  bool NamesUpdateServer() override;
  bool ServerActive() override;
  void OpenServerAndLoadParams() override;
  void RunUpdateController(bool showMessage) override;

 private:
  TUpdateContext& FContext;
};

}  // namespace olm

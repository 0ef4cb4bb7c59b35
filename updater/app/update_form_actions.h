#pragma once
// What the update form's OK does in this program: the session, the parameters from
// the server and the update controller.
//
// Threads: main thread only.

#include "updater/engine/update_context.h"
#include "updater/ui/qt/update_form.h"

namespace olm {

class TUpdateFormActions final : public ui::IUpdateFormActions {
 public:
  // `context` outlives the actions.
  explicit TUpdateFormActions(TUpdateContext& context) : FContext(context) {}

  bool ServerActive() override;
  void OpenServerAndLoadParams() override;
  void RunUpdateController(bool showMessage) override;

 private:
  TUpdateContext& FContext;
};

}  // namespace olm

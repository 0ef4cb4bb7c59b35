#pragma once
// What the update form's OK does in this program: the session, the parameters from
// the server and the update controller.
//
// Threads: main thread only.

#include "updater/ui/qt/update_form.h"

namespace olm {

class TUpdateFormActions final : public ui::IUpdateFormActions {
 public:
  bool ServerActive() override;
  void OpenServerAndLoadParams() override;
  void RunUpdateController(bool showMessage) override;
};

}  // namespace olm

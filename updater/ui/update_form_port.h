#pragma once
// What the update form shows and asks of the program, without any window library:
// the update kinds, the user's choice, and the actions behind OK. The program
// implements the actions over its update context; the form reads and stores the
// choice only through them.

#include <string>

namespace olm::ui {

// The update kinds as the parameters store them. "By the server's
// recommendation" (3) is stored only; it resolves to one of the others.
enum class TUpdateKind : int { None = 0, Share = 1, Server = 2, ByServer = 3, Extended = 4 };

// The kind, the shared folder and the extended list the user chooses.
struct TUpdateChoice {
  int Kind = 0;  // a TUpdateKind value, or whatever the parameters held
  std::string Path;
  std::string ExPathes;
};

// What the form's OK asks of the program. Main thread only.
class IUpdateFormActions {
 public:
  virtual ~IUpdateFormActions() = default;
  // The choice to show (the effective kind), and storing the user's choice.
  virtual TUpdateChoice LoadChoice() = 0;
  virtual void StoreChoice(const TUpdateChoice& choice) = 0;
  // The resource list's XML text, whose components the form lists.
  virtual std::string ResourceList() = 0;
  // Whether the parameters name a separate update server (its failure message).
  virtual bool NamesUpdateServer() = 0;
  // Whether the server session is open.
  virtual bool ServerActive() = 0;
  // Opens the session and loads the update parameters from the server; raises on
  // failure (the form shows the message).
  virtual void OpenServerAndLoadParams() = 0;
  // Runs the update controller, with its completion message when `showMessage`;
  // raises after the controller has shown its error itself.
  virtual void RunUpdateController(bool showMessage) = 0;
};

}  // namespace olm::ui

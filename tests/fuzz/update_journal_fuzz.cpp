// The update journal as the next start reads it from the client folder, where
// anyone who may write there can shape it: read strictly (refused, never guessed),
// and a plan that is read writes back to a text that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/app_identity.h"
#include "common/errors.h"
#include "updater/engine/update_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A refusal is logged; the log goes nowhere here.
  static const bool quiet = [] {
    olm::AppIdentity().LogFolder = "/dev/null/";
    return true;
  }();
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  olm::TUpdateJournal::TParsed parsed;
  try {
    parsed = olm::TUpdateJournal::Parse(text, "journal");
  } catch (const olm::ENError&) {
    return 0;
  }
  const olm::TUpdateJournal::TParsed again =
      olm::TUpdateJournal::Parse(olm::TUpdateJournal::PlanText(parsed.Plan, parsed.NewFolders), "journal");
  if (again.Plan != parsed.Plan || again.NewFolders != parsed.NewFolders || again.Committing) std::abort();
  return 0;
}

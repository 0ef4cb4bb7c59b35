/*
 * Decides which fault rules fire for a call and builds the error answers of those that replace a
 * task's result. Callers ask by stage; the stage becomes a set of kinds, and Take walks the rules
 * in order, testing kind, match and the client's ignore requests before it counts. The counters
 * live in the stored rules and change under the mutex, so concurrent calls cannot use up the same
 * firing. Callers receive copies, which stay valid when the rules are replaced.
 */
#include "standins/appserver/fault_injector.h"

#include <algorithm>

#include "common/strings.h"

namespace olm::appserver {

EFaultStage StageOf(EFaultKind kind) {
  switch (kind) {
    case EFaultKind::HttpStatus:
    case EFaultKind::Redirect:
    case EFaultKind::Drop:
    case EFaultKind::Delay:
    case EFaultKind::Trickle:
      return EFaultStage::Transport;
    case EFaultKind::Error:
    case EFaultKind::Olm:
    case EFaultKind::Code8:
      return EFaultStage::Result;
    case EFaultKind::WrongPartSize:
    case EFaultKind::EvilCopy:
    case EFaultKind::Notes:
      return EFaultStage::Shape;
    case EFaultKind::CorruptGzip:
      return EFaultStage::Framing;
  }
  // Each enumerator has its case above, so this serves just values outside the enumeration.
  return EFaultStage::Result;
}

namespace {

std::set<EFaultKind> KindsOf(EFaultStage stage) {
  std::set<EFaultKind> kinds;
  // The loop needs the kinds to be numbered without gaps and Notes to be the last. A kind added
  // after Notes would be missed by TakeFirst and TakeAll, though AnyMatching would still see it.
  for (int k = 0; k <= static_cast<int>(EFaultKind::Notes); ++k)
    if (StageOf(static_cast<EFaultKind>(k)) == stage) kinds.insert(static_cast<EFaultKind>(k));
  return kinds;
}

bool Matches(const TFaultMatch& match, const TFaultContext& context) {
  // A condition that is not set matches any call, so a rule with an empty match applies to every
  // call its stage is asked about.
  if (match.Request && *match.Request != context.Request) return false;
  if (!match.Method.empty() && !SameText(match.Method, context.Method)) return false;
  if (!match.Task.empty() && !SameText(match.Task, context.Task)) return false;
  if (!match.Action.empty() && !SameText(match.Action, context.Action)) return false;
  return true;
}

bool Covers(const std::vector<TIgnoreRequest>& ignored, const std::string& code,
            const std::string& param) {
  return std::any_of(ignored.begin(), ignored.end(), [&](const TIgnoreRequest& request) {
    // A request without a parameter covers every error of its code; one with a parameter needs an
    // exact match.
    return request.Code == code && (!request.Param || *request.Param == param);
  });
}

// An ignorable error stays away once the client asks to ignore all its pairs
// (or, without pairs, its code).
bool IgnoredByClient(const TFaultRule& rule, const TFaultContext& context) {
  if (rule.Kind != EFaultKind::Error && rule.Kind != EFaultKind::Code8) return false;
  const TServerError& error = rule.Error;
  // Ignore pairs make an error ignorable even when its Ignorable flag is off.
  if (!error.Ignorable && error.IgnorePairs.empty()) return false;
  if (context.Ignored.empty()) return false;
  if (error.IgnorePairs.empty())
    return Covers(context.Ignored, std::to_string(error.Code), std::string());
  // With two pairs of which the client ignores one, the error still fires.
  return std::all_of(error.IgnorePairs.begin(), error.IgnorePairs.end(), [&](const TIgnorePair& p) {
    return Covers(context.Ignored, p.Code, p.Param);
  });
}

// Counts a match and says whether the rule fires for it.
bool CountAndFire(TFaultRule& rule) {
  ++rule.Seen;
  // With Skip 1 and Times 2, the first match passes, the second and third fire, and later ones
  // find Times at 0. A negative Times is not counted down, so such a rule keeps firing.
  if (rule.Seen <= rule.Skip || rule.Times == 0) return false;
  if (rule.Times > 0) --rule.Times;
  ++rule.Fired;
  return true;
}

}  // namespace

void TFaultInjector::Replace(std::vector<TFaultRule> rules) {
  std::lock_guard lock(FLock);
  FRules = std::move(rules);
}

void TFaultInjector::Add(std::vector<TFaultRule> rules) {
  std::lock_guard lock(FLock);
  for (TFaultRule& rule : rules) FRules.push_back(std::move(rule));
}

// Replace takes the mutex itself; locking it here as well would deadlock, as std::mutex is not
// recursive.
void TFaultInjector::Clear() { Replace({}); }

std::vector<TFaultRule> TFaultInjector::Take(const std::set<EFaultKind>& kinds,
                                             const TFaultContext& context, bool firstOnly) {
  std::lock_guard lock(FLock);
  std::vector<TFaultRule> fired;
  for (TFaultRule& rule : FRules) {
    if (!kinds.contains(rule.Kind) || !Matches(rule.Match, context)) continue;
    // This comes before the counting, so an error the client ignores uses up neither Skip nor
    // Times.
    if (IgnoredByClient(rule, context)) continue;
    if (!CountAndFire(rule)) continue;
    // The copy is made after counting, so its Times is what remains: a rule set to fire once is
    // returned with 0.
    fired.push_back(rule);
    // Rules behind this one do not count the call, but matching rules ahead of it that are still
    // skipping or used up have already counted it.
    if (firstOnly) break;
  }
  return fired;
}

std::optional<TFaultRule> TFaultInjector::TakeFirst(EFaultStage stage,
                                                    const TFaultContext& context) {
  std::vector<TFaultRule> fired = Take(KindsOf(stage), context, true);
  if (fired.empty()) return std::nullopt;
  return std::move(fired.front());
}

std::vector<TFaultRule> TFaultInjector::TakeAll(EFaultStage stage, const TFaultContext& context) {
  return Take(KindsOf(stage), context, false);
}

bool TFaultInjector::AnyMatching(EFaultStage stage, const TFaultContext& context) const {
  std::lock_guard lock(FLock);
  return std::any_of(FRules.begin(), FRules.end(), [&](const TFaultRule& rule) {
    // Skip, Times and the client's ignore requests are left out here, so a used-up rule still
    // gives true.
    return StageOf(rule.Kind) == stage && Matches(rule.Match, context);
  });
}

nlohmann::json TFaultInjector::Describe() const {
  std::lock_guard lock(FLock);
  nlohmann::json list = nlohmann::json::array();
  for (const TFaultRule& rule : FRules) list.push_back(FaultRuleToJson(rule));
  return list;
}

TServerError FaultError(const TFaultRule& rule) {
  if (rule.Kind != EFaultKind::Olm) return rule.Error;
  // An "OLM-" rule carries just text and no error of its own, so one is built with the code for
  // unknown errors.
  return MakeError(kCodeUnknown, rule.Text);
}

std::string FaultResultText(const TFaultRule& rule) {
  // The text of an "OLM-" rule is sent as it stands, while other kinds are formatted from their
  // error by ErrorResult.
  return rule.Kind == EFaultKind::Olm ? rule.Text : ErrorResult(rule.Error);
}

}  // namespace olm::appserver

#pragma once
// Fault switches: rules that make the server answer wrongly on purpose. A rule
// matches by request number, operation ("method"), task element and action; it
// lets `skip` matches pass and then fires `times` times (or always). Rules are
// set from the configuration, and replaced at run time through the control
// endpoint.
//
// Threads: every member function may be called from any thread; the rules are
// guarded by one mutex.

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "standins/appserver/gzip_frame.h"
#include "standins/appserver/server_errors.h"

namespace olm::appserver {

enum class EFaultKind {
  Error,          // "error:" result (optionally ignorable, with ignore pairs)
  Olm,            // "OLM-" text result
  Code8,          // "error:" result with code 8
  HttpStatus,     // an HTTP status other than 200 (500 by default)
  Redirect,       // 301/302 to the same place, n in a row
  Drop,           // the connection closed without an answer
  Delay,          // the answer held back for a while
  Trickle,        // the answer sent a byte at a time, a pause before each further one
  CorruptGzip,    // a broken "gzipv2" answer
  WrongPartSize,  // "get_file": "part_size" off by a delta
  EvilCopy,       // "compare_files": an extra item (by default a "copy" whose name
                  // leaves the client folder; action and announced CRC settable)
  Notes,          // WARNINGS / HINTS added to the result
};

// When a kind is looked at while a call is served.
enum class EFaultStage {
  Transport,  // before the call is served: HttpStatus, Redirect, Drop, Delay, Trickle
  Result,     // in place of a task's result: Error, Olm, Code8
  Shape,      // on a task's result document: WrongPartSize, EvilCopy, Notes
  Framing,    // on the answer bytes: CorruptGzip
};

EFaultStage StageOf(EFaultKind kind);

struct TFaultMatch {
  std::optional<int64_t> Request;  // the request number (1 = first call)
  std::string Method;              // "job_process", "job_get_status", ...
  std::string Task;                // task element name, e.g. "CLIENTUPDATE"
  std::string Action;              // its "action"
};

struct TFaultRule {
  std::string Name;
  EFaultKind Kind = EFaultKind::Error;
  TFaultMatch Match;
  int Skip = 0;    // matches that pass before the rule fires
  int Times = -1;  // firings left; -1: no limit

  TServerError Error;  // Error, Code8
  std::string Text;    // Olm: the whole result text
  int Status = 500;    // HttpStatus; Redirect: 301 or 302
  int Count = 1;       // Redirect: redirects in a row
  std::string Location;  // Redirect: the Location text as sent; empty: back to us
  int DelayMs = 0;  // Delay: the hold; Trickle: the pause between bytes (2000 by default)
  ECorruption Corruption = ECorruption::Crc;
  int64_t Delta = 1;                     // WrongPartSize
  std::string FileName = "..\\evil.dll";  // EvilCopy
  std::string Content = "evil";          // EvilCopy: what "get_file" serves for it
  std::string ItemAction = "copy";       // EvilCopy: the item's action ("copy", "delete")
  int64_t AnnouncedCrc = -1;             // EvilCopy: the CRC announced; -1: the content's
  std::vector<std::string> Warnings, Hints;  // Notes

  int Seen = 0;   // matches so far
  int Fired = 0;  // firings so far
};

// An "ignore_exception" element of a task: code, and a parameter unless all
// errors of that code are ignored.
struct TIgnoreRequest {
  std::string Code;
  std::optional<std::string> Param;
};

// What is known about the call (and task) when the rules are looked at.
struct TFaultContext {
  int64_t Request = 0;
  std::string Method;
  std::string Task;
  std::string Action;
  std::vector<TIgnoreRequest> Ignored;  // an ignorable error these cover does not fire
};

class TFaultInjector {
 public:
  void Replace(std::vector<TFaultRule> rules);
  void Add(std::vector<TFaultRule> rules);
  void Clear();

  // The rules of `kinds` that match and fire now, in rule order; with `firstOnly`
  // at most one (and only that one counts the call). Firing uses up `times`.
  std::vector<TFaultRule> Take(const std::set<EFaultKind>& kinds, const TFaultContext& context,
                               bool firstOnly);
  std::optional<TFaultRule> TakeFirst(EFaultStage stage, const TFaultContext& context);
  std::vector<TFaultRule> TakeAll(EFaultStage stage, const TFaultContext& context);
  // Whether a rule of `stage` matches the call, fire now or not; counts nothing.
  bool AnyMatching(EFaultStage stage, const TFaultContext& context) const;

  nlohmann::json Describe() const;

 private:
  mutable std::mutex FLock;
  std::vector<TFaultRule> FRules;
};

// Reads one rule from its JSON form; unknown members and kinds raise EConvertError.
TFaultRule ParseFaultRule(const nlohmann::json& json);
std::vector<TFaultRule> ParseFaultRules(const nlohmann::json& json);
nlohmann::json FaultRuleToJson(const TFaultRule& rule);

// The result text a Result-stage rule answers with.
std::string FaultResultText(const TFaultRule& rule);
// The error document of a Result-stage rule (an "OLM-" text becomes its message).
TServerError FaultError(const TFaultRule& rule);

}  // namespace olm::appserver

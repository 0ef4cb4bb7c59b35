// The result text of a server job as the job runner and its callers read it: the
// start of a background job ("job started:<id>"), error results ("error:",
// "exception:", "OLM-") with their ignore pairs, failed items of a "TASK" bundle,
// the warnings and hints taken out of a result (message boxes answered at once),
// and the cells of a fetch answer (CDATA elements).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "common/variant.h"
#include "common/xml_node.h"
#include "tests/fuzz/quiet_ui.h"
#include "updater/server/nserver_data.h"
#include "updater/server/nserver_job.h"
#include "updater/server/server_error.h"

namespace {

using namespace olm;

// A finished job of a "TASK" bundle of three items whose result is the input.
class TFinishedJob final : public INServerJob {
 public:
  explicit TFinishedJob(std::string result)
      : FTask(ParseXMLRoot("<TASK><ITEM a=\"1\"/><ignore_exception id=\"5\"/><ITEM a=\"2\"/><ITEM a=\"3\"/></TASK>")),
        FResult(std::move(result)) {}

  TNServer* GetServer() override { return nullptr; }
  TXMLNode GetTaskDoc() override { return FTask; }
  void SetTaskDoc(TXMLNode taskDoc) override { FTask = std::move(taskDoc); }
  bool IsRunning() override { return false; }
  const std::string& GetResultData() override { return FResult; }
  void SetResultData(std::string resultData) override { FResult = std::move(resultData); }
  TNServerJobStatusProc GetStatusProc() override { return {}; }
  void SetStatusProc(TNServerJobStatusProc) override {}
  TNServerErrorList& GetErrorList() override { return FErrors; }
  void Run(bool, TNServerJobResultProc) override {}
  void Wait() override {}
  void Cancel() override {}
  int32_t GetJobID() override { return -1; }

 private:
  TXMLNode FTask;
  std::string FResult;
  TNServerErrorList FErrors;
};

// Everything the dialogs and handlers read of an error.
void ReadError(const INServerErrorPtr& error, const INServerJobPtr& job) {
  error->GetMessage();
  error->GetExInfo();
  error->GetParams();
  error->GetResponseData();
  for (int32_t i = 0; i < error->GetIgnoreParamCount(); ++i) {
    error->GetIgnoreCode(i);
    error->GetIgnoreParam(i);
  }
  error->CreateException().Message();
  error->AssignIgnoreParams(job, false);
}

template <class TRead>
void Attempt(TRead read) {
  try {
    read();
  } catch (const std::exception&) {
    // Raised errors are the readers' answer to a bad text.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InstallQuietMessageBoxes();
  const std::string text(reinterpret_cast<const char*>(data), size);

  Attempt([&] {
    if (text.starts_with(kJobStartedText)) TVariant(text.substr(sizeof kJobStartedText - 1)).ToInt();
  });
  Attempt([&] {
    const INServerJobPtr job = std::make_shared<TFinishedJob>(text);
    INServerErrorPtr error;
    if (GetJobError(job, error)) ReadError(error, job);
  });
  Attempt([&] { FilterResultXML(text); });
  Attempt([&] { DecodeFetchAnswer(text); });
  return 0;
}

/*
 * Checks the order in which the server error registry calls its handlers: the one registered for
 * the error's code first, then the default one while the error is still unhandled. Logging makes
 * handlers that append their name to FCalls and, if asked, mark the error or set redo. Handle
 * empties that log, passes one error through the registry and returns the names, so an expectation
 * covers a whole call sequence. The fixture tests own their registry, while the last test works on
 * the process-wide instance and must leave it empty.
 */
#include "updater/server/server_error_handlers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/server/server_error.h"

namespace olm {
namespace {

// The registry only passes the job on; a job that does nothing is enough.
class TIdleJob final : public INServerJob {
 public:
  TNServer* GetServer() override { return nullptr; }
  TXMLNode GetTaskDoc() override { return {}; }
  void SetTaskDoc(TXMLNode) override {}
  bool IsRunning() override { return false; }
  const std::string& GetResultData() override { return FResultData; }
  void SetResultData(std::string) override {}
  TNServerJobStatusProc GetStatusProc() override { return {}; }
  void SetStatusProc(TNServerJobStatusProc) override {}
  TNServerErrorList& GetErrorList() override { return FErrors; }
  void Run(bool, TNServerJobResultProc) override {}
  void Wait() override {}
  void Cancel() override {}
  int32_t GetJobID() override { return -1; }

 private:
  const std::string FResultData;
  TNServerErrorList FErrors;
};

// Only the code varies, because it alone decides which handler is looked up.
INServerErrorPtr ErrorWithCode(int32_t code) {
  return TNServerErrorIntf::Create("OLM-", "OLM-text", "message", code);
}

// Records which handlers ran, in order.
class HandlerRegistryTest : public ::testing::Test {
 protected:
  // A handler that logs `name` and, as asked, marks the error handled or sets redo.
  TNServerResultHandlerProc Logging(std::string name, bool handles, bool redoes) {
    // The strings and flags are captured by value since the handler outlives this call; `this`
    // stays valid because the fixture owns the registry.
    return [this, name, handles, redoes](const INServerJobPtr& job, const INServerErrorPtr& error,
                                         bool& redo) {
      EXPECT_EQ(job, FJob);
      // redo is read before this handler changes it, so the suffix shows what an earlier handler
      // left behind.
      FCalls.push_back(name + (redo ? "(redo)" : ""));
      if (handles) error->SetHandled(true);
      if (redoes) redo = true;
    };
  }

  std::vector<std::string> Handle(const INServerErrorPtr& error, bool& redo) {
    FCalls.clear();
    FHandlers.Handle(FJob, error, redo);
    return FCalls;
  }

  TNServerErrorHandlers FHandlers;
  const INServerJobPtr FJob = std::make_shared<TIdleJob>();
  std::vector<std::string> FCalls;
};

using TCalls = std::vector<std::string>;

TEST_F(HandlerRegistryTest, SpecificHandlerFirstThenDefaultWhileUnhandled) {
  FHandlers.RegisterHandler(8, Logging("code 8", true, false));
  FHandlers.RegisterHandler(E_ABORT_CODE, Logging("lost", false, true));
  FHandlers.SetDefaultErrorHandler(Logging("default", true, false));

  bool redo = true;  // reset by Handle before any handler runs
  EXPECT_EQ(Handle(ErrorWithCode(8), redo), TCalls{"code 8"});
  EXPECT_FALSE(redo);

  // The specific handler leaves the error unhandled: the default one follows, with
  // the redo flag as the first one left it.
  const INServerErrorPtr lost = ErrorWithCode(E_ABORT_CODE);
  EXPECT_EQ(Handle(lost, redo), (TCalls{"lost", "default(redo)"}));
  EXPECT_TRUE(redo);
  EXPECT_TRUE(lost->GetHandled());

  // No handler has the key -1, so the default runs alone; redo, still true from the call before,
  // has been reset.
  EXPECT_EQ(Handle(ErrorWithCode(-1), redo), TCalls{"default"});
  EXPECT_FALSE(redo);
}

TEST_F(HandlerRegistryTest, AlreadyHandledErrorSkipsTheDefault) {
  FHandlers.SetDefaultErrorHandler(Logging("default", true, false));
  const INServerErrorPtr error = ErrorWithCode(5);
  error->SetHandled(true);
  bool redo = false;
  EXPECT_EQ(Handle(error, redo), TCalls{});
}

TEST_F(HandlerRegistryTest, NothingRegistered) {
  bool redo = true;
  EXPECT_EQ(Handle(ErrorWithCode(8), redo), TCalls{});
  EXPECT_FALSE(redo);
  redo = true;
  // A null error is accepted too, and redo is reset all the same.
  EXPECT_EQ(Handle(nullptr, redo), TCalls{});
  EXPECT_FALSE(redo);
}

TEST_F(HandlerRegistryTest, CodesAreSignExtended) {
  // The unsigned reading of the lost-connection code is a different key.
  FHandlers.RegisterHandler(2147500036LL, Logging("unsigned", true, false));
  bool redo = false;
  EXPECT_EQ(Handle(ErrorWithCode(E_ABORT_CODE), redo), TCalls{});

  // 2147500036 - 4294967296 = -2147467260: the same 32 bits read as signed. The error's int32_t
  // code matches this key and not the positive one.
  FHandlers.RegisterHandler(-2147467260LL, Logging("signed", true, false));
  EXPECT_EQ(Handle(ErrorWithCode(E_ABORT_CODE), redo), TCalls{"signed"});
}

TEST_F(HandlerRegistryTest, SecondHandlerForACodeIsRefused) {
  FHandlers.RegisterHandler(8, Logging("first", true, false));
  // Caught by hand instead of with EXPECT_THROW, since the message must name the code.
  try {
    FHandlers.RegisterHandler(8, Logging("second", true, false));
    FAIL() << "duplicate accepted";
  } catch (const EDuplicateHandlerError& e) {
    EXPECT_NE(e.Message().find("8"), std::string::npos) << e.Message();
  }
  bool redo = false;
  // The refused registration has not replaced the first handler.
  EXPECT_EQ(Handle(ErrorWithCode(8), redo), TCalls{"first"});
}

TEST_F(HandlerRegistryTest, DefaultHandlerCanBeReplacedAndRemoved) {
  FHandlers.SetDefaultErrorHandler(Logging("old", false, false));
  FHandlers.SetDefaultErrorHandler(Logging("new", false, false));
  bool redo = false;
  EXPECT_EQ(Handle(ErrorWithCode(1), redo), TCalls{"new"});
  FHandlers.SetDefaultErrorHandler(nullptr);
  EXPECT_EQ(Handle(ErrorWithCode(1), redo), TCalls{});
}

TEST(HandlerRegistryInstanceTest, OneRegistryPerProcessThatTestsCanClear) {
  TNServerErrorHandlers& registry = TNServerErrorHandlers::Instance();
  EXPECT_EQ(&registry, &TNServerErrorHandlers::Instance());
  // The instance is shared by the whole process, so handlers left by other tests have to go first.
  registry.Clear();
  registry.RegisterHandler(8, [](const INServerJobPtr&, const INServerErrorPtr&, bool&) {});
  registry.Clear();
  // Code 8 was registered before Clear; an entry that survived it would raise the duplicate error
  // here.
  EXPECT_NO_THROW(
      registry.RegisterHandler(8, [](const INServerJobPtr&, const INServerErrorPtr&, bool&) {}));
  registry.Clear();
}

}  // namespace
}  // namespace olm

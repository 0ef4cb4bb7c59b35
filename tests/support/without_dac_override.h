#pragma once
// Root reads every folder, whatever its permission bits: tests of a folder that
// cannot be read drop that power for the time of the test.

namespace olm::test {

// Clears CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from the calling thread's
// effective capabilities, so that permission bits apply to it and to the threads it
// starts afterwards (a server started within the scope, say); the destructor raises
// them again from the permitted set. Threads started inside the scope keep the
// reduced set. A process without those capabilities is not changed.
class TWithoutDacOverride {
 public:
  TWithoutDacOverride();
  ~TWithoutDacOverride();
  TWithoutDacOverride(const TWithoutDacOverride&) = delete;
  TWithoutDacOverride& operator=(const TWithoutDacOverride&) = delete;

  // Whether permission bits now apply to this thread (false: the capabilities
  // could not be dropped, and a test of an unreadable file should be skipped).
  bool PermissionsApply() const { return FApply; }

 private:
  struct TCaps {
    unsigned Effective[2], Permitted[2], Inheritable[2];
  };
  TCaps FSaved{};
  bool FChanged = false;
  bool FApply = false;
};

}  // namespace olm::test

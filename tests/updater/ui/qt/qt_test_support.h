#pragma once
// Shared pieces of the Qt window tests: one application per test program (the
// offscreen platform unless QT_QPA_PLATFORM says otherwise), the Qt main loop and
// port installed, screenshots, and driving a modal window once it is up.

#include <gtest/gtest.h>

#include <QWidget>
#include <functional>
#include <string>

#include "updater/ui/qt/qt_runtime.h"

namespace olm::test {

// The process's application and Qt runtime, created on first use.
ui::TQtRuntime& QtRuntime();

// Runs `action` with the active modal window as soon as one is shown (polled from
// the event loop, no fixed wait). The test fails when none comes up in time.
void WhenModalShown(std::function<void(QWidget*)> action);

// Saves a picture of `window` as <screenshot folder>/<name>.png.
void SaveScreenshot(QWidget* window, const std::string& name);

// Processes events until `condition` holds or the deadline passes; returns it.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000);

// A fixture with the runtime up and the updater's title as the application title.
class TQtTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace olm::test

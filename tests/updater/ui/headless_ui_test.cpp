#include "updater/ui/headless_ui.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/message_box.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/support/scripted_ui.h"

namespace olm::ui {
namespace {

TEST(HeadlessUI, AnswersWithTheDefaultButton) {
  const std::pair<uint32_t, int> cases[] = {
      {mb::OK | mb::ICONINFORMATION, mb::IDOK},
      {mb::OKCANCEL, mb::IDOK},
      {mb::YESNO | mb::ICONQUESTION, mb::IDNO},  // questions get "Нет"
      {0x3, mb::IDNO},                           // yes/no/cancel
  };
  for (const auto& [flags, answer] : cases) EXPECT_EQ(THeadlessUI::DefaultAnswer(flags), answer);
}

TEST(HeadlessUI, WritesMessagesToItsStream) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  THeadlessUI ui(out);
  EXPECT_EQ(ui.MessageBox("Заголовок", "Текст", mb::ICONERROR), mb::IDOK);
  auto progress = ui.ShowProgress("Обновление", "Процесс");  // not a terminal: silent
  progress->SetStatus("a");
  EXPECT_EQ(progress->Position(), 1);
  std::rewind(out);
  char buf[256] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, out);
  std::fclose(out);
  EXPECT_EQ(std::string(buf, n), "Заголовок: Текст\n");
}

TEST(HeadlessUI, SessionIsHeadlessWithoutDisplayOrWhenAsked) {
  test::TScopedEnv mode("OLM_UI", std::nullopt);
  {
    test::TScopedEnv x("DISPLAY", std::nullopt), w("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_TRUE(IsHeadlessSession());
  }
  {
    test::TScopedEnv x("DISPLAY", ":0"), w("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_FALSE(IsHeadlessSession());
    test::TScopedEnv asked("OLM_UI", "headless");
    EXPECT_TRUE(IsHeadlessSession());
  }
}

TEST(UIPort, AppMessageBoxReachesTheInstalledPort) {
  test::TScriptedUI scripted;
  scripted.SetNextAnswer(mb::IDYES);
  EXPECT_EQ(AppMessageBox("Вопрос?", mb::YESNO), mb::IDYES);
  EXPECT_EQ(AppMessageBox("Ещё?", mb::YESNO), mb::IDNO);  // script used up: default
  ASSERT_EQ(scripted.Messages.size(), 2u);
  EXPECT_EQ(scripted.Messages[0].Text, "Вопрос?");
}

TEST(UIPort, BusyCursorGuardRestoresOnException) {
  test::TScriptedUI scripted;
  try {
    TBusyCursor busy;
    EXPECT_EQ(scripted.BusyDepth, 1);
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(scripted.BusyDepth, 0);
}

}  // namespace
}  // namespace olm::ui

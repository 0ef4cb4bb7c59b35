/*
 * Checks the updater's interface where no real window is needed: the default answers and text
 * output of THeadlessUI, the detection of a headless session, the port behind AppMessageBox and
 * TBusyCursor, and the state of a status form. Text output goes to a temporary stream and is read
 * back for comparison. Tests of the port create a TScriptedUI first, because its constructor
 * installs it, and then look at what it recorded.
 */
#include "updater/ui/headless_ui.h"

#include "platform/session_display.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/message_box.h"
#include "platform/main_loop.h"
#include "updater/ui/status_form.h"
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
  // SetStatus advances the position even when nothing is printed; the opening status given to
  // ShowProgress is not counted as a step.
  EXPECT_EQ(progress->Position(), 1);
  // The same stream is written and then read, which C streams allow only after repositioning.
  std::rewind(out);
  char buf[256] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, out);
  std::fclose(out);
  EXPECT_EQ(std::string(buf, n), "Заголовок: Текст\n");
}

TEST(HeadlessUI, SessionIsHeadlessWithoutDisplayOrWhenAsked) {
  // Unset for the whole test, so that a value from the surrounding environment cannot decide the
  // outcome.
  test::TScopedEnv mode("OLM_UI", std::nullopt);
  {
    test::TScopedEnv x("DISPLAY", std::nullopt), w("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_TRUE(platform::IsHeadlessSession());
  }
  {
    test::TScopedEnv x("DISPLAY", ":0"), w("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_FALSE(platform::IsHeadlessSession());
    // The explicit request wins although DISPLAY is still set to a value that gave a windowed
    // session just above.
    test::TScopedEnv asked("OLM_UI", "headless");
    EXPECT_TRUE(platform::IsHeadlessSession());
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
    // Leaving the block by exception still destroys the guard, which has to take back the 1 it
    // added to BusyDepth.
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(scripted.BusyDepth, 0);
}

TEST(StatusForm, ButtonsFollowTheCreationFlags) {
  // The value 1 brings the cancel button and 2 the background button; they combine as bits, so 3
  // shows both.
  const struct {
    uint32_t Flags;
    bool Cancel;
    bool Background;
  } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
  for (const auto& c : cases) {
    TStatusFormState form(c.Flags);
    EXPECT_EQ(form.CancelButtonVisible(), c.Cancel) << c.Flags;
    EXPECT_EQ(form.BackgroundButtonVisible(), c.Background) << c.Flags;
    EXPECT_FALSE(form.Visible());  // not shown yet
    EXPECT_EQ(form.GetCaption(), kStatusInitialCaption);
  }
}

TEST(StatusForm, ProgressModeKeepsMaximumAndPosition) {
  TStatusFormState form(0);
  form.SetMax(40);
  form.SetPosition(12);
  form.SetProgressMode(false);
  EXPECT_FALSE(form.GetProgressMode());
  EXPECT_EQ(form.GetMax(), 40);
  EXPECT_EQ(form.GetPosition(), 12);
}

TEST(StatusForm, CloseEndsAModalShowingAndOtherwiseHides) {
  TStatusFormState form(3);
  form.Show();
  form.Close();
  EXPECT_FALSE(form.Visible());

  // ShowModal blocks while it runs the main loop, so the closing task must be posted beforehand;
  // it runs inside the wait, when the form is already visible.
  platform::MainLoop().Post([&] {
    EXPECT_TRUE(form.Visible());
    form.Close();
  });
  EXPECT_EQ(form.ShowModal(), kStatusResultClosed);
  EXPECT_FALSE(form.Visible());

  form.Show();
  form.unsetModal();  // without setModal: just closes
  EXPECT_FALSE(form.Visible());

  // setModal shows the form without blocking, and from then on only unsetModal takes it off the
  // screen.
  form.setModal();
  EXPECT_TRUE(form.Visible());
  form.Close();  // marked modal: nothing visible changes
  EXPECT_TRUE(form.Visible());
  form.unsetModal();
  EXPECT_FALSE(form.Visible());
}

// On a terminal the progress is one line rewritten in place: files done of all,
// bytes and rate; the line ends when the window closes.
TEST(HeadlessUI, ProgressOnATerminalIsOneLiveLine) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  THeadlessUI ui(out, true);
  {
    // The inner scope destroys the window before the stream is read, because closing it writes the
    // line break expected below.
    auto progress = ui.ShowProgress("Обновление файлов программы", "Процесс обновления..");
    progress->SetMax(2);
    progress->AddBytes(1500000);
    progress->SetStatus("Копируется файл: a.bpl");
    progress->AddBytes(1500000);
    progress->SetStatus("Копируется файл: b.bpl");
  }
  std::rewind(out);
  std::string text(4096, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), out));
  std::fclose(out);
  // The first line break is also the last character, so every update was written over the same
  // line.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "a single line: " << text;
  // Skips the four characters of the last carriage return and erase sequence to reach the final
  // state of the line: two statuses out of 2, and 2 x 1500000 bytes shown as 3.0 MB.
  const std::string last = text.substr(text.rfind("\r\033[K") + 4);
  EXPECT_EQ(last.rfind("Обновление файлов программы: Копируется файл: b.bpl | 2/2 | 3.0 MB | ", 0), 0u)
      << last;
  EXPECT_NE(last.find(" MB/s"), std::string::npos);
}

}  // namespace
}  // namespace olm::ui

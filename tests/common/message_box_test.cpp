/*
 * Checks that a message box call reaches the installed handler with the application title as
 * caption, and that the default handler writes to stderr and answers OK. Handler and title are
 * process-wide, so the test puts both back.
 */
#include "common/message_box.h"

#include <gtest/gtest.h>

#include "common/app_identity.h"

namespace olm {
namespace {

TEST(AppMessageBox, GoesToTheInstalledHandlerWithTheApplicationTitle) {
  const std::string savedTitle = AppIdentity().AppTitle;
  AppIdentity().AppTitle = "Обновление клиентской части";
  std::string caption, text;
  uint32_t flags = 0;
  // The handler refers to local variables, so it must be removed before the test returns.
  SetAppMessageBoxHandler([&](const std::string& c, const std::string& t, uint32_t f) {
    caption = c;
    text = t;
    flags = f;
    return mb::IDCANCEL;
  });
  EXPECT_EQ(AppMessageBox("Не удалось подключиться", mb::ICONERROR), mb::IDCANCEL);
  EXPECT_EQ(caption, "Обновление клиентской части");
  EXPECT_EQ(text, "Не удалось подключиться");
  EXPECT_EQ(flags, mb::ICONERROR);

  SetAppMessageBoxHandler(nullptr);  // the default answers OK
  testing::internal::CaptureStderr();
  EXPECT_EQ(AppMessageBox("x", mb::ICONINFORMATION), mb::IDOK);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("x"), std::string::npos);
  AppIdentity().AppTitle = savedTitle;
}

}  // namespace
}  // namespace olm

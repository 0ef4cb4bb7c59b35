/*
 * Gets a container's PIN by way of a callback and turns the callback's numeric answer into either
 * the PIN or an exception. AskKeyPin builds a reference-counted request with both names in UTF-16
 * and passes it to the callback, which may put a PIN into it before returning. The answer code is
 * looked at first, and the request's own flag then decides whether there is a PIN to hand over.
 */
#include "standins/cryptoadapter/key_pin.h"

namespace olm::cryptoadapter {

namespace {

// The question handed to the callback; it keeps the entered PIN until taken.
class TPinRequest final : public platform::TComObject<ICryptoPinRequest> {
 public:
  TPinRequest(const std::string& container, const std::string& owner)
      : FContainer(Utf8ToUtf16(container)), FOwner(Utf8ToUtf16(owner)) {}

  const char16_t* KeyContainer() noexcept override { return FContainer.c_str(); }
  const char16_t* KeyOwner() noexcept override { return FOwner.c_str(); }
  // The function is noexcept, so an exception from the conversion would end the process if it were
  // not caught here.
  void SetPin(const char16_t* pin) noexcept override {
    try {
      FPin = TPinText::FromUtf16(pin);
      FHasPin = true;
    } catch (...) {
      FHasPin = false;  // out of memory: as if nothing was entered
    }
  }

  bool HasPin() const { return FHasPin; }
  // Moves the PIN out but leaves FHasPin set, so it is meant to be called once.
  TPinText TakePin() { return std::move(FPin); }

 private:
  std::u16string FContainer;
  std::u16string FOwner;
  TPinText FPin;
  bool FHasPin = false;
};

}  // namespace

TPinText AskKeyPin(ICryptoCallback* callback, const std::string& container, const std::string& owner) {
  const std::string whose = owner.empty() ? "ключевого контейнера \"" + container + "\"" : "ключа \"" + owner + "\"";
  // Without a callback this value stays and leads to the last throw below.
  std::int32_t answer = kPinAnswerNone;
  const auto request = platform::TComPtr<TPinRequest>::Attach(new TPinRequest(container, owner));
  if (callback != nullptr) answer = callback->Callback1(request.Get(), kCryptoCallbackAskPin, 0, 0);
  RecordCall("AskPin " + container + " " + std::to_string(answer));
  switch (answer) {
    case kPinAnswerEntered:
      // An "entered" answer with no stored PIN leaves the switch and ends in the same error as no
      // answer.
      if (request->HasPin()) return request->TakePin();
      break;
    case kPinAnswerCancelled:
      throw EAdapterCancelled("Ввод PIN-кода " + whose + " отменён пользователем");
    case kPinAnswerNoDisplay:
      throw EAdapterError(kErrSilentContext, "Для использования " + whose +
                                                 " нужен PIN-код, а окно для его ввода показать нельзя: нет дисплея");
    default:
      break;
  }
  throw EAdapterError(kErrSilentContext, "Для использования " + whose + " нужен PIN-код, а служба его не запросила");
}

}  // namespace olm::cryptoadapter

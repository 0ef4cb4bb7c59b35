/*
 * Keeps PINs in memory for one request and overwrites them when they are no longer needed. PinFor
 * looks in the per-container map first, asks the prompt on a miss, and moves an entered PIN into
 * the map, which wipes the temporary.
 */
#include "quill/crypto/key_consent.h"

#include <openssl/crypto.h>

namespace olm {

void WipeText(std::string& text) {
  // Wiped before clear(), which resets the size but need not touch the bytes.
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

void WipeText(std::u16string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

// Copied, then the source wiped: a moved short string would leave its bytes behind.
TSecretText::TSecretText(TSecretText&& other) noexcept : FText(other.FText) { other.Wipe(); }

TSecretText& TSecretText::operator=(TSecretText&& other) noexcept {
  // Without this check a self-assignment would wipe the very text it is to keep.
  if (this != &other) {
    Wipe();
    FText = other.FText;
    other.Wipe();
  }
  return *this;
}

void TSecretText::Wipe() { WipeText(FText); }

TKeyConsent::TKeyConsent(IPinPrompt* prompt, std::string origin, std::size_t itemCount, EKeyUse use)
    : FPrompt(prompt), FOrigin(std::move(origin)), FItemCount(itemCount), FUse(use) {}

EPinAnswer TKeyConsent::PinFor(const std::string& owner, const std::string& container, const std::string*& pin) {
  pin = nullptr;
  if (const auto known = FPins.find(container); known != FPins.end()) {
    // Points into the map, whose nodes do not move when others are added, so it holds while this
    // consent lives.
    pin = &known->second.Text();
    return EPinAnswer::Entered;
  }
  if (FPrompt == nullptr) return EPinAnswer::NoDisplay;
  TSecretText entered;
  const EPinAnswer answer = FPrompt->AskPin({FOrigin, owner, container, FItemCount, FUse}, entered);
  // Only an entered PIN is stored; on other answers `pin` stays null.
  if (answer != EPinAnswer::Entered) return answer;
  pin = &FPins.insert_or_assign(container, std::move(entered)).first->second.Text();
  return answer;
}

}  // namespace olm

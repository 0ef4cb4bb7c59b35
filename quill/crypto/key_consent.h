#pragma once
// Consent through a key's PIN: what a person is shown before a PIN-protected key
// signs (the page that asks, whose key, how many items), the prompt that asks for
// the PIN, and one request's consent, which asks at most once per key container
// and forgets the PIN when the request ends.

#include <cstddef>
#include <map>
#include <string>

namespace olm {

// A secret text (a PIN): wiped with OPENSSL_cleanse when dropped or replaced, never
// copied implicitly. Never log it.
class TSecretText {
 public:
  TSecretText() = default;
  TSecretText(const char* data, std::size_t size) : FText(data, size) {}
  TSecretText(TSecretText&& other) noexcept;
  TSecretText& operator=(TSecretText&& other) noexcept;
  TSecretText(const TSecretText&) = delete;
  TSecretText& operator=(const TSecretText&) = delete;
  ~TSecretText() { Wipe(); }

  const std::string& Text() const { return FText; }
  bool Empty() const { return FText.empty(); }
  void Wipe();

 private:
  std::string FText;
};

// Overwrites the bytes of `text` with zeros (the compiler may not drop it).
void WipeText(std::string& text);
void WipeText(std::u16string& text);

enum class EPinAnswer {
  Entered,    // the PIN came back
  Cancelled,  // the person declined
  NoDisplay,  // nobody can be asked (no display): refused at once
};

// What the key is opened for.
enum class EKeyUse {
  Sign,         // signing the request's items
  CertRequest,  // a new key and certificate request in place of the key
};

// What the PIN window names.
struct TPinQuestion {
  std::string Origin;     // the page's origin; empty when the request named none
  std::string Owner;      // the certificate subject's common name
  std::string Container;  // the key container
  std::size_t ItemCount = 0;  // items to sign with the key in this request
  EKeyUse Use = EKeyUse::Sign;
};

// Asks a person for a key's PIN. AskPin runs on a request thread and blocks until
// the person answers; Close (main thread, before the process ends) answers every
// open and later question with Cancelled.
class IPinPrompt {
 public:
  virtual ~IPinPrompt() = default;
  virtual EPinAnswer AskPin(const TPinQuestion& question, TSecretText& pin) = 0;
  virtual void Close() = 0;
};

// The consent of one request: its origin and item count, and the prompt (none
// without a display). A PIN entered for a container serves the request's further
// items without asking again and is wiped when the consent goes. Used by the one
// thread that serves the request.
class TKeyConsent {
 public:
  TKeyConsent(IPinPrompt* prompt, std::string origin, std::size_t itemCount, EKeyUse use = EKeyUse::Sign);

  // The PIN of `container` (whose certificate names `owner`): asked once, then the
  // same. NoDisplay at once without a prompt.
  EPinAnswer PinFor(const std::string& owner, const std::string& container, const std::string*& pin);
  const std::string& Origin() const { return FOrigin; }
  std::size_t ItemCount() const { return FItemCount; }

 private:
  IPinPrompt* FPrompt;
  std::string FOrigin;
  std::size_t FItemCount;
  EKeyUse FUse;
  std::map<std::string, TSecretText> FPins;  // by container
};

}  // namespace olm

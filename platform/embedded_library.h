#pragma once
// A shared library whose file is built into the program itself: its image is copied
// into an anonymous memory file and the loader maps it from there. The program stays
// one file that can be copied and replaced as a whole, and the library always comes
// from the same build as the code that calls it. An embedded library stays loaded
// for the rest of the process, even when the object is destroyed.
//
// Threads: any; loading is the loader's own business. The library resolves what it
// does not define against the program first, so that both share one copy of every
// function and object the program exports.

#include <span>

namespace olm::platform {

class TEmbeddedLibrary {
 public:
  // Loads `image` (the bytes of a shared library) under `name`, which names the
  // memory file in /proc/<pid>/maps and in messages. Raises EOSError when the
  // memory file cannot be made or filled, Exception with the loader's own text when
  // the loader refuses the image (not a library, or a name it needs that nothing
  // defines).
  TEmbeddedLibrary(std::span<const unsigned char> image, const char* name);

  // The address of the export `symbol`; raises Exception when there is none.
  void* Symbol(const char* symbol) const;
  template <class TSignature>
  TSignature* Function(const char* symbol) const {
    return reinterpret_cast<TSignature*>(Symbol(symbol));
  }

 private:
  void* FHandle;
};

}  // namespace olm::platform

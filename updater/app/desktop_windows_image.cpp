#include "updater/app/desktop_windows_image.h"

#include <span>

#include "platform/embedded_library.h"

// The module's file, taken into this object at build time (OLM_DESKTOP_WINDOWS_FILE
// names it; the build compiles this file again whenever the module changes).
__asm__(".pushsection .rodata.olm_desktop_windows, \"a\"\n"
        ".balign 64\n"
        ".globl olm_desktop_windows_begin\n"
        ".hidden olm_desktop_windows_begin\n"
        "olm_desktop_windows_begin:\n"
        ".incbin \"" OLM_DESKTOP_WINDOWS_FILE "\"\n"
        ".globl olm_desktop_windows_end\n"
        ".hidden olm_desktop_windows_end\n"
        "olm_desktop_windows_end:\n"
        ".popsection\n");
extern "C" __attribute__((visibility("hidden"))) const unsigned char olm_desktop_windows_begin[];
extern "C" __attribute__((visibility("hidden"))) const unsigned char olm_desktop_windows_end[];

namespace olm {

std::unique_ptr<ui::IDesktopWindows> OpenDesktopWindows(int& argc, char** argv) {
  static const platform::TEmbeddedLibrary module(
      std::span<const unsigned char>(olm_desktop_windows_begin, olm_desktop_windows_end), "olm-updater-windows");
  return std::unique_ptr<ui::IDesktopWindows>(
      module.Function<ui::TOpenDesktopWindows>(ui::kDesktopWindowsEntry)(&argc, argv));
}

}  // namespace olm

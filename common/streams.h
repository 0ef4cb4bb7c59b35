#pragma once
// Stream routines: whole-stream reading with byte-order-mark detection, and saving a
// stream to a file.

#include <filesystem>
#include <istream>
#include <optional>
#include <string>

namespace olm {

enum class TTextEncoding { Ansi, Utf8, Utf16LE, Utf16BE };

// Reads the whole stream from its start and returns UTF-8. A UTF-8 or UTF-16 byte-
// order mark selects that encoding and is skipped; otherwise `encoding`, or the
// system ANSI code page (Windows-1251) when none is given.
std::string StreamToString(std::istream& stream,
                           std::optional<TTextEncoding> encoding = std::nullopt);

// Creates or truncates the file and copies the whole stream into it from its start.
// Raises EOSError on failure; the file is closed in every case.
void SaveStreamToFile(std::istream& stream, const std::filesystem::path& file);

}  // namespace olm

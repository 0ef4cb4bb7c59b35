#pragma once
// The "get_file" exchange with the application server in one place: the request
// for one piece of a file, the head of its answer ("part_size", "finished",
// "time") and the piece itself. The download loop and the requests sent ahead of
// it read requests and answers through these functions only, so both follow the
// same rules.
//
// Pure and thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/date_time.h"
#include "common/xml_node.h"

namespace olm {

// The largest piece of a file that one "get_file" asks for.
inline constexpr int64_t kGetFilePieceSize = 100000;

// The request for the piece of `name` (as the server wrote it) at `offset`.
std::string GetFileRequestText(const std::string& name, int64_t offset);

// What a request asks for.
struct TGetFileRequest {
  std::string Name;
  int64_t Offset = 0;
  bool operator==(const TGetFileRequest&) const = default;
};

// The file and offset of a "get_file" request text, read from its root element's
// start tag (whatever attributes the task path added); none for any other task.
std::optional<TGetFileRequest> ReadGetFileRequest(std::string_view task);

// The attributes of an answer that tell where the file stands.
struct TGetFileHead {
  std::optional<int64_t> PartSize;  // "part_size", when present
  bool Finished = false;            // "finished"
};

// The head of the answer whose root element is `root`. A missing or unreadable
// "finished" and an unreadable "part_size" raise EConvertError.
TGetFileHead ReadGetFileHead(const TXMLNode& root);

// The head of an answer text read from its root element's start tag alone (a
// piece answer is mostly Base64 text that need not be parsed twice); none when
// the tag or its attributes cannot be read. The full read below decides what such
// an answer means.
std::optional<TGetFileHead> PeekGetFileHead(std::string_view answer);

struct TGetFilePiece {
  std::string Bytes;  // empty when the answer carries no more data
  bool Finished = false;
  TDateTime Time;  // zero when the answer has no "time"
};

// Reads the answer whose root element is `root`; `name` is the file's name for
// the messages. A piece with bytes must announce their count in "part_size"
// (EAssertionFailed when it differs); invalid Base64, a missing or unreadable
// "finished" and an unreadable "time" raise EConvertError.
TGetFilePiece ReadGetFileAnswer(const TXMLNode& root, const std::string& name);
// The same from the answer's text, with the errors of ParseXMLRoot for text that is
// not XML. An answer of the shape the server writes (a "FILE" element of plain
// Base64 text in the root) is read in one pass without building its tree; the
// result is the same either way.
TGetFilePiece ReadGetFileAnswerText(std::string_view answer, const std::string& name);

// "finished": a number (0 false) or true/false in any letter case; EConvertError
// otherwise.
bool ParseServerBoolean(const std::string& text);
// The "time" of a "get_file" answer; EConvertError
// "Can not convert string to TDateTime: <text>" for a length it does not know.
TDateTime ParseServerFileTime(const std::string& text);

}  // namespace olm

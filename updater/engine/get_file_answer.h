#pragma once
// One answer of a "get_file" request, read without touching any file: the piece's
// bytes (the Base64 text of the "FILE" element), whether the file is complete, and
// its time. Pure and thread-safe; the updater writes the pieces itself.

#include <string>

#include "common/date_time.h"
#include "common/xml_node.h"

namespace olm {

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

}  // namespace olm

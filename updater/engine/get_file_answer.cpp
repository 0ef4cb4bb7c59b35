#include "updater/engine/get_file_answer.h"

#include <optional>

#include "common/base64.h"
#include "platform/exception.h"
#include "updater/engine/update_from_server.h"

namespace olm {

namespace {

// A failed consistency check of a "get_file" answer.
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
  std::string ClassName() const override { return "EAssertionFailed"; }
};

// An integer attribute that must be there.
int64_t RequiredInt(const TXMLNode& node, const char* name) {
  const pugi::xml_attribute attr = node.Pugi().attribute(name);
  if (!attr) throw EConvertError(std::string("'' is not a valid integer value"));
  return TVariant(std::string(attr.value())).ToInt64();
}

// The Base64 text of a piece: its single text node as it stands (no copy of a
// piece of 133 KB), else the text of all of them, kept in `joined`.
std::string_view PieceText(const TXMLNode& fileNode, std::string& joined) {
  const pugi::xml_node node = fileNode.Pugi();
  const pugi::xml_node first = node.first_child();
  if (first && first == node.last_child() &&
      (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata))
    return first.value();
  joined = fileNode.Text();
  return joined;
}

// The "FILE" element: the first child of that name, else the first such element
// among the root's children.
TXMLNode FileNode(const TXMLNode& root) {
  TXMLNode fileNode;
  if (!FindChild(root, "FILE", fileNode) || fileNode.Name() != "FILE")
    for (const TXMLNode& child : ChildElements(root))
      if (child.Name() == "FILE") {
        fileNode = child;
        break;
      }
  return fileNode;
}

}  // namespace

TGetFilePiece ReadGetFileAnswer(const TXMLNode& root, const std::string& name) {
  const TXMLNode fileNode = FileNode(root);
  std::string joined;
  std::optional<std::string> decoded =
      fileNode.IsNull() ? std::string() : DecodeBase64(PieceText(fileNode, joined));
  if (!decoded) throw EConvertError("Invalid Base64 text in the piece of " + name);
  TGetFilePiece piece;
  piece.Bytes = std::move(*decoded);
  if (!piece.Bytes.empty() && static_cast<int64_t>(piece.Bytes.size()) != RequiredInt(root, "part_size"))
    throw EAssertionFailed("Assertion failure (client\\updater\\src\\ClientUpdateUtils, line 594)");
  const pugi::xml_attribute finishedAttr = root.Pugi().attribute("finished");
  if (!finishedAttr) throw EConvertError("'' is not a valid boolean value");
  piece.Finished = ParseServerBoolean(finishedAttr.value());
  const pugi::xml_attribute timeAttr = root.Pugi().attribute("time");
  piece.Time = timeAttr ? ParseServerFileTime(timeAttr.value()) : TDateTime();
  return piece;
}

}  // namespace olm

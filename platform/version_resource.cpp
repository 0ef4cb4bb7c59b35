#include "platform/version_resource.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/exception.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace olm::platform {

namespace {

// Raised inside the readers when the file does not hold what its headers
// promise; the public entry points turn it into an empty result.
struct TMalformedImage {};

// Random access to the bytes of a file image.
class IImageSource {
 public:
  virtual ~IImageSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Fills `out` with `length` bytes at `offset`; the range lies inside Size().
  virtual bool ReadAt(std::uint64_t offset, std::size_t length, char* out) const = 0;
};

class TMemorySource : public IImageSource {
 public:
  explicit TMemorySource(std::string_view image) : FImage(image) {}
  std::uint64_t Size() const override { return FImage.size(); }
  bool ReadAt(std::uint64_t offset, std::size_t length, char* out) const override {
    FImage.copy(out, length, static_cast<std::size_t>(offset));
    return true;
  }

 private:
  std::string_view FImage;
};

// Reads a regular file through its open handle.
class TFileSource : public IImageSource {
 public:
  // Nothing when the file cannot be opened or is not a regular file. Opening
  // without waiting keeps a FIFO from hanging us.
  static std::optional<TFileSource> Open(const std::filesystem::path& file) {
    TFileSource source;
    TFileStatus status;
    if (OpenForReading(file.string(), source.FFile, TOpenRead::NoWait) || StatusOf(source.FFile, status) ||
        status.Kind != TFileKind::Regular)
      return std::nullopt;
    source.FSize = status.Size;
    return source;
  }

  std::uint64_t Size() const override { return FSize; }
  bool ReadAt(std::uint64_t offset, std::size_t length, char* out) const override {
    std::string bytes;
    // An error, or the file shrank under us, gives fewer bytes.
    if (ReadRangeOf(FFile, offset, length, bytes) || bytes.size() != length) return false;
    bytes.copy(out, length);
    return true;
  }

 private:
  TFileSource() = default;

  TFileHandle FFile;
  std::uint64_t FSize = 0;
};

// The little-endian number of `width` bytes at `at` in `bytes` (in range).
std::uint64_t LittleEndian(std::string_view bytes, std::size_t at, unsigned width) {
  std::uint64_t value = 0;
  for (unsigned i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint32_t Le32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(LittleEndian(bytes, at, 4));
}

// Bounds-checked little-endian reads; any read outside the image raises
// TMalformedImage.
class TImageReader {
 public:
  explicit TImageReader(const IImageSource& source) : FSource(source) {}

  std::uint64_t Size() const { return FSource.Size(); }

  std::string Bytes(std::uint64_t offset, std::uint64_t length) const {
    const std::uint64_t size = FSource.Size();
    if (offset > size || length > size - offset) throw TMalformedImage{};
    std::string out(static_cast<std::size_t>(length), '\0');
    if (!FSource.ReadAt(offset, out.size(), out.data())) throw TMalformedImage{};
    return out;
  }

  std::uint16_t U16(std::uint64_t offset) const { return static_cast<std::uint16_t>(Unsigned(offset, 2)); }
  std::uint32_t U32(std::uint64_t offset) const { return static_cast<std::uint32_t>(Unsigned(offset, 4)); }
  std::uint64_t U64(std::uint64_t offset) const { return Unsigned(offset, 8); }

 private:
  std::uint64_t Unsigned(std::uint64_t offset, unsigned width) const {
    return LittleEndian(Bytes(offset, width), 0, width);
  }

  const IImageSource& FSource;
};

// Smallest version block: its length, value length and type words.
constexpr std::uint64_t kBlockHeaderSize = 6;

// The version block at `offset` within an area of `areaSize` bytes, cut to the
// length that the block's first word gives.
std::string ReadVersionBlock(const TImageReader& image, std::uint64_t offset, std::uint64_t areaSize) {
  if (areaSize < kBlockHeaderSize) throw TMalformedImage{};
  const std::uint16_t blockLength = image.U16(offset);
  if (blockLength < kBlockHeaderSize || blockLength > areaSize) throw TMalformedImage{};
  return image.Bytes(offset, blockLength);
}

// ---- PE ------------------------------------------------------------------------

constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr std::uint32_t kResourceSubdirectoryFlag = 0x80000000;
constexpr std::uint32_t kResourceNameIsStringFlag = 0x80000000;

struct TPeSection {
  std::uint32_t VirtualAddress;
  std::uint32_t VirtualSize;
  std::uint32_t RawOffset;
  std::uint32_t RawSize;
};

struct TResourceEntry {
  std::uint32_t Name;    // an id, or a string offset with the top bit set
  std::uint32_t Target;  // a subdirectory offset with the top bit set, else a data entry offset
};

class TPeReader {
 public:
  explicit TPeReader(const TImageReader& image) : FImage(image) {}

  std::string ReadVersion() {
    ReadHeaders();
    const TResourceEntry type = FindTypeEntry(FResourceRva, kResourceTypeVersion);
    const TResourceEntry name = FirstEntry(Subdirectory(type));
    const TResourceEntry language = FirstEntry(Subdirectory(name));
    if (language.Target & kResourceSubdirectoryFlag) throw TMalformedImage{};
    const std::uint64_t dataEntry = FileOffset(FResourceRva + std::uint64_t{language.Target}, 16);
    const std::uint32_t dataRva = FImage.U32(dataEntry);
    const std::uint32_t dataSize = FImage.U32(dataEntry + 4);
    return ReadVersionBlock(FImage, FileOffset(dataRva, dataSize), dataSize);
  }

 private:
  void ReadHeaders() {
    const std::uint32_t peOffset = FImage.U32(0x3C);
    if (FImage.Bytes(peOffset, 4) != std::string_view("PE\0\0", 4)) throw TMalformedImage{};
    const std::uint64_t fileHeader = std::uint64_t{peOffset} + 4;
    const std::uint16_t sectionCount = FImage.U16(fileHeader + 2);
    const std::uint16_t optionalSize = FImage.U16(fileHeader + 16);
    const std::uint64_t optional = fileHeader + 20;

    const std::uint16_t magic = FImage.U16(optional);
    if (magic != kPe32Magic && magic != kPe32PlusMagic) throw TMalformedImage{};
    const std::uint64_t directories = magic == kPe32Magic ? 96 : 112;
    const std::uint32_t directoryCount = FImage.U32(optional + directories - 4);
    const std::uint64_t resourceDirectory = directories + 8 * kResourceDirectoryIndex;
    if (directoryCount <= kResourceDirectoryIndex || resourceDirectory + 8 > optionalSize) throw TMalformedImage{};
    FResourceRva = FImage.U32(optional + resourceDirectory);
    if (FResourceRva == 0) throw TMalformedImage{};

    const std::string table = FImage.Bytes(optional + optionalSize, std::uint64_t{sectionCount} * kSectionHeaderSize);
    for (std::size_t at = 0; at < table.size(); at += kSectionHeaderSize) {
      FSections.push_back({Le32(table, at + 12), Le32(table, at + 8), Le32(table, at + 20), Le32(table, at + 16)});
    }
  }

  // The file offset of `length` bytes at `rva`; they must lie in the raw data
  // of one section.
  std::uint64_t FileOffset(std::uint64_t rva, std::uint64_t length) const {
    for (const TPeSection& section : FSections) {
      if (rva < section.VirtualAddress) continue;
      const std::uint64_t delta = rva - section.VirtualAddress;
      const std::uint64_t mapped = section.VirtualSize != 0 ? section.VirtualSize : section.RawSize;
      if (delta >= mapped) continue;
      if (delta > section.RawSize || length > section.RawSize - delta) throw TMalformedImage{};
      return std::uint64_t{section.RawOffset} + delta;
    }
    throw TMalformedImage{};
  }

  std::uint64_t Subdirectory(const TResourceEntry& entry) const {
    if (!(entry.Target & kResourceSubdirectoryFlag)) throw TMalformedImage{};
    return FResourceRva + std::uint64_t{entry.Target & ~kResourceSubdirectoryFlag};
  }

  // The entries of the resource directory at `directoryRva`: named ones first,
  // then those with an id.
  std::vector<TResourceEntry> Entries(std::uint64_t directoryRva) const {
    const std::uint64_t header = FileOffset(directoryRva, 16);
    const std::uint64_t count = std::uint64_t{FImage.U16(header + 12)} + FImage.U16(header + 14);
    const std::string table = FImage.Bytes(FileOffset(directoryRva + 16, count * 8), count * 8);
    std::vector<TResourceEntry> entries;
    entries.reserve(count);
    for (std::size_t at = 0; at < table.size(); at += 8) entries.push_back({Le32(table, at), Le32(table, at + 4)});
    return entries;
  }

  TResourceEntry FindTypeEntry(std::uint64_t directoryRva, std::uint16_t typeId) const {
    for (const TResourceEntry& entry : Entries(directoryRva)) {
      if (!(entry.Name & kResourceNameIsStringFlag) && entry.Name == typeId) return entry;
    }
    throw TMalformedImage{};
  }

  TResourceEntry FirstEntry(std::uint64_t directoryRva) const {
    const std::vector<TResourceEntry> entries = Entries(directoryRva);
    if (entries.empty()) throw TMalformedImage{};
    return entries.front();
  }

  const TImageReader& FImage;
  std::uint64_t FResourceRva = 0;
  std::vector<TPeSection> FSections;
};

// ---- ELF -----------------------------------------------------------------------

constexpr unsigned char kElfClass32 = 1;
constexpr unsigned char kElfClass64 = 2;
constexpr unsigned char kElfLittleEndian = 1;
constexpr std::uint32_t kSectionTypeNoBits = 8;
constexpr std::uint16_t kSectionIndexExtended = 0xFFFF;
// More sections than any real binary has; guards against absurd counts.
constexpr std::uint64_t kMaxElfSections = 1u << 20;

// Where the fields of the ELF header and the section headers lie, per class.
struct TElfLayout {
  std::uint64_t SectionTableOffsetField;
  std::uint64_t SectionHeaderSizeField;  // followed by the count and the name-table index
  std::uint64_t SectionHeaderSize;
  std::uint64_t NameField;
  std::uint64_t TypeField;
  std::uint64_t OffsetField;
  std::uint64_t SizeField;
  std::uint64_t LinkField;
  bool Wide;  // 64-bit addresses and sizes
};

constexpr TElfLayout kElf32Layout{0x20, 0x2E, 40, 0, 4, 16, 20, 24, false};
constexpr TElfLayout kElf64Layout{0x28, 0x3A, 64, 0, 4, 24, 32, 40, true};

class TElfReader {
 public:
  TElfReader(const TImageReader& image, const TElfLayout& layout) : FImage(image), FLayout(layout) {}

  std::string ReadVersion() {
    ReadHeader();
    const std::uint64_t names = SectionHeader(FNameTableIndex);
    const std::uint64_t namesOffset = Address(names + FLayout.OffsetField);
    const std::uint64_t namesSize = Address(names + FLayout.SizeField);
    for (std::uint64_t i = 1; i < FSectionCount; ++i) {
      const std::uint64_t header = SectionHeader(i);
      const std::uint32_t nameOffset = FImage.U32(header + FLayout.NameField);
      if (!NameMatches(namesOffset, namesSize, nameOffset)) continue;
      if (FImage.U32(header + FLayout.TypeField) == kSectionTypeNoBits) throw TMalformedImage{};
      return ReadVersionBlock(FImage, Address(header + FLayout.OffsetField), Address(header + FLayout.SizeField));
    }
    throw TMalformedImage{};
  }

 private:
  void ReadHeader() {
    FTableOffset = Address(FLayout.SectionTableOffsetField);
    const std::uint16_t headerSize = FImage.U16(FLayout.SectionHeaderSizeField);
    FSectionCount = FImage.U16(FLayout.SectionHeaderSizeField + 2);
    FNameTableIndex = FImage.U16(FLayout.SectionHeaderSizeField + 4);
    if (FTableOffset == 0 || headerSize < FLayout.SectionHeaderSize) throw TMalformedImage{};
    FHeaderSize = headerSize;
    // Counts too large for the header live in the first section header.
    if (FSectionCount == 0) FSectionCount = Address(FTableOffset + FLayout.SizeField);
    if (FNameTableIndex == kSectionIndexExtended) FNameTableIndex = FImage.U32(FTableOffset + FLayout.LinkField);
    if (FSectionCount > kMaxElfSections || FNameTableIndex >= FSectionCount) throw TMalformedImage{};
  }

  std::uint64_t SectionHeader(std::uint64_t index) const {
    const std::uint64_t offset = FTableOffset + index * FHeaderSize;
    if (offset < FTableOffset) throw TMalformedImage{};
    FImage.Bytes(offset, FLayout.SectionHeaderSize);  // the whole header must be present
    return offset;
  }

  std::uint64_t Address(std::uint64_t offset) const { return FLayout.Wide ? FImage.U64(offset) : FImage.U32(offset); }

  bool NameMatches(std::uint64_t tableOffset, std::uint64_t tableSize, std::uint32_t nameOffset) const {
    const std::uint64_t wanted = kVersionSectionName.size() + 1;  // with its terminating zero
    if (nameOffset > tableSize || wanted > tableSize - nameOffset) return false;
    const std::string name = FImage.Bytes(tableOffset + nameOffset, wanted);
    return name.substr(0, kVersionSectionName.size()) == kVersionSectionName && name.back() == '\0';
  }

  const TImageReader& FImage;
  const TElfLayout& FLayout;
  std::uint64_t FTableOffset = 0;
  std::uint64_t FHeaderSize = 0;
  std::uint64_t FSectionCount = 0;
  std::uint64_t FNameTableIndex = 0;
};

std::string ReadVersionFrom(const IImageSource& source) {
  try {
    const TImageReader image(source);
    const std::string magic = image.Bytes(0, 6);
    if (magic.compare(0, 2, "MZ") == 0) return TPeReader(image).ReadVersion();
    if (magic.compare(0, 4, "\x7f" "ELF") == 0 && magic[5] == kElfLittleEndian) {
      if (magic[4] == kElfClass64) return TElfReader(image, kElf64Layout).ReadVersion();
      if (magic[4] == kElfClass32) return TElfReader(image, kElf32Layout).ReadVersion();
    }
  } catch (const TMalformedImage&) {
    // Damaged or foreign files simply have no version block.
  }
  return {};
}

}  // namespace

std::string ReadVersionResource(const std::filesystem::path& file) {
  std::filesystem::path path = file;
  if (path.empty()) {
    try {
      path = ExecutablePath();
    } catch (const EOSError&) {
      return {};  // a program that cannot find itself has no version to show
    }
  }
  const std::optional<TFileSource> source = TFileSource::Open(path);
  return source ? ReadVersionFrom(*source) : std::string();
}

std::string ExtractVersionResource(std::string_view image) { return ReadVersionFrom(TMemorySource(image)); }

}  // namespace olm::platform

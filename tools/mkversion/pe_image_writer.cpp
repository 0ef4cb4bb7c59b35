/*
 * Builds a PE image in memory as one string and returns it. Resources are first sorted and grouped
 * into a tree of types, names and languages; a layout pass then assigns an offset to each part,
 * and a store pass writes into a zero-filled buffer of exactly that size. Layout and store must
 * agree on sizes, since the store helpers write at fixed offsets and don't grow the buffer. The
 * headers come from a list of section plans, whose first entry must be the code and whose last is
 * the resources when there are any. Fields that aren't stored stay zero.
 */
#include "tools/mkversion/pe_image_writer.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "platform/code_page.h"

namespace olm::platform {

namespace {

constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;
// Must hold all headers in one file-alignment unit. In the larger PE32+ case they take 0x80 + 4 +
// 20 + 240 + 2 * 40 = 472 of the 512 bytes, so one more section header of 40 bytes would reach
// exactly 512.
constexpr std::uint32_t kHeadersSize = 0x200;
constexpr std::uint32_t kPeHeaderOffset = 0x80;
constexpr std::uint32_t kTextRva = 0x1000;
constexpr std::uint32_t kDirectoryHeaderSize = 16;
constexpr std::uint32_t kDirectoryEntrySize = 8;
constexpr std::uint32_t kDataEntrySize = 16;
// In a directory entry this bit marks the first field as a string offset instead of an id, and the
// second as the offset of a subdirectory instead of a data entry.
constexpr std::uint32_t kHighBit = 0x80000000;

// Works only for alignments that are powers of two. AlignUp(0x201, 0x200) gives 0x400; a value
// already aligned, 0 included, stays as it is.
std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// Little-endian stores into a buffer that is already large enough.
void Store(std::string& out, std::size_t at, std::uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
void Store16(std::string& out, std::size_t at, std::uint64_t value) { Store(out, at, value, 2); }
void Store32(std::string& out, std::size_t at, std::uint64_t value) { Store(out, at, value, 4); }

// ---- Resource directory ------------------------------------------------------------

// Resource names sort as the linker sorts them: strings first, compared without
// regard to case, then ids in ascending order.
auto NameSortKey(const TResourceName& name) {
  std::u16string upper = Utf8ToUtf16(name.Name);
  for (char16_t& unit : upper) {
    // Only the letters a to z are folded; other characters compare by their UTF-16 units.
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
  }
  // False sorts before true, which puts string names ahead of ids. Id 16 yields (true, empty, 16),
  // so among ids only the number decides.
  return std::make_tuple(name.Name.empty(), std::move(upper), name.Id);
}

// Uses the sort key itself, so names that compare equal here are also neighbours after sorting,
// which GroupResources depends on.
bool SameName(const TResourceName& a, const TResourceName& b) { return NameSortKey(a) == NameSortKey(b); }

// Points into the caller's resources and copies nothing, so those must outlive the tree. Offsets
// here and in the two groups count from the start of the section.
struct TLeaf {
  const TPeResource* Resource;
  std::uint32_t EntryOffset = 0;  // of its data entry
  std::uint32_t DataOffset = 0;
};

// DirectoryOffset locates the table of this name's languages. StringOffset is set only when the
// name is a string.
struct TNameGroup {
  TResourceName Name;
  std::vector<TLeaf> Languages;
  std::uint32_t DirectoryOffset = 0;
  std::uint32_t StringOffset = 0;
};

struct TTypeGroup {
  TResourceName Type;
  std::vector<TNameGroup> Names;
  std::uint32_t DirectoryOffset = 0;
  std::uint32_t StringOffset = 0;
};

// Sorts pointers so that the data isn't copied, then builds the tree in one pass. After sorting,
// equal types and names stand together, so comparing with the last group is enough to decide
// whether a new one begins.
std::vector<TTypeGroup> GroupResources(const std::vector<TPeResource>& resources) {
  std::vector<const TPeResource*> sorted;
  for (const TPeResource& resource : resources) sorted.push_back(&resource);
  std::sort(sorted.begin(), sorted.end(), [](const TPeResource* a, const TPeResource* b) {
    return std::make_tuple(NameSortKey(a->Type), NameSortKey(a->Name), a->Language) <
           std::make_tuple(NameSortKey(b->Type), NameSortKey(b->Name), b->Language);
  });
  std::vector<TTypeGroup> types;
  for (const TPeResource* resource : sorted) {
    if (types.empty() || !SameName(types.back().Type, resource->Type)) types.push_back({resource->Type, {}});
    auto& names = types.back().Names;
    if (names.empty() || !SameName(names.back().Name, resource->Name)) names.push_back({resource->Name, {}});
    names.back().Languages.push_back({resource});
  }
  return types;
}

std::uint32_t DirectorySize(std::size_t entries) {
  return kDirectoryHeaderSize + kDirectoryEntrySize * static_cast<std::uint32_t>(entries);
}

// A 16-bit length followed by the UTF-16 units, with no terminating zero: a two-letter name takes
// 6 bytes. StoreString must write exactly this much.
std::uint32_t StringSize(const TResourceName& name) {
  return 2 + 2 * static_cast<std::uint32_t>(Utf8ToUtf16(name.Name).size());
}

// Lays out, in order: all directory tables (breadth first), the directory
// strings, the data entries, and the data, each resource 8-byte aligned.
std::uint32_t LayOut(std::vector<TTypeGroup>& types) {
  // For a single version resource the three tables take 24 bytes each, at 0, 24 and 48. No strings
  // follow, the data entry sits at 72 and the data at 88, so the result is 88 plus the data size.
  std::uint32_t offset = DirectorySize(types.size());
  for (TTypeGroup& type : types) {
    type.DirectoryOffset = offset;
    offset += DirectorySize(type.Names.size());
  }
  for (TTypeGroup& type : types) {
    for (TNameGroup& name : type.Names) {
      name.DirectoryOffset = offset;
      offset += DirectorySize(name.Languages.size());
    }
  }
  for (TTypeGroup& type : types) {
    // std::exchange returns the old offset and advances the running one in a single step.
    if (!type.Type.Name.empty()) type.StringOffset = std::exchange(offset, offset + StringSize(type.Type));
    for (TNameGroup& name : type.Names) {
      if (!name.Name.Name.empty()) name.StringOffset = std::exchange(offset, offset + StringSize(name.Name));
    }
  }
  // Strings are multiples of 2 bytes, so they can end between 4-byte boundaries, while the data
  // entries consist of 32-bit fields.
  offset = AlignUp(offset, 4);
  for (TTypeGroup& type : types) {
    for (TNameGroup& name : type.Names) {
      for (TLeaf& leaf : name.Languages) leaf.EntryOffset = std::exchange(offset, offset + kDataEntrySize);
    }
  }
  for (TTypeGroup& type : types) {
    for (TNameGroup& name : type.Names) {
      for (TLeaf& leaf : name.Languages) {
        leaf.DataOffset = AlignUp(offset, 8);
        offset = leaf.DataOffset + static_cast<std::uint32_t>(leaf.Resource->Data.size());
      }
    }
  }
  // The end isn't padded. BuildPeImage uses this exact size as the virtual size and rounds up only
  // the size in the file.
  return offset;
}

void StoreDirectoryHeader(std::string& out, std::uint32_t at, std::size_t namedCount, std::size_t idCount) {
  Store16(out, at + 12, namedCount);
  Store16(out, at + 14, idCount);
}

// Writes the type and name levels, whose entries all lead to subdirectories. `nameOf` picks the
// member that identifies a child, so one template serves both group types. The children must
// already be sorted with strings before ids, because the header stores only the two counts.
template <typename TGroup>
void StoreDirectory(std::string& out, std::uint32_t at, const std::vector<TGroup>& children,
                    const TResourceName& (*nameOf)(const TGroup&)) {
  const auto named = std::count_if(children.begin(), children.end(),
                                   [&](const TGroup& child) { return !nameOf(child).Name.empty(); });
  StoreDirectoryHeader(out, at, static_cast<std::size_t>(named), children.size() - static_cast<std::size_t>(named));
  std::uint32_t entry = at + kDirectoryHeaderSize;
  for (const TGroup& child : children) {
    const TResourceName& name = nameOf(child);
    Store32(out, entry, name.Name.empty() ? name.Id : kHighBit | child.StringOffset);
    Store32(out, entry + 4, kHighBit | child.DirectoryOffset);
    entry += kDirectoryEntrySize;
  }
}

void StoreString(std::string& out, std::uint32_t at, const TResourceName& name) {
  const std::u16string text = Utf8ToUtf16(name.Name);
  Store16(out, at, text.size());
  for (std::size_t i = 0; i < text.size(); ++i) Store16(out, at + 2 + 2 * i, text[i]);
}

const TResourceName& TypeOf(const TTypeGroup& group) { return group.Type; }
const TResourceName& NameOf(const TNameGroup& group) { return group.Name; }

// The contents of the ".rsrc" section placed at `sectionRva`.
std::string BuildResourceSection(const std::vector<TPeResource>& resources, std::uint32_t sectionRva) {
  std::vector<TTypeGroup> types = GroupResources(resources);
  // The layout must come first: it fills in the offsets that the stores below use and yields the
  // size of the buffer.
  std::string out(LayOut(types), '\0');
  StoreDirectory(out, 0, types, &TypeOf);
  for (const TTypeGroup& type : types) {
    StoreDirectory(out, type.DirectoryOffset, type.Names, &NameOf);
    if (!type.Type.Name.empty()) StoreString(out, type.StringOffset, type.Type);
    for (const TNameGroup& name : type.Names) {
      if (!name.Name.Name.empty()) StoreString(out, name.StringOffset, name.Name);
      // Languages are numbers, so the count of named entries is 0. This level is written here
      // because its entries point to data entries, with the high bit clear.
      StoreDirectoryHeader(out, name.DirectoryOffset, 0, name.Languages.size());
      std::uint32_t entry = name.DirectoryOffset + kDirectoryHeaderSize;
      for (const TLeaf& leaf : name.Languages) {
        Store32(out, entry, leaf.Resource->Language);
        Store32(out, entry + 4, leaf.EntryOffset);
        entry += kDirectoryEntrySize;
        // The data entry holds an address in the loaded image, unlike the other offsets, which
        // count from the section start. The section is therefore valid only at the given
        // sectionRva.
        Store32(out, leaf.EntryOffset, sectionRva + leaf.DataOffset);
        Store32(out, leaf.EntryOffset + 4, leaf.Resource->Data.size());
        // Replaces a range of the same length, so nothing behind it moves.
        out.replace(leaf.DataOffset, leaf.Resource->Data.size(), leaf.Resource->Data);
      }
    }
  }
  return out;
}

// ---- Headers -------------------------------------------------------------------------

struct TSectionPlan {
  const char* Name;
  std::uint32_t Rva;
  std::uint32_t VirtualSize;
  std::uint32_t RawOffset;
  std::uint32_t RawSize;
  std::uint32_t Characteristics;
};

constexpr std::uint32_t kCodeSection = 0x60000020;  // code, execute, read
constexpr std::uint32_t kDataSection = 0x40000040;  // initialised data, read

void StoreDosHeader(std::string& out) {
  out[0] = 'M';
  out[1] = 'Z';
  Store16(out, 0x02, 0x90);    // bytes on the last page
  Store16(out, 0x04, 3);       // pages
  Store16(out, 0x08, 4);       // header paragraphs
  Store16(out, 0x0C, 0xFFFF);  // maximum extra paragraphs
  Store16(out, 0x10, 0xB8);    // initial SP
  Store16(out, 0x18, 0x40);    // relocation table
  // The loader follows this field to the PE signature.
  Store32(out, 0x3C, kPeHeaderOffset);
}

// File header and optional header; returns the offset of the section table.
std::size_t StoreNtHeaders(std::string& out, TPeFormat format, const std::vector<TSectionPlan>& sections,
                           std::uint32_t imageSize, std::uint32_t resourceRva, std::uint32_t resourceSize) {
  const bool wide = format == TPeFormat::Pe32Plus;
  const std::size_t fileHeader = kPeHeaderOffset + 4;
  const std::size_t optional = fileHeader + 20;
  // A fixed part of 112 or 96 bytes plus 16 data directories of 8 bytes: 112 + 128 = 240, and 96 +
  // 128 = 224.
  const std::uint16_t optionalSize = wide ? 240 : 224;
  // The explicit length matters, because the signature ends in two zero bytes that a C string
  // would lose.
  out.replace(kPeHeaderOffset, 4, std::string("PE\0\0", 4));
  Store16(out, fileHeader, wide ? 0x8664 : 0x014C);  // x64 / i386
  Store16(out, fileHeader + 2, sections.size());
  Store16(out, fileHeader + 16, optionalSize);
  // Relocations stripped, executable; 32-bit machine or large-address aware.
  Store16(out, fileHeader + 18, wide ? 0x0023 : 0x0103);

  Store16(out, optional, wide ? 0x20B : 0x10B);
  out[optional + 2] = 14;                                 // linker version
  Store32(out, optional + 4, sections.front().RawSize);  // size of code
  // The last section is the resource section only if there are resources; otherwise it is the
  // code, which must not be counted as data.
  Store32(out, optional + 8, resourceSize == 0 ? 0 : sections.back().RawSize);
  Store32(out, optional + 16, kTextRva);  // entry point
  Store32(out, optional + 20, kTextRva);  // base of code
  // PE32+ has no base-of-data field and uses its 4 bytes to widen the image base to 8. Both
  // variants end at offset 32, so the fields that follow share their offsets.
  if (wide) {
    Store(out, optional + 24, 0x140000000, 8);
  } else {
    Store32(out, optional + 24, kTextRva + kSectionAlignment);  // base of data
    Store32(out, optional + 28, 0x400000);
  }
  Store32(out, optional + 32, kSectionAlignment);
  Store32(out, optional + 36, kFileAlignment);
  Store16(out, optional + 40, 6);  // operating system version 6.0
  Store16(out, optional + 48, 6);  // subsystem version 6.0
  Store32(out, optional + 56, imageSize);
  Store32(out, optional + 60, kHeadersSize);
  Store16(out, optional + 68, 2);       // Windows GUI subsystem
  Store16(out, optional + 70, 0x8100);  // NX compatible, terminal-server aware
  const std::size_t sizes = optional + 72;  // stack and heap reserve and commit
  // These four sizes are the second place where the formats differ. They end at 72 + 32 = 104 or
  // 72 + 16 = 88, and two 32-bit fields then lead to the directories at 112 or 96.
  const unsigned width = wide ? 8 : 4;
  Store(out, sizes, 0x100000, width);
  Store(out, sizes + width, 0x1000, width);
  Store(out, sizes + 2 * width, 0x100000, width);
  Store(out, sizes + 3 * width, 0x1000, width);
  const std::size_t directories = optional + (wide ? 112 : 96);
  Store32(out, directories - 4, 16);  // number of data directories
  // Entry 2 of the data directories is the resource table; address and size are both 0 when there
  // are no resources.
  Store32(out, directories + 8 * 2, resourceRva);
  Store32(out, directories + 8 * 2 + 4, resourceSize);
  return optional + optionalSize;
}

void StoreSectionTable(std::string& out, std::size_t at, const std::vector<TSectionPlan>& sections) {
  for (const TSectionPlan& section : sections) {
    // Copies the name without its terminator; the remaining bytes of the 8-byte field are already
    // zero.
    out.replace(at, std::char_traits<char>::length(section.Name), section.Name);
    Store32(out, at + 8, section.VirtualSize);
    Store32(out, at + 12, section.Rva);
    Store32(out, at + 16, section.RawSize);
    Store32(out, at + 20, section.RawOffset);
    Store32(out, at + 36, section.Characteristics);
    at += 40;
  }
}

}  // namespace

std::string BuildPeImage(const std::vector<TPeResource>& resources, TPeFormat format) {
  // The same three bytes are valid in 32-bit and 64-bit code, so both formats share them. The
  // value returned in eax is 0.
  const std::string code = "\x31\xC0\xC3";  // xor eax, eax; ret
  std::vector<TSectionPlan> sections{{".text", kTextRva, static_cast<std::uint32_t>(code.size()), kHeadersSize,
                                      kFileAlignment, kCodeSection}};
  const std::uint32_t resourceRva = kTextRva + kSectionAlignment;
  const std::string resourceData = resources.empty() ? std::string() : BuildResourceSection(resources, resourceRva);
  const auto resourceSize = static_cast<std::uint32_t>(resourceData.size());
  if (!resources.empty()) {
    sections.push_back({".rsrc", resourceRva, resourceSize, kHeadersSize + kFileAlignment,
                        AlignUp(resourceSize, kFileAlignment), kDataSection});
  }
  // Taken only after the push_back above, which may move the elements and would leave an earlier
  // reference dangling.
  const TSectionPlan& last = sections.back();
  // The size in memory is rounded to whole pages of 0x1000: without resources 0x1000 + 3 becomes
  // 0x2000, and with a small resource section the result is 0x3000.
  const std::uint32_t imageSize = AlignUp(last.Rva + last.VirtualSize, kSectionAlignment);

  // The file ends with the last section's raw data: 0x400 bytes without resources, 0x600 when the
  // resource section fits into one unit of 0x200.
  std::string image(last.RawOffset + last.RawSize, '\0');
  StoreDosHeader(image);
  const std::size_t table =
      StoreNtHeaders(image, format, sections, imageSize, resources.empty() ? 0 : resourceRva, resourceSize);
  StoreSectionTable(image, table, sections);
  image.replace(kHeadersSize, code.size(), code);
  if (!resources.empty()) image.replace(sections.back().RawOffset, resourceData.size(), resourceData);
  return image;
}

std::string BuildPeImageWithVersion(std::string_view versionBlock, TPeFormat format, std::uint16_t language) {
  return BuildPeImage({{{16, {}}, {1, {}}, language, std::string(versionBlock)}}, format);
}

}  // namespace olm::platform

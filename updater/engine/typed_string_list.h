#pragma once
// A list of strings, each carrying one owned object. Strings compare without
// regard to case (the file-name fold of file_name_case.h). Deleting an entry or clearing the list
// frees its objects. Plain object; not shared between threads.

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/exception.h"
#include "updater/engine/file_name_case.h"

namespace olm {

template <class T>
class TTypedStringList {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  const std::string& Strings(int index) const { return Item(index).S; }

  // Appends; the list counts as unsorted afterwards. Returns the new index.
  int AddData(std::string s, std::unique_ptr<T> data) {
    std::u32string folded = FoldFileName(s);
    FItems.push_back({std::move(s), std::move(data), std::move(folded)});
    FSorted = false;
    return Count() - 1;
  }
  T* GetData(int index) const { return Item(index).Data.get(); }
  // Replaces (and frees) the object at `index`.
  void SetData(int index, std::unique_ptr<T> value) { Item(index).Data = std::move(value); }
  // Index of the object by identity (linear search), -1 when absent.
  int IndexOfData(const T* data) const {
    for (int i = 0; i < Count(); ++i)
      if (FItems[static_cast<size_t>(i)].Data.get() == data) return i;
    return -1;
  }
  // Index of the first string equal to `s` without regard to case, -1 when absent.
  // Binary search once sorted, linear before.
  int IndexOf(std::string_view s) const {
    const std::u32string folded = FoldFileName(s);
    if (!FSorted) {
      for (int i = 0; i < Count(); ++i)
        if (FItems[static_cast<size_t>(i)].Folded == folded) return i;
      return -1;
    }
    const auto it = std::lower_bound(FItems.begin(), FItems.end(), folded,
                                     [](const TItem& item, const std::u32string& v) { return item.Folded < v; });
    if (it == FItems.end() || it->Folded != folded) return -1;
    return static_cast<int>(it - FItems.begin());
  }
  void Delete(int index) { FItems.erase(FItems.begin() + CheckedIndex(index)); }
  void Clear() {
    FItems.clear();
    FSorted = false;
  }
  // Case-insensitive order; equal strings keep their relative order.
  void Sort() {
    // The positions are sorted and each item moves once, into its place.
    std::vector<size_t> order(FItems.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return FItems[a].Folded < FItems[b].Folded; });
    std::vector<TItem> sorted;
    sorted.reserve(FItems.size());
    for (const size_t index : order) sorted.push_back(std::move(FItems[index]));
    FItems = std::move(sorted);
    FSorted = true;
  }
  bool Sorted() const { return FSorted; }

 private:
  struct TItem {
    std::string S;
    std::unique_ptr<T> Data;
    std::u32string Folded;  // S folded once, for the order and the look-ups
  };

  size_t CheckedIndex(int index) const {
    if (index < 0 || index >= Count())
      throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    return static_cast<size_t>(index);
  }
  TItem& Item(int index) { return FItems[CheckedIndex(index)]; }
  const TItem& Item(int index) const { return FItems[CheckedIndex(index)]; }

  std::vector<TItem> FItems;
  bool FSorted = false;
};

}  // namespace olm

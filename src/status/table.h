// Text tables for a terminal: rows of cells whose columns line up by
// display width.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace orvctl {

// The cells of a table back to back in one buffer, each with its display
// width measured once, so that a table of thousands of rows costs one
// allocation per line rather than one per cell.
class Table {
 public:
  // `textBytes`, when known, is room for all the cells' text, so that the
  // buffer is laid out once (grown, it would be held twice over a moment).
  Table(size_t rows, size_t columns, size_t textBytes = 0) {
    ends_.reserve(rows * columns);
    widths_.reserve(rows * columns);
    rowEnds_.reserve(rows);
    text_.reserve(textBytes != 0 ? textBytes : rows * columns * 12);
  }

  // A cell whose text is already clean.
  void add(std::string_view clean) {
    size_t start = text_.size();
    text_.append(clean);
    close(start);
  }
  // A daemon text, cleaned on the way in.
  void addSanitized(std::string_view raw) {
    size_t start = text_.size();
    orv::appendSanitized(text_, raw);
    close(start);
  }
  // A cell written by `write`, which appends its text to the buffer it is
  // given.
  template <typename Write>
  void addWith(Write&& write) {
    size_t start = text_.size();
    write(text_);
    close(start);
  }
  void endRow() { rowEnds_.push_back(ends_.size()); }

  // One line per row: cells joined by two spaces, every cell but the last
  // padded to its column's width.
  std::vector<std::string> lines() const {
    std::vector<size_t> columnWidths;
    size_t cell = 0;
    for (size_t rowEnd : rowEnds_) {
      if (columnWidths.size() < rowEnd - cell) columnWidths.resize(rowEnd - cell, 0);
      for (size_t c = 0; cell < rowEnd; ++cell, ++c) {
        columnWidths[c] = std::max<size_t>(columnWidths[c], widths_[cell]);
      }
    }
    std::vector<std::string> out;
    out.reserve(rowEnds_.size());
    cell = 0;
    for (size_t rowEnd : rowEnds_) {
      const size_t rowStart = cell;
      size_t bytes = 0;
      for (size_t k = rowStart, c = 0; k < rowEnd; ++k, ++c) {
        bytes += cellText(k).size() + (k > rowStart ? 2 : 0) + padding(k, c, rowEnd, columnWidths);
      }
      std::string line;
      line.reserve(bytes);
      for (size_t c = 0; cell < rowEnd; ++cell, ++c) {
        if (cell > rowStart) line.append("  ");
        line.append(cellText(cell));
        line.append(padding(cell, c, rowEnd, columnWidths), ' ');
      }
      out.push_back(std::move(line));
    }
    return out;
  }

 private:
  void close(size_t start) {
    ends_.push_back(static_cast<uint32_t>(text_.size()));
    widths_.push_back(
        static_cast<uint32_t>(orv::displayWidth(std::string_view(text_).substr(start))));
  }
  std::string_view cellText(size_t k) const {
    size_t start = k == 0 ? 0 : ends_[k - 1];
    return std::string_view(text_).substr(start, ends_[k] - start);
  }
  size_t padding(size_t k, size_t column, size_t rowEnd, const std::vector<size_t>& widths) const {
    if (k + 1 == rowEnd || widths[column] <= widths_[k]) return 0;
    return widths[column] - widths_[k];
  }

  std::string text_;
  // 32 bits: a table is made of one daemon reply, at most 64 MiB.
  std::vector<uint32_t> ends_;    // end offset of each cell in text_
  std::vector<uint32_t> widths_;  // display width of each cell
  std::vector<size_t> rowEnds_;   // cells up to the end of each row
};

}  // namespace orvctl

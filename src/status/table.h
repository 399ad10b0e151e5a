// Text tables for a terminal: rows of cells whose columns line up by
// display width.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "encode/block.h"

namespace orvctl {

// The cells of a table back to back in one buffer, each cleaned and its
// display width measured once as it is added, so that a table of thousands
// of rows costs a few allocations in all; its lines are laid out only as
// they are written.
class Table {
 public:
  Table() = default;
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
  // A daemon text, cleaned on the way in. Printable ASCII, the usual
  // text, is clean as it is and one column per byte.
  void addSanitized(std::string_view raw) {
    size_t start = text_.size();
    namespace block = orv::encode::block;
    const size_t tail =
        block::skipPlain(raw, 0, [](block::Bytes b) { return (b < 0x20) | (b >= 0x7F); });
    if (std::all_of(raw.begin() + static_cast<ptrdiff_t>(tail), raw.end(),
                    [](char c) { return static_cast<unsigned char>(c - 0x20) < 0x5F; })) {
      text_.append(raw);
      closeWithWidth(raw.size());
      return;
    }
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
  void endRow() {
    rowEnds_.push_back(ends_.size());
    column_ = 0;
  }

  size_t rows() const { return rowEnds_.size(); }

  // The rows as lines: cells joined by two spaces, every cell but the last
  // padded to its column's width. Each line is handed to `line` as a view
  // of one buffer that the next line overwrites.
  template <typename Line>
  void forEachLine(Line&& line) const {
    std::string buffer;
    size_t cell = 0;
    for (size_t rowEnd : rowEnds_) {
      // Sized first, then filled in place: a row is a dozen pieces.
      size_t bytes = 0;
      for (size_t k = cell, c = 0; k < rowEnd; ++k, ++c) {
        bytes += cellText(k).size() + (k > cell ? 2 : 0) + padding(k, c, rowEnd);
      }
      buffer.resize(bytes);
      char* at = buffer.data();
      for (size_t c = 0, rowStart = cell; cell < rowEnd; ++cell, ++c) {
        if (cell > rowStart) {
          at[0] = at[1] = ' ';
          at += 2;
        }
        const std::string_view text = cellText(cell);
        std::memcpy(at, text.data(), text.size());
        at += text.size();
        const size_t pad = padding(cell, c, rowEnd);
        std::memset(at, ' ', pad);
        at += pad;
      }
      line(std::string_view(buffer));
    }
  }

  // The bytes of all lines together.
  size_t lineBytes() const {
    size_t bytes = 0;
    size_t cell = 0;
    for (size_t rowEnd : rowEnds_) {
      for (size_t c = 0, rowStart = cell; cell < rowEnd; ++cell, ++c) {
        bytes += cellText(cell).size() + (cell > rowStart ? 2 : 0) + padding(cell, c, rowEnd);
      }
    }
    return bytes;
  }

 private:
  void close(size_t start) {
    closeWithWidth(orv::displayWidth(std::string_view(text_).substr(start)));
  }
  void closeWithWidth(size_t width) {
    if (columnWidths_.size() <= column_) columnWidths_.resize(column_ + 1, 0);
    columnWidths_[column_] = std::max(columnWidths_[column_], width);
    ++column_;
    ends_.push_back(static_cast<uint32_t>(text_.size()));
    widths_.push_back(static_cast<uint32_t>(width));
  }
  std::string_view cellText(size_t k) const {
    size_t start = k == 0 ? 0 : ends_[k - 1];
    return std::string_view(text_).substr(start, ends_[k] - start);
  }
  size_t padding(size_t k, size_t column, size_t rowEnd) const {
    if (k + 1 == rowEnd || columnWidths_[column] <= widths_[k]) return 0;
    return columnWidths_[column] - widths_[k];
  }

  std::string text_;
  // 32 bits: a table is made of one daemon reply, at most 64 MiB.
  std::vector<uint32_t> ends_;        // end offset of each cell in text_
  std::vector<uint32_t> widths_;      // display width of each cell
  std::vector<size_t> rowEnds_;       // cells up to the end of each row
  std::vector<size_t> columnWidths_;  // the widest cell of each column
  size_t column_ = 0;                 // the column of the next cell
};

}  // namespace orvctl

// Text tables for a terminal: rows of cells whose columns line up by
// display width.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/block.h"
#include "core/text.h"

namespace orv::status {

// The cells of a table, each cleaned and its display width measured once as
// it is added, so that a table of thousands of rows costs a few allocations
// in all; its lines are laid out only as they are written. A cell that is
// clean as it stands in `source`, the buffer the table is made from, is
// referred to there; the others are kept back to back in the table's own
// buffer.
class Table {
 public:
  Table() = default;
  // `source`, when given, must outlive the table's lines. `textBytes`, when
  // known, is room for the text the table keeps itself, so that its buffer
  // is laid out once (grown, it would be held twice over a moment).
  Table(size_t rows, size_t columns, size_t textBytes = 0, std::string_view source = {})
      : source_(source) {
    cells_.reserve(rows * columns);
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
    namespace block = orv::block;
    if (block::skipPlain(raw, 0, [](block::Bytes b) { return (b < 0x20) | (b >= 0x7F); }) ==
        raw.size()) {
      if (inSource(raw)) {
        closeInSource(raw);
        return;
      }
      size_t start = text_.size();
      text_.append(raw);
      closeWithWidth(start, raw.size());
      return;
    }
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
  void endRow() {
    rowEnds_.push_back(cells_.size());
    column_ = 0;
  }

  size_t rows() const { return rowEnds_.size(); }

  // The rows as lines: cells joined by two spaces, every cell but the last
  // padded to its column's width. Each line is handed to `line` as a view
  // of one buffer that the next line overwrites.
  template <typename Line>
  void forEachLine(Line&& line) const {
    // Room for the longest line there can be, made once: every row is then
    // written in one pass over its cells.
    size_t room = 0;
    for (size_t c = 0; c < columnWidths_.size(); ++c) {
      room += columnBytes_[c] + columnWidths_[c] + 2;
    }
    std::string buffer(room, ' ');
    size_t cell = 0;
    for (size_t rowEnd : rowEnds_) {
      char* const start = buffer.data();
      char* at = start;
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
      line(std::string_view(start, static_cast<size_t>(at - start)));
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
  // 32 bits: a table is made of one daemon reply, at most 64 MiB.
  struct Cell {
    uint32_t offset;      // in source_ or text_
    uint32_t size;        // bytes
    uint32_t width : 31;  // display width
    uint32_t inSource : 1;
  };

  bool inSource(std::string_view s) const {
    const std::less_equal<const char*> le;
    return !source_.empty() && le(source_.data(), s.data()) &&
           le(s.data() + s.size(), source_.data() + source_.size());
  }
  void close(size_t start) {
    closeWithWidth(start, orv::displayWidth(std::string_view(text_).substr(start)));
  }
  void closeWithWidth(size_t start, size_t width) {
    push({static_cast<uint32_t>(start), static_cast<uint32_t>(text_.size() - start),
          static_cast<uint32_t>(width), 0});
  }
  void closeInSource(std::string_view s) {
    push({static_cast<uint32_t>(s.data() - source_.data()), static_cast<uint32_t>(s.size()),
          static_cast<uint32_t>(s.size()), 1});
  }
  void push(Cell cell) {
    if (columnWidths_.size() <= column_) {
      columnWidths_.resize(column_ + 1, 0);
      columnBytes_.resize(column_ + 1, 0);
    }
    columnWidths_[column_] = std::max<size_t>(columnWidths_[column_], cell.width);
    columnBytes_[column_] = std::max<size_t>(columnBytes_[column_], cell.size);
    ++column_;
    cells_.push_back(cell);
  }
  std::string_view cellText(size_t k) const {
    const Cell& cell = cells_[k];
    return (cell.inSource ? source_ : std::string_view(text_)).substr(cell.offset, cell.size);
  }
  size_t padding(size_t k, size_t column, size_t rowEnd) const {
    if (k + 1 == rowEnd || columnWidths_[column] <= cells_[k].width) return 0;
    return columnWidths_[column] - cells_[k].width;
  }

  std::string_view source_;
  std::string text_;
  std::vector<Cell> cells_;
  std::vector<size_t> rowEnds_;       // cells up to the end of each row
  std::vector<size_t> columnWidths_;  // the widest cell of each column
  std::vector<size_t> columnBytes_;   // the longest cell of each column, in bytes
  size_t column_ = 0;                 // the column of the next cell
};

}  // namespace orv::status

// A text box's lines in one buffer (text_lines.h says why).
#include "text_lines.h"

#include "internal.h"

namespace q7win::detail {

std::vector<std::string> TextLines::lineCells(size_t line) const {
    std::vector<std::string> out;
    out.reserve(columns_);
    for (size_t column = 0; column < columns_; ++column) out.emplace_back(cell(line, column));
    return out;
}

// An empty cell is {0, 0} wherever it was written, so it never points past
// the buffer's end when the text after it is written over.
void TextLines::pushLine(size_t offset, size_t size) {
    cells_.push_back(size ? Cell{offset, size} : Cell{});
    cells_.resize(cells_.size() + columns_ - 1);
}

void TextLines::addLine(const char *text) {
    size_t offset = bytes_.size();
    pushLine(offset, AppendCleanUtf8(bytes_, text));
}

void TextLines::addLineUtf8(std::string_view cleanText) {
    size_t offset = bytes_.size();
    bytes_.append(cleanText);
    pushLine(offset, cleanText.size());
}

void TextLines::setCell(size_t line, size_t column, const char *text) {
    Cell &c = cells_[line * columns_ + column];
    if (c.size > 0 && c.offset + c.size == bytes_.size())
        bytes_.resize(c.offset);  // the last text written (most often a new line's): written over
    else
        unused_ += c.size;
    size_t offset = bytes_.size();
    size_t size = AppendCleanUtf8(bytes_, text);
    c = size ? Cell{offset, size} : Cell{};
    compactIfWasteful();
}

// A box whose cells are rewritten again and again, and never cleared, would
// otherwise keep every text it ever showed.
void TextLines::compactIfWasteful() {
    if (unused_ < 4096 || unused_ < bytes_.size() / 2) return;
    std::string kept;
    kept.reserve(bytes_.size() - unused_);
    for (Cell &c : cells_) {
        if (c.size == 0) continue;
        size_t offset = kept.size();
        kept.append(bytes_, c.offset, c.size);
        c.offset = offset;
    }
    bytes_ = std::move(kept);
    unused_ = 0;
}

void TextLines::setColumns(size_t columns) {
    if (columns == columns_) return;
    std::vector<Cell> cells(size() * columns);
    for (size_t line = 0; line < size(); ++line)
        for (size_t column = 0; column < columns && column < columns_; ++column)
            cells[line * columns + column] = cells_[line * columns_ + column];
    for (size_t line = 0; line < size(); ++line)
        for (size_t column = columns; column < columns_; ++column) unused_ += cells_[line * columns_ + column].size;
    cells_ = std::move(cells);
    columns_ = columns;
    compactIfWasteful();
}

void TextLines::clear() {
    bytes_.clear();
    cells_.clear();
    unused_ = 0;
}

}  // namespace q7win::detail

// A text box's lines: every cell's UTF-8 in one growing buffer, each cell an
// offset and a length into it, line after line. The game list is cleared and
// filled again on every list cycle (1000 lines and more); kept like this, a
// refill allocates nothing once the two buffers have grown to the list's size,
// where a vector of strings per line took a heap block or two per line.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace q7win::detail {

class TextLines {
public:
    size_t size() const { return cells_.size() / columns_; }
    bool empty() const { return cells_.empty(); }
    size_t columns() const { return columns_; }
    std::string_view cell(size_t line, size_t column) const {
        const Cell &c = cells_[line * columns_ + column];
        return std::string_view(bytes_.data() + c.offset, c.size);
    }
    std::vector<std::string> lineCells(size_t line) const;

    // Each takes text as the module gives it and keeps it cleaned (CleanUtf8's
    // rule); the other columns of a new line are empty.
    void addLine(const char *text);
    void addLineUtf8(std::string_view cleanText);  // text already clean UTF-8
    void setCell(size_t line, size_t column, const char *text);
    // Keeps the cells of the columns that stay; new columns are empty.
    void setColumns(size_t columns);
    void clear();  // keeps the buffers' room

private:
    struct Cell {
        size_t offset = 0;
        size_t size = 0;
    };
    void pushLine(size_t offset, size_t size);
    void compactIfWasteful();

    std::string bytes_;
    std::vector<Cell> cells_;  // size() * columns_ of them, line after line
    size_t columns_ = 1;
    size_t unused_ = 0;        // bytes of cells replaced since the last clear
};

}  // namespace q7win::detail

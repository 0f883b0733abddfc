// A password on its way from the player to the key derived from it: moved,
// never copied, and wiped wherever it ends.
#pragma once
#include <sodium.h>

#include <string>

namespace q7fe {

class Secret {
public:
    Secret() = default;
    explicit Secret(std::string text) : text_(std::move(text)) {}
    // A moved std::string may leave its characters behind in a short
    // string's buffer: the text is copied, and the one left wiped.
    Secret(Secret &&other) : text_(other.text_) { other.Wipe(); }
    Secret &operator=(Secret &&other) {
        if (this != &other) {
            Wipe();
            text_ = other.text_;
            other.Wipe();
        }
        return *this;
    }
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    ~Secret() { Wipe(); }

    const std::string &Text() const { return text_; }
    bool Empty() const { return text_.empty(); }
    size_t Size() const { return text_.size(); }

private:
    void Wipe() {
        if (!text_.empty()) sodium_memzero(text_.data(), text_.size());
        text_.clear();
    }
    std::string text_;
};

}  // namespace q7fe

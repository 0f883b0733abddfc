// The one rule for every text a game carries, whether it comes from the games
// file or from the network: protocol/text_rule.h's (valid UTF-8, no control,
// bidirectional or line-breaking characters), and no '|'.
#pragma once
#include <string>
#include <string_view>

namespace q7lan {

// What is wrong with the text, in a few words ("holds a control character"),
// or empty when it is fine. Never quotes the text, so it is safe for passwords.
std::string TextProblem(std::string_view text);

}  // namespace q7lan

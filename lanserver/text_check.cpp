// Text rules shared by the games file and the request handler.
#include "text_check.h"

#include "protocol/text_rule.h"

namespace q7lan {

std::string TextProblem(std::string_view text) {
    // The first problem in the text is the one named, as a reader scans it.
    std::optional<q7proto::TextFault> fault = q7proto::FirstTextFault(text);
    size_t bar = text.find('|');
    if (bar != std::string_view::npos && (!fault || bar < fault->at)) return "holds a '|'";
    return fault ? fault->what : std::string();
}

}  // namespace q7lan

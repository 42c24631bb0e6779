// The page's grant for the desktop framework's own operations (window queries, events, link
// opener...). The program's named commands are never looked up here.
#pragma once

#include <span>
#include <string_view>

namespace tavrin::config {

inline constexpr std::string_view kMainWindowLabel = "main";

struct Operation {
    std::string_view group;
    std::string_view name;
};

// Every operation granted to the application's own pages in the window "main".
std::span<const Operation> granted_operations();

}  // namespace tavrin::config

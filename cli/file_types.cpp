// Content types of ids, for listings and filters.
#include "sources.hpp"

namespace kestrine_cli {

std::optional<std::string> type_name_for(std::string_view, std::uint32_t) { return std::nullopt; }

}  // namespace kestrine_cli

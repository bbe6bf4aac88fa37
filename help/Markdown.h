// Markdown text of a help page to the HTML of its blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morvandelisk::help {

// Quotes, lists, links, emphasis and superscripts nest at most this deep;
// deeper content stays text, so no input can exhaust the stack.
constexpr int kMarkdownMaxDepth = 64;

std::string MarkdownToHTML(std::string_view source);
std::string EscapeHTML(std::string_view text);

}  // namespace morvandelisk::help

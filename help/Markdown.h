// Markdown text of a help page to the HTML of its blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morvandelisk::help {

// Quotes, lists, links, emphasis and superscripts nest at most this deep;
// deeper content stays text, so no input can exhaust the stack.
constexpr int kMarkdownMaxDepth = 64;

// The most HTML one page converts to: four times the most source a page is
// read from (256 KiB, kMaxPageSourceBytes), and eight times what the view
// shows of it. A table pads every row to its header's columns and a link
// written by reference copies the reference's URL at every use, so a page
// could otherwise ask for gigabytes. Past it the page ends with the view's
// note that the rest is not shown, in the markup the view's own cut writes.
constexpr std::size_t kMaxMarkdownHTMLBytes = 1u << 20;

std::string MarkdownToHTML(std::string_view source);
std::string EscapeHTML(std::string_view text);

}  // namespace morvandelisk::help

// The HTML the help view is given: every page, from an archive or converted
// from Markdown, is rewritten here before Qt's rich text sees it.
#pragma once

#include <string>
#include <string_view>

namespace morvandelisk::help {

// Qt lays out each nesting level of tables about twice over, and deep lists
// and block quotes cost time in proportion to the square of their depth: a
// page of 20 KB inside three nested tables already takes some 80 ms. Tables,
// lists and block quotes together nest at most kMaxViewNesting deep, tables
// among them at most kMaxViewTableNesting; deeper ones are flattened into
// their text, with line breaks where rows, items and quotes were.
constexpr int kMaxViewNesting = 16;
constexpr int kMaxViewTableNesting = 3;
// Any element opened inside this many open elements is dropped (its text
// stays): Qt's parser and layout grow with the square of the depth as well.
constexpr int kMaxViewOpenElements = 256;

// Re-tokenises the page and writes it back in one canonical form: tags with
// double-quoted attributes, implied end tags written out, every element
// closed, comments, declarations and scripts dropped, and every "<" that
// starts no tag escaped. So the nesting Qt parses is at most the nesting
// counted here, whatever the page's markup. Also rewrites what Qt's rich
// text ignores: <mark> and <del> become styled spans and strike-through, and a
// plain <table> gets rules.
std::string HTMLForView(std::string_view html);

}  // namespace morvandelisk::help

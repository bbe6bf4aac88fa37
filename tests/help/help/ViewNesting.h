// Nesting of what HTMLForView writes, counted from its canonical markup (no
// "<" outside tags) by a scanner of its own, to check the bounds from outside.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace helptest {

struct ViewNesting {
  int Nest = 0;   // tables, lists and block quotes
  int Tables = 0;
  int Open = 0;   // any element but the void ones
  bool Balanced = true;
};

inline ViewNesting MaxNesting(std::string_view html) {
  static const char* const voids[] = {"br", "hr", "img", "input", "meta", "link", "col", "area", "base", "wbr",
                                      "param", "source", "embed", "frame", "basefont", "isindex", "keygen", "track"};
  ViewNesting now, max;
  for (std::size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i + 1)) {
    bool closing = i + 1 < html.size() && html[i + 1] == '/';
    std::size_t b = i + (closing ? 2 : 1), e = b;
    while (e < html.size() && html[e] != ' ' && html[e] != '>' && html[e] != '/') ++e;
    std::string name(html.substr(b, e - b));
    bool isVoid = std::find(std::begin(voids), std::end(voids), name) != std::end(voids);
    if (isVoid) continue;
    bool nest = name == "table" || name == "ul" || name == "ol" || name == "dl" || name == "dir" || name == "menu" ||
                name == "blockquote";
    int step = closing ? -1 : 1;
    now.Open += step;
    if (nest) now.Nest += step;
    if (name == "table") now.Tables += step;
    if (now.Open < 0 || now.Nest < 0 || now.Tables < 0) max.Balanced = false;
    max.Nest = std::max(max.Nest, now.Nest);
    max.Tables = std::max(max.Tables, now.Tables);
    max.Open = std::max(max.Open, now.Open);
  }
  if (now.Open != 0) max.Balanced = false;
  return max;
}

}  // namespace helptest

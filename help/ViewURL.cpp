#include "help/ViewURL.h"

#include <algorithm>
#include <cstring>

#include "help/HelpModel.h"
#include "help/ViewChars.h"

namespace morvandelisk::help {

namespace view {

namespace {

// Without the space and control characters around it, and without the tabs
// and line breaks inside, which browsers drop too.
std::string TrimmedURL(std::string_view v) {
  std::size_t b = 0, e = v.size();
  while (b < e && static_cast<unsigned char>(v[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(v[e - 1]) <= ' ') --e;
  std::string out;
  for (std::size_t i = b; i < e; ++i)
    if (v[i] != '\t' && v[i] != '\n' && v[i] != '\r') out += v[i];
  return out;
}

// The URL's scheme in lower case, empty for a relative reference.
std::string SchemeOf(std::string_view v) {
  if (v.empty() || !IsLetter(v[0])) return {};
  std::size_t i = 1;
  while (i < v.size() && (IsLetter(v[i]) || IsDigit(v[i]) || v[i] == '+' || v[i] == '-' || v[i] == '.')) ++i;
  if (i >= v.size() || v[i] != ':') return {};
  return LowerAscii(v.substr(0, i));
}

// The path the provider maps a help URL to, below the archives' "virtualweb/"
// (decoded as the provider decodes it).
std::string PathInHelp(std::string_view url) { return THelpModel::ArchivePathOf(url).substr(sizeof "virtualweb/" - 1); }

// The folder of a help URL's archive path below "virtualweb/", with its "/".
std::string FolderOf(std::string_view pageURL) {
  pageURL = pageURL.substr(0, pageURL.find_first_of("?#"));
  std::string path = PathInHelp(pageURL);
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The decoded path `rest` read from `base`, as "a/./b/../c" reads "a/c";
// ".." never climbs above the top. A path that names a folder ends in "/".
std::string JoinedPath(const TURLBase& base, std::string_view rest) {
  std::vector<std::string_view> own;
  std::size_t pops = 0;
  bool directory = false;
  for (std::size_t start = 0;;) {
    const std::size_t slash = rest.find('/', start);
    const std::string_view part =
        rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    directory = part == "." || part == "..";
    if (part == "..") {
      if (!own.empty())
        own.pop_back();
      else if (pops < base.Parts.size())
        ++pops;
    } else if (part != ".") {
      own.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string out;
  bool first = true;
  auto append = [&](std::string_view part) {
    if (!first) out += '/';
    out += part;
    first = false;
  };
  for (std::size_t k = 0; k + pops < base.Parts.size(); ++k) append(base.Parts[k]);
  for (std::string_view part : own) append(part);
  if (directory) out += '/';
  return out;
}

// Whether the decoded path names a folder (or nothing), whatever it is read
// from: its last segment is empty, "." or "..".
bool NamesFolder(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.empty() || last == "." || last == "..";
}

}  // namespace

TURLBase URLBaseOf(std::string_view pageURL) {
  TURLBase base;
  const std::string folder = FolderOf(pageURL);
  if (folder.empty()) return base;
  // The folder as the provider reads it (PathInHelp decoded it).
  for (std::size_t start = 0; start < folder.size();) {
    std::size_t slash = folder.find('/', start);
    if (slash == std::string::npos) slash = folder.size();
    const std::string_view part = std::string_view(folder).substr(start, slash - start);
    if (part == "..") {
      if (!base.Parts.empty()) base.Parts.pop_back();
    } else if (part != ".") {
      base.Parts.emplace_back(part);
    }
    start = slash + 1;
  }
  return base;
}

std::string ResolvedURL(std::string_view value, const TURLBase& base, TViewURLUse use) {
  std::string v = TrimmedURL(value);
  if (v.empty()) return {};
  if (use == TViewURLUse::Link && v[0] == '#') {  // a place on the same page
    std::string out = "#";
    out += EncodedURLPath(PercentDecoded(std::string_view(v).substr(1)));
    return out;
  }
  std::string scheme = SchemeOf(v);
  // A web page: the window hands it to the desktop's browser when clicked.
  if (use == TViewURLUse::Link && (scheme == "http" || scheme == "https")) return v;
  if (!scheme.empty() && scheme != "help") return {};
  const bool rooted = v[0] == '/' || v[0] == '\\';
  if (rooted && v.size() > 1 && (v[1] == '/' || v[1] == '\\')) return {};  // another host or a share
  std::string fragment;
  if (std::size_t hash = v.find('#'); hash != std::string::npos) {
    fragment = v.substr(hash + 1);
    v.resize(hash);
  }
  if (std::size_t query = v.find('?'); query != std::string::npos) v.resize(query);
  // The archive path the provider would map the URL to, as Qt resolves a
  // relative one against the page.
  const bool relative = scheme.empty() && !rooted;
  const std::string decoded =
      relative ? DecodedPath(TrimSpaces(v)) : PathInHelp(!scheme.empty() ? v : std::string(kHelpURLPrefix) + v);
  if (NamesFolder(decoded)) return {};
  std::string path = JoinedPath(relative ? base : TURLBase{}, decoded);
  std::size_t lead = 0;
  while (lead < path.size() && path[lead] == '/') ++lead;
  path.erase(0, lead);
  if (path.empty() || path.back() == '/') return {};
  std::string out = use == TViewURLUse::StyleSheet ? std::string("help:///") : std::string(kHelpURLPrefix);
  out += EncodedURLPath(path);
  if (use == TViewURLUse::Link && !fragment.empty()) {
    out += '#';
    out += EncodedURLPath(PercentDecoded(fragment));
  }
  return out;
}

// ResolvedURL while the URLs of a page or style sheet fit `room` (bytes
// written): past it, none.
std::string URLInRoom(std::string_view value, const TURLBase& base, TViewURLUse use, std::size_t* room) {
  if (room != nullptr && *room == 0) return {};
  std::string url = ResolvedURL(value, base, use);
  if (room == nullptr) return url;
  if (url.size() > *room) {
    *room = 0;
    return {};
  }
  *room -= url.size();
  return url;
}
}  // namespace view

std::string PercentDecoded(std::string_view s) {
  using view::HexValue;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string DecodedPath(std::string_view path) {
  std::string out = LowerAscii(PercentDecoded(path));
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string EncodedURLPath(std::string_view s) {
  using view::IsDigit;
  using view::IsLetter;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = IsLetter(ch) || IsDigit(ch) || (c != 0 && std::strchr("-._~!$&'()*+,;=@/", ch) != nullptr);
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string ViewURL(std::string_view value, std::string_view pageURL, TViewURLUse use) {
  return view::ResolvedURL(value, view::URLBaseOf(pageURL), use);
}

}  // namespace morvandelisk::help

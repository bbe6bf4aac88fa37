#include "help/HelpModel.h"

#include <algorithm>
#include <map>

#include "help/Markdown.h"
#include "help/Tagsift.h"
#include "help/ViewHTML.h"

namespace morvandelisk::help {

const char kHelpURLPrefix[] = "help://morvandelisk/";
const char kNotFoundPage[] =
    "<html><head><title>Error 404</title></head><body><h3><img src=\"notfound.imgfile\"/>The page cannot be "
    "found</h3><p>The page you are looking for might have been removed, had its name changed, or is temporarily "
    "unavailable</p><hr/><p>Please try the following:</p><ul><li>If you typed the page address in the "
    "here-non-existent Address bar, make it sure that you are using a real web browser and that the URL is spelled "
    "correctly.</li><li>Open your favorite web browser, and then look for links to the information you "
    "want.</li><li>Click the here-non-existent Back button to try another link.</li><li>Click the here-non-existent "
    "Search button to look for information on the Internet.</li></ul><p>HTTP 404 - File not found<br/>Morvandelisk "
    "Explorer</p></body></html>";

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string TrimSpaces(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

namespace {

// (A name as its archive writes it may use "\\" for "/".)
std::string Extension(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  std::size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return std::string(path.substr(dot));
}

}  // namespace

std::optional<std::string> PageTitle(std::string_view raw) {
  std::size_t open = raw.find("<title>"), close = raw.find("</title>");
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + 7) return std::nullopt;
  // As Qt will hold it: the bound counts the bytes it is handed.
  // (Four bytes of the page at most for each byte kept: "&lt;".)
  const std::string valid = ValidUTF8(raw.substr(open + 7, std::min(close - open - 7, 4 * kMaxTitleBytes + 8)));
  const std::string_view given = valid;
  std::string title;
  title.reserve(std::min(given.size(), kMaxTitleBytes));
  for (std::size_t i = 0; i < given.size() && title.size() < kMaxTitleBytes; ++i) {
    if (given.substr(i, 4) == "&lt;" || given.substr(i, 4) == "&gt;") {
      title += given[i + 1] == 'l' ? '<' : '>';
      i += 3;
    } else {
      title += given[i];
    }
  }
  // Cut between characters.
  if (title.size() < given.size()) {
    std::size_t end = title.size();
    while (end > 0 && (static_cast<unsigned char>(title[end - 1]) & 0xC0) == 0x80) --end;
    if (end > 0 && static_cast<unsigned char>(title[end - 1]) >= 0xC0) {
      const auto lead = static_cast<unsigned char>(title[end - 1]);
      const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (title.size() - (end - 1) < length) title.resize(end - 1);
    }
  }
  if (title.empty()) return std::nullopt;
  return title;
}

void THelpModel::Load(const std::uint8_t* builtIn, std::size_t builtInSize,
                      std::optional<std::vector<std::uint8_t>> userArchive) {
  HelpItems.clear();
  Archives.AddArchive(builtIn, builtInSize, "internalvirtualfs.zip");
  if (userArchive && userArchive->size() > kMaxUserArchiveSize)
    Archives.Refused.push_back({"virtualfs.zip", UserArchiveTooLarge()});
  else if (userArchive)
    Archives.AddArchive(std::move(*userArchive), "virtualfs.zip");
  Archives.BuildIndex();
  // The archive bytes read so far, begin to end, for each archive: no two
  // overlap.
  std::map<std::pair<const TYelkArchive*, std::uint64_t>, std::uint64_t> read;
  auto overlapsRead = [&](const TYelkArchive* archive, std::uint64_t begin, std::uint64_t end) {
    auto next = read.lower_bound({archive, begin});
    if (next != read.end() && next->first.first == archive && next->first.second < end) return true;
    if (next == read.begin()) return false;
    auto before = std::prev(next);
    return before->first.first == archive && before->second > begin;
  };
  // Each archive has its own bounds: a large one beside the tracker cannot
  // keep the built-in pages out of the index.
  struct TSpent {
    std::uint64_t Bytes = 0, Text = 0, Tags = 0, Sheets = kMaxStartupSheetBytes;
    std::size_t Pages = 0, LeftOut = 0, Unreadable = 0, SearchedInPart = 0;
    std::pair<std::string, std::string> FirstUnreadable;  // its path and why
  };
  std::map<const TYelkArchive*, TSpent> spent;
  for (const auto& [name, archive] : Archives.FileList) {
    std::string ext = LowerAscii(Extension(name));
    if (ext != ".htm" && ext != ".html" && ext != ".md") continue;
    const std::string path = NormalizeArchivePath(name);
    TSpent& used = spent[archive];
    const TYelkArchiveFile* entry = archive->Entry(path);
    std::uint64_t begin = 0, end = 0;
    if (!entry) continue;
    if (!archive->Extent(*entry, begin, end)) {  // its local header says it cannot be read
      if (used.Unreadable++ == 0) used.FirstUnreadable = {path, archive->Failure(*entry, kExtractBadData)};
      continue;
    }
    if (overlapsRead(archive, begin, end)) continue;
    if (used.Pages >= kMaxStartupPages || path.size() > kMaxStartupPathBytes ||
        used.Bytes + std::min<std::uint64_t>(entry->UncompressedSize, kMaxPageSourceBytes) > kStartupExtractBudget) {
      ++used.LeftOut;
      continue;
    }
    read[{archive, begin}] = end;
    ++used.Pages;
    bool cut = false;
    std::uint64_t read = 0;
    std::vector<std::uint8_t> out;
    const int code = archive->ExtractCode(path, out, kMaxPageSourceBytes, &cut, &read);
    used.Bytes += read;
    if (code != kExtractOk) {
      // Said below the contents, not hidden: the page is not listed.
      if (used.Unreadable++ == 0) used.FirstUnreadable = {path, archive->Failure(*entry, code)};
      continue;
    }
    used.Bytes += out.size();
    ExtractedAtStartup += out.size();
    std::string content(out.begin(), out.end());
    out.clear();
    out.shrink_to_fit();
    auto title = PageTitle(content);
    if (!title) continue;
    std::string url = path;
    if (std::size_t p = url.find("virtualweb/"); p != std::string::npos) url.erase(p, 11);
    // Encoded, so that the provider reads back the name (ArchivePathOf).
    url = kHelpURLPrefix + EncodedURLPath(url);
    // The text of what the view shows: the converter's indents would grow
    // with the square of a hostile page's depth. Its URLs show in no text:
    // they are read as from the top, so no URL costs the page's path (the
    // text of a page of long URLs may go on a little past the view's cut).
    std::string text;
    bool partial = false;  // a bound left out text the page shows
    if (ext == ".md") {
      text = std::move(content);
    } else if (const auto tags = static_cast<std::uint64_t>(std::count(content.begin(), content.end(), '<'));
               used.Tags + tags <= kMaxStartupTags) {
      used.Tags += tags;
      // What the view shows: the sheets it loads read as the window reads
      // them, so that a page found by a word shows that word.
      TPageSheets pageSheets(*this);
      pageSheets.Budget = &used.Sheets;
      TViewSheets sheets;
      sheets.Read = [&pageSheets](const std::string& sheet) { return pageSheets.Read(sheet); };
      sheets.Page = url;
      text = THTML(HTMLForView(content, kViewDefaultPage, cut, &sheets), kCharsetUTF8).GetText(&partial);
    } else {
      partial = true;
    }
    // What the archive's pages keep together, cut between characters; and
    // only what they keep (the converter's buffer may be larger).
    const std::uint64_t room = kMaxStartupTextBytes - std::min(used.Text, kMaxStartupTextBytes);
    if (text.size() > room) partial = true;
    CutBetweenCharacters(text, static_cast<std::size_t>(room));
    used.Text += text.size();
    text.shrink_to_fit();
    if (partial) ++used.SearchedInPart;
    HelpItems.push_back({*title, path, std::move(url), std::move(text)});
  }
  HelpItems.shrink_to_fit();
  LeftOut.clear();
  Unreadable.clear();
  SearchedInPart.clear();
  for (const auto& archive : Archives.Archives) {
    auto it = spent.find(archive.get());
    if (it == spent.end()) continue;
    if (it->second.LeftOut > 0) LeftOut.push_back({archive->FileName, it->second.LeftOut});
    if (it->second.SearchedInPart > 0) SearchedInPart.push_back({archive->FileName, it->second.SearchedInPart});
    if (it->second.Unreadable > 0)
      Unreadable.push_back({archive->FileName, it->second.Unreadable, it->second.FirstUnreadable.first,
                            it->second.FirstUnreadable.second});
  }
}

namespace {

// A name as the contents and pages show it: as Qt will hold it, at most
// `bytes` of it, cut between characters, so that a line that names it keeps
// within kMaxTitleBytes.
std::string ShownName(std::string_view name, std::size_t bytes = 64) {
  std::string shown = ValidUTF8(name.substr(0, bytes + 4));
  if (shown.size() > bytes) {
    CutBetweenCharacters(shown, bytes);
    shown += "...";
  }
  return shown;
}

std::string EscapedHTML(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> THelpModel::Notices() const {
  std::vector<std::string> lines;
  for (const auto& refused : Archives.Refused) lines.push_back(refused.FileName + " cannot be read: " + refused.Reason);
  for (const auto& u : Unreadable)
    lines.push_back(u.Pages == 1
                        ? "A page of " + u.Archive + " cannot be read: " + ShownName(u.FirstPath) + ", " + u.FirstReason
                        : std::to_string(u.Pages) + " pages of " + u.Archive + " cannot be read; the first, " +
                              ShownName(u.FirstPath) + ": " + u.FirstReason);
  for (const auto& leftOut : LeftOut) lines.push_back(LeftOutLine(leftOut));
  for (const auto& part : SearchedInPart)
    lines.push_back(part.Pages == 1
                        ? "A page of " + part.Archive + " is searched only in part"
                        : std::to_string(part.Pages) + " pages of " + part.Archive + " are searched only in part");
  return lines;
}

std::string UnreadablePage(std::string_view archive, std::string_view path, std::string_view reason) {
  return "<html><head><title>The page cannot be read</title></head><body><h3>The page cannot be read</h3><p>" +
         EscapedHTML(ShownName(path, kMaxTitleBytes)) + " is in " + EscapedHTML(archive) +
         ", but the help cannot read it: " + EscapedHTML(reason) +
         ".</p><p>The help reads ZIP archives whose entries are stored, shrunk, imploded or deflated, without "
         "encryption and without ZIP64 fields.</p></body></html>";
}

std::string UserArchiveTooLarge() {
  return "it is larger than the " + std::to_string(kMaxUserArchiveSize >> 20) + " MiB the help reads of an archive";
}

std::string LeftOutLine(const THelpModel::TLeftOut& leftOut) {
  return std::to_string(leftOut.Pages) + (leftOut.Pages == 1 ? " more page in " : " more pages in ") + leftOut.Archive +
         (leftOut.Pages == 1 ? " is not listed" : " are not listed");
}

std::vector<int> THelpModel::Search(std::string_view keyword) const {
  std::vector<int> out;
  std::string k = LowerAscii(TrimSpaces(keyword));
  if (k.empty()) return out;
  for (std::size_t i = 0; i < HelpItems.size(); ++i) {
    if (LowerAscii(HelpItems[i].Title).find(k) != std::string::npos ||
        LowerAscii(HelpItems[i].PlainText).find(k) != std::string::npos)
      out.push_back(static_cast<int>(i));
  }
  std::stable_sort(out.begin(), out.end(),
                   [&](int a, int b) { return LessCaseInsensitive(HelpItems[a].Title, HelpItems[b].Title); });
  return out;
}

std::vector<int> THelpModel::Filter(std::string_view filter) const {
  std::vector<int> out;
  std::string f = LowerAscii(TrimSpaces(filter));
  for (std::size_t i = 0; i < HelpItems.size(); ++i)
    if (f.empty() || LowerAscii(HelpItems[i].Title).find(f) != std::string::npos) out.push_back(static_cast<int>(i));
  std::stable_sort(out.begin(), out.end(),
                   [&](int a, int b) { return LessCaseInsensitive(HelpItems[a].Title, HelpItems[b].Title); });
  return out;
}

std::vector<TContentsNode> THelpModel::Contents() const {
  std::vector<TContentsNode> roots;
  std::map<std::string, std::size_t, std::less<>> rootAt;
  for (std::size_t i = 0; i < HelpItems.size(); ++i) {
    std::vector<std::string> parts;
    const std::string& title = HelpItems[i].Title;
    std::size_t start = 0;
    for (;;) {
      // The last part holds the rest of a title of more parts.
      std::size_t gt = parts.size() + 1 < kMaxTitleParts ? title.find('>', start) : std::string::npos;
      parts.push_back(
          TrimSpaces(std::string_view(title).substr(start, gt == std::string::npos ? std::string::npos : gt - start)));
      if (gt == std::string::npos) break;
      start = gt + 1;
    }
    TContentsNode* parent = nullptr;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      bool last = k + 1 == parts.size();
      if (!parent) {
        auto it = rootAt.find(parts[k]);
        if (it == rootAt.end()) {
          rootAt.emplace(parts[k], roots.size());
          roots.push_back({parts[k], static_cast<int>(i), {}, last});
          parent = &roots.back();
        } else {
          parent = &roots[it->second];
        }
        continue;
      }
      auto& kids = parent->Children;
      auto it = std::find_if(kids.begin(), kids.end(), [&](const TContentsNode& n) { return n.Text == parts[k]; });
      if (it == kids.end()) {
        if (!last) {
          parent = nullptr;  // an inner part without its node: the rest goes to the top level
          continue;
        }
        kids.push_back({parts[k], -1, {}});
        it = kids.end() - 1;
      }
      if (last) {
        it->Item = static_cast<int>(i);
        it->Own = true;
      }
      parent = &*it;
    }
  }
  return roots;
}

bool THelpModel::IsHelpURL(std::string_view url) { return LowerAscii(url.substr(0, 7)) == "help://"; }

std::string THelpModel::ArchivePathOf(std::string_view url) {
  // Spaces around the URL are no part of it; one inside, as a name's first
  // character, is ("help://morvandelisk/ lead.htm", as Qt decodes a link).
  std::string s(TrimSpaces(url));
  if (std::size_t p = s.find(kHelpURLPrefix); p != std::string::npos)
    s.replace(p, sizeof kHelpURLPrefix - 1, "help:///");
  std::string head = LowerAscii(std::string_view(s).substr(0, 7));
  if (head == "file://" || head == "help://") s.erase(0, 7);
  std::size_t b = 0;
  while (b < s.size() && (s[b] == '/' || s[b] == '\\')) ++b;
  // The name the URL spells, whatever Qt leaves encoded ("%5B", "%7C",
  // "%25", "%3C" and the rest): decoded once.
  return "virtualweb/" + DecodedPath(std::string_view(s).substr(b));
}

std::string THelpModel::ContentType(std::string_view url) {
  std::string ext = Extension(url);
  if (ext == ".htm" || ext == ".html" || ext == ".md") return "text/html";
  if (ext == ".bmp") return "image/bmp";
  if (ext == ".css") return "text/css";
  if (ext == ".gif") return "image/gif";
  if (ext == ".js") return "text/javascript";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".xml") return "application/xml";
  return "text/plain";
}

bool THelpModel::CanHandle(std::string_view url) const { return IsHelpURL(url) && Archives.Exists(ArchivePathOf(url)); }

std::string THelpModel::GetHTML(std::string_view url, bool* cut) const {
  if (cut) *cut = false;
  if (!IsHelpURL(url)) return kNotFoundPage;
  const std::string path = ArchivePathOf(url);
  const TYelkArchive* archive = Archives.Find(path);
  const TYelkArchiveFile* entry = archive ? archive->Entry(path) : nullptr;
  if (!entry) {
    if (Archives.Refused.empty()) return kNotFoundPage;
    // The page may be in an archive that could not be read: it is named.
    std::string page = kNotFoundPage;
    std::string said;
    for (const auto& refused : Archives.Refused)
      said += "<p>" + EscapedHTML(refused.FileName) + " cannot be read: " + EscapedHTML(refused.Reason) + ".</p>";
    page.insert(page.find("<hr/>"), said);
    return page;
  }
  std::vector<std::uint8_t> bytes;
  if (const int code = archive->ExtractCode(path, bytes, kMaxPageSourceBytes, cut); code != kExtractOk)
    return UnreadablePage(archive->FileName, path, archive->Failure(*entry, code));
  std::string content(bytes.begin(), bytes.end());
  bytes = {};
  if (Extension(url) == ".md") return MarkdownToHTML(content);
  return content;
}

std::optional<std::vector<std::uint8_t>> THelpModel::GetImage(std::string_view url, std::uint64_t limit,
                                                              std::uint64_t* read) const {
  if (read) *read = 0;
  if (!IsHelpURL(url)) return std::nullopt;
  std::string path = ArchivePathOf(url);
  const TYelkArchive* archive = Archives.Find(path);
  const TYelkArchiveFile* entry = archive ? archive->Entry(path) : nullptr;
  if (!entry) return std::nullopt;
  if (read) {
    // What the decoder may read: the entry's extent, by its local header.
    std::uint64_t begin = 0, end = 0;
    if (!archive->Extent(*entry, begin, end) || end - begin > limit) return std::nullopt;
    limit -= end - begin;
  }
  if (entry->UncompressedSize > limit) return std::nullopt;
  bool cut = false;  // the local header may declare more than the central record
  auto bytes = archive->OpenFile(path, limit, &cut, read);
  if (cut) {
    if (read && bytes) *read += bytes->size();  // decoded, though not returned
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::string> TPageSheets::Read(const std::string& url) {
  if (read_ >= kMaxPageStyleSheets) return std::nullopt;
  ++read_;
  TEntryKey key;
  if (!THelpModel::IsHelpURL(url) || !model_->EntryOf(url, key.first, key.second)) return std::nullopt;
  if (Budget != nullptr && *Budget == 0) return std::nullopt;
  auto cached = entries_.find(key);
  if (cached == entries_.end()) {
    // Read once for the page; its bytes count again for each URL it is
    // rewritten for, its archive's bytes only here.
    const std::uint64_t room = kMaxPageStyleSheetBytes - std::min(bytes_, kMaxPageStyleSheetBytes);
    std::uint64_t read = 0;
    auto got = model_->GetImage(url, room, &read);
    bytes_ += read;
    if (Budget != nullptr) *Budget -= std::min(*Budget, read + (got ? got->size() : 0));
    cached = entries_.emplace(key, std::move(got)).first;
  }
  const auto& bytes = cached->second;
  if (!bytes || bytes->size() > kMaxPageStyleSheetBytes - std::min(bytes_, kMaxPageStyleSheetBytes))
    return std::nullopt;
  bytes_ += bytes->size();
  return std::string(bytes->begin(), bytes->end());
}

bool THelpModel::EntryOf(std::string_view url, const void*& archive, std::int64_t& offset) const {
  if (!IsHelpURL(url)) return false;
  const std::string path = ArchivePathOf(url);
  const TYelkArchive* found = Archives.Find(path);
  const TYelkArchiveFile* entry = found ? found->Entry(path) : nullptr;
  if (!entry) return false;
  archive = found;
  offset = entry->Offset;
  return true;
}

}  // namespace morvandelisk::help

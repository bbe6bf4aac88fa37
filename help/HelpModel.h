// Everything of the help window that needs no window: the archives, the
// listed pages with their searchable text, search, index filter, contents
// tree and the help-page provider behind the HTML view.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "help/ViewHTML.h"
#include "help/YelkArchive.h"

namespace morvandelisk::help {

struct THelpItem {
  std::string Title;
  std::string ArchivePath;
  std::string URL;
  std::string PlainText;
};
using THelpItems = std::vector<THelpItem>;

// One node of the contents tree; Item is an index into HelpItems or -1, Own
// whether the node is that page's own entry (the last part of its title).
struct TContentsNode {
  std::string Text;
  int Item = -1;
  std::vector<TContentsNode> Children;
  bool Own = false;
};

// The bytes of a page read from its archive, at start-up for its title and
// searchable text as for the view: more than kMaxViewBytes of HTML come from
// them whether the page holds HTML or Markdown, and the rest of a longer page
// is never decompressed. The Markdown converter takes at most some 100 ms of
// processor time over them and writes at most kMaxMarkdownHTMLBytes: the
// slowest pages we could build (runs of backticks of every length, nested
// and unclosed brackets, emphasis openers, HTML blocks, comments and
// attribute lists without their end, footnote-like references used
// everywhere) take at most some 35 ms of a 2 GHz core (bench/help,
// BM_MarkdownSlowestAtPageBound gives the time that passes, which a busy
// machine lengthens threefold), since each rule's search ahead is made once
// per text, not at every opener.
// Start-up builds the search text of every page it reads (a Markdown page
// is searched in its source), so that the first search answers at once and
// no search holds the window; that text is bounded instead (Tagsift.h,
// kMaxTextBytes and the work bound that follows the page's size), and with
// the view's rewrite before it the slowest archive we could build within
// kStartupExtractBudget, kMaxStartupPages and kMaxStartupTags (2,000 pages
// of 4 KB of nested lists or plain lines, of tables of empty rows or of
// cells, of list items, of many attributes, of style sheets of lengths or of
// URLs under names of 1,000 bytes; 32 pages at this bound of nested
// centring, code or quotes, or of URLs) takes at most some 1.5 s of a 2 GHz
// core (bench/help, bench_help_hostile startup_*: 0.8-1.1 s of a busy
// 2.25 GHz one). The text is built with the page's URLs read as from the top (no URL
// shows in it), so a page's long name costs nothing for each of its URLs.
constexpr std::uint64_t kMaxPageSourceBytes = 256ull << 10;
// Start-up extracts at most this many bytes of each archive, whatever it
// declares (the built-in pages hold about 125 KB), counting the bytes it
// writes (a page that then fails its CRC too) and the bytes of the archive
// it reads for them together (a page of a few bytes may stand behind
// megabytes a decoder reads and writes nothing for: YelkArchiveDecompress.h
// bounds how much); the page that passes it is the last read. An entry whose
// bytes in the archive overlap those of one already read (one local header
// listed under many names, or entries that share their data) is not read
// again, nor listed: it is the same data.
constexpr std::uint64_t kStartupExtractBudget = 8ull << 20;
// The search text start-up keeps of each archive's pages together at most;
// the text of the pages past it is cut (their titles are still searched),
// and the contents say how many pages are searched only in part. No
// documentation as its tools write it comes near it: a page keeps at most
// 1.08 times its HTML as text (libxslt's index of its API), and libsigc++'s
// reference of 304 doxygen pages, all start-up reads of it, keeps 3.7 MB.
constexpr std::uint64_t kMaxStartupTextBytes = 16ull << 20;
// A page whose name in its archive is longer is not read at start-up (its
// name and URL would be kept for each listed page).
constexpr std::size_t kMaxStartupPathBytes = 1024;
// Pages read at start-up from each archive at most (the built-in help has
// about 30): each one costs its extraction and text however small it is.
constexpr std::size_t kMaxStartupPages = 2000;
// Start-up's work follows the tags of the pages it builds text for more than
// their bytes: each costs some 1 us in the view's rewrite and in the text's
// parse, and 2,000 pages of 4 KB of "<dd>", "<td>" or "<li>" took 2 s of a
// 2.25 GHz core. The pages of an archive give search text for at most this
// many "<" together; the text of a page that would pass it is not built
// (its title is still searched, it opens as any, and it counts among the
// pages searched only in part). What start-up reads of an archive of
// documentation holds at most some 300,000 (GLib's gtk-doc and Python's
// Sphinx pages, the densest we tried, some 280,000 in 6 MB).
constexpr std::uint64_t kMaxStartupTags = 1'000'000;
// A "virtualfs.zip" larger than this is ignored.
constexpr std::uint64_t kMaxUserArchiveSize = 64ull << 20;
// A picture or style sheet larger than this is not read.
constexpr std::uint64_t kMaxPictureBytes = 8ull << 20;

// The bytes of the style sheets one page may read, and those read for them
// from the archives, together; past them a sheet is empty.
constexpr std::uint64_t kMaxPageStyleSheetBytes = kMaxViewBytes;
// The style sheets one page may ask for, linked or imported, found or not;
// past them each is empty. For every sheet it is asked for, Qt compares the
// URL with that of each sheet it has already read: 3,600 sheets of a few
// bytes under a folder of 8 KB held the window for 8 s, and a chain of them
// costs Qt a level of its stack each.
constexpr int kMaxPageStyleSheets = kMaxViewLoadedSheets;
// Start-up builds a page's search text from what the view shows of it, with
// the sheets the page loads read as the view reads them; the pages of an
// archive read at most this many bytes of sheets together (those of the
// archive read for them too). The text of a page past that is built as if
// the sheets it loads were empty.
constexpr std::uint64_t kMaxStartupSheetBytes = 4ull << 20;

extern const char kHelpURLPrefix[];  // "help://morvandelisk/"
extern const char kNotFoundPage[];   // the 404 page

class THelpModel {
 public:
  // Adds the built-in archive and, when given, the bytes of "virtualfs.zip";
  // builds the index and the items.
  void Load(const std::uint8_t* builtIn, std::size_t builtInSize, std::optional<std::vector<std::uint8_t>> userArchive);

  // Items whose title or text contains the keyword (ASCII case-insensitive),
  // sorted by title; empty for an empty (trimmed) keyword.
  std::vector<int> Search(std::string_view keyword) const;
  // Items whose title contains the filter; all for an empty filter.
  std::vector<int> Filter(std::string_view filter) const;
  std::vector<TContentsNode> Contents() const;

  // The help-page provider.
  static bool IsHelpURL(std::string_view url);
  static std::string ArchivePathOf(std::string_view url);
  static std::string ContentType(std::string_view url);
  bool CanHandle(std::string_view url) const;
  // The page's HTML: Markdown converted, HTML as stored; UnreadablePage for
  // one its archive holds but the help cannot read; else the 404 page, which
  // names the archives that could not be read; from at most
  // kMaxPageSourceBytes of it (`cut` says when there was more).
  std::string GetHTML(std::string_view url, bool* cut = nullptr) const;
  // The picture's bytes, or nothing (also for one larger than `limit`).
  // With `read`, `limit` bounds its bytes and those it takes in its archive
  // together, and `read` is told the archive's bytes read and the bytes
  // decoded for a picture that is refused (failed, or longer than its
  // central record said).
  std::optional<std::vector<std::uint8_t>> GetImage(std::string_view url, std::uint64_t limit = kMaxPictureBytes,
                                                    std::uint64_t* read = nullptr) const;
  // Where the resource of a help URL lies: its archive and the offset of its
  // local header. Names of one archive that point at one local header give
  // the same; false for a URL no archive holds.
  bool EntryOf(std::string_view url, const void*& archive, std::int64_t& offset) const;

  TYelkArchives Archives;
  THelpItems HelpItems;
  std::uint64_t ExtractedAtStartup = 0;
  // The pages of each archive that start-up left unread past its bounds
  // (kMaxStartupPages, kStartupExtractBudget, kMaxStartupPathBytes): listed
  // and searched nowhere,
  // served by their URLs still.
  struct TLeftOut {
    std::string Archive;
    std::size_t Pages = 0;
  };
  std::vector<TLeftOut> LeftOut;
  // The pages of each archive that start-up could not read (an entry
  // compressed with a method the help does not decode, or damaged): not
  // listed, and said with the first one's path and why.
  struct TUnreadable {
    std::string Archive;
    std::size_t Pages = 0;
    std::string FirstPath, FirstReason;
  };
  std::vector<TUnreadable> Unreadable;
  // The listed pages of each archive whose search text a bound cut (the
  // work or the 1 MiB of a page, the archive's kMaxStartupTextBytes or
  // kMaxStartupTags): a word they show past the cut is not found, and the
  // contents say so. TLeftOut's Pages counts them.
  std::vector<TLeftOut> SearchedInPart;
  // The lines that end the contents: the archives that could not be read
  // and why, the pages that could not be, the pages left out, the pages
  // searched only in part.
  std::vector<std::string> Notices() const;
};

// The style sheets one page reads for the view's rewrite (TViewSheets):
// each entry of the archives once, however many URLs name it, at most
// kMaxPageStyleSheets of them and kMaxPageStyleSheetBytes of them and of the
// archives' bytes read for them together. Start-up reads a page's sheets as
// the window does, so that the search text is the text the view shows.
class TPageSheets {
 public:
  explicit TPageSheets(const THelpModel& model) : model_(&model) {}
  // The bytes of the sheet at a help: URL; nothing when there is none or
  // the page may read no more.
  std::optional<std::string> Read(const std::string& url);
  // At start-up, what the pages of the archive may still read
  // (kMaxStartupSheetBytes), the archive's bytes and the sheets' together:
  // past it, nothing.
  std::uint64_t* Budget = nullptr;

 private:
  const THelpModel* model_;
  using TEntryKey = std::pair<const void*, std::int64_t>;
  std::map<TEntryKey, std::optional<std::vector<std::uint8_t>>> entries_;
  std::uint64_t bytes_ = 0;
  int read_ = 0;
};

// Why a "virtualfs.zip" past kMaxUserArchiveSize is not read, as the
// contents say it.
std::string UserArchiveTooLarge();

// The page shown for a page its archive holds but the help cannot read:
// which archive, which entry and why, never the page-not-found text.
std::string UnreadablePage(std::string_view archive, std::string_view path, std::string_view reason);

// The line that ends the contents for an archive with pages left out:
// "1 more page in virtualfs.zip is not listed".
std::string LeftOutLine(const THelpModel::TLeftOut& leftOut);

// "<title>" ... "</title>" of a raw page with &lt; and &gt; decoded, at most
// kMaxTitleBytes of it; nothing when missing or empty.
std::optional<std::string> PageTitle(std::string_view raw);
std::string LowerAscii(std::string_view s);
std::string TrimSpaces(std::string_view s);

}  // namespace morvandelisk::help

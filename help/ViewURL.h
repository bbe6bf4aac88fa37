// Where the URLs of a help page may lead once the view has rewritten them:
// only to the archives' help: resources, and a link to the web.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvandelisk::help {

// The page whose folder relative URLs start from when a caller names none.
constexpr std::string_view kViewDefaultPage = "help://morvandelisk/index.htm";

// What a URL is for: Qt loads a picture or a style sheet itself as soon as
// the page is laid out; a link only goes anywhere when it is clicked.
enum class TViewURLUse { Picture, StyleSheet, Link };

// The URL the view is given in place of `value` (an attribute value with its
// entities decoded, or a URL of a style sheet) on the page at `pageURL`;
// empty when none may be given. Only help: resources of the archives are
// kept, resolved against the page and written out in full, because Qt falls
// back to reading a picture's name from the disk when its resource cache
// holds something else for the URL: pictures become
// "help://morvandelisk/PATH", style sheets "help:///PATH" (the same archive
// path under another URL, so neither kind can find the other in the cache).
// A link may also be a web page (http, https), which the window hands to the
// desktop's browser, or a place on the same page ("#name").
std::string ViewURL(std::string_view value, std::string_view pageURL, TViewURLUse use);
// The URLs written for a page (its attributes and style sheets together), and
// for each style sheet it loads, take at most this many bytes: later ones are
// given none (a picture without one is dropped). The page's folder is read
// once for all of them, so the work of each follows its own length and the
// URL written.
constexpr std::size_t kMaxViewURLBytes = 128u << 10;  // as the view's bytes

// Each "%" and two hexadecimal digits of `s` as the byte they stand for,
// once: what a URL names, however it spells it.
std::string PercentDecoded(std::string_view s);
// A path as the provider reads it: percent-decoded, in lower case, with "/"
// for "\".
std::string DecodedPath(std::string_view path);
// A path of the archives as a URL's path: every byte but letters, digits
// and "-._~!$&'()*+,;=@/" percent-encoded (so that Qt reads back the same
// path from it, "%", "[", "|" and the rest included, and no ":" reads as a
// scheme).
std::string EncodedURLPath(std::string_view path);

namespace view {

// Where a page's relative URLs start from, its folder's segments with "."
// and ".." resolved once for all of them: a URL's work then follows its own
// length and the URL written, never the page's path (a name of a thousand
// bytes, read for each of 37,000 URLs of a page, held start-up for seconds).
struct TURLBase {
  std::vector<std::string> Parts;
};

TURLBase URLBaseOf(std::string_view pageURL);
// ViewURL read from `base`.
std::string ResolvedURL(std::string_view value, const TURLBase& base, TViewURLUse use);
// ResolvedURL while the URLs of a page or style sheet fit `room` (bytes
// written): past it, none.
std::string URLInRoom(std::string_view value, const TURLBase& base, TViewURLUse use, std::size_t* room);

}  // namespace view

}  // namespace morvandelisk::help

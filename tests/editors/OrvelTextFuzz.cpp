// Arbitrary bytes through the code editors' text paths. The first byte picks
// the path:
// 0: UTF8ToUTF16 then UTF16ToUTF8: valid UTF-8 out, a stable round trip; the
//    bytes read as UTF-16 units encode to valid UTF-8 as well.
// 1: the highlighter from every start range: tokens tile the line, kinds
//    0..12, end ranges among 0, 1, 4, 6, 7.
// 2: the replace engine with a random pattern and options: it ends, and a
//    literal replace-all over the whole text equals QString's own replace.
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "editors/CodeEditorText.h"
#include "editors/OrvelHighlighter.h"
#include "editors/widgets/TextSearch.h"

using namespace morvandelisk;

namespace {

// std::abort makes the fuzzer record the current input as a failure.
void Check(bool ok) {
  if (!ok) std::abort();
}

// Strict UTF-8: shortest forms, no surrogates, nothing above 10FFFF.
bool ValidUTF8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int n;
    char32_t v;
    if (c < 0x80)
      n = 0, v = c;
    else if ((c & 0xE0) == 0xC0)
      n = 1, v = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
      n = 2, v = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
      n = 3, v = c & 0x07;
    else
      return false;
    // i + n is the index of the last continuation byte, so a sequence cut off by the end of the
    // string is rejected.
    if (i + n >= s.size()) return false;
    for (int k = 1; k <= n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      v = (v << 6) | (d & 0x3F);
    }
    // The minimum value per length rejects overlong forms; for example, C0 80 decodes to 0, which
    // is below 0x80.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (v < kMin[n] || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return false;
    i += n + 1;
  }
  return true;
}

void FuzzUTF(const std::string& bytes) {
  const std::u16string units = UTF8ToUTF16(bytes);
  // Every UTF-16 unit must come from at least one input byte.
  Check(units.size() <= bytes.size());
  const std::string utf8 = UTF16ToUTF8(units);
  Check(ValidUTF8(utf8));
  Check(UTF8ToUTF16(utf8) == units);
  Check(UTF16ToUTF8(UTF8ToUTF16(utf8)) == utf8);
  // Byte pairs are read little-endian as raw UTF-16, lone surrogates included. An odd last byte is
  // dropped.
  std::u16string raw(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < raw.size(); ++i)
    raw[i] = char16_t(static_cast<unsigned char>(bytes[2 * i]) | static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  const std::string encoded = UTF16ToUTF8(raw);
  Check(ValidUTF8(encoded));
  // U+FFFE and U+FFFF encode but read back as U+FFFD (the decoder's rule);
  // from there on the text is stable.
  const std::u16string decoded = UTF8ToUTF16(encoded);
  Check(UTF8ToUTF16(UTF16ToUTF8(decoded)) == decoded);
  // The round trip through editor text may at most double the length and add two bytes; 10 bytes
  // allow 22.
  Check(EditorTextToSource(SourceToEditorText(encoded)).size() <= encoded.size() + 2 + encoded.size());
}

void FuzzScanner(const std::string& line) {
  // The highlighter is built once and reused, since SetRange and SetLine reset it for each round.
  static TSynOrvelSyn syn;
  // These are the five ranges that the checks below accept at a line's end, so every one of them
  // is tried as a start range.
  for (std::uint8_t range : {0, 1, 4, 6, 7}) {
    syn.SetRange(range);
    syn.SetLine(line, 0);
    std::int32_t at = 0;
    std::size_t tokens = 0;
    while (!syn.GetEol()) {
      Check(syn.GetTokenPos() == at);
      Check(syn.GetTokenLength() >= 0);
      Check(syn.GetTokenKind() <= 12);
      at += syn.GetTokenLength();
      // The token count is bounded, so a scanner stuck on zero-length tokens aborts instead of
      // looping forever.
      Check(++tokens <= 2 * line.size() + 4);
      syn.Next();
    }
    Check(at == static_cast<std::int32_t>(line.size()));
    const std::uint8_t end = syn.GetRange();
    Check(end == 0 || end == 1 || end == 4 || end == 6 || end == 7);
  }
}

// The target applies the replace engine's edits to its own copy of the text and answers prompts
// from the fuzz bytes.
struct Target final : ITextSearchTarget {
  QString Text;
  const std::string* Answers = nullptr;
  std::size_t Next = 0;
  int Asked = 0;
  void ReplaceRange(int position, int length, const QString& text) override {
    // Every replaced range must lie inside the current text.
    Check(position >= 0 && length >= 0 && position + length <= Text.size());
    Text.replace(position, length, text);
  }
  void SetSelection(int start, int end) override {
    Check(start >= 0 && end >= 0 && start <= Text.size() && end <= Text.size());
  }
  TSynReplaceAction AskReplace(const QString&, const QString&, int, int) override {
    ++Asked;
    // Once the answers run out, it replies replace-all, so prompting runs end.
    if (!Answers || Next >= Answers->size()) return TSynReplaceAction::raReplaceAll;
    // Each answer byte, taken mod 4, picks one of the first four action values.
    return static_cast<TSynReplaceAction>(static_cast<unsigned char>((*Answers)[Next++]) % 4);
  }
};

void FuzzReplace(const std::string& data) {
  if (data.size() < 3) return;
  const unsigned flags = static_cast<unsigned char>(data[0]);
  // Bytes 1 and 2 give pattern and replacement lengths of 0 to 7. The same bytes later pick the
  // scope ends.
  const std::size_t patternLength = static_cast<unsigned char>(data[1]) % 8;
  const std::size_t replaceLength = static_cast<unsigned char>(data[2]) % 8;
  std::string rest = data.substr(3);
  if (rest.size() < patternLength + replaceLength) return;
  const QString pattern = QString::fromLatin1(rest.data(), static_cast<qsizetype>(patternLength));
  const QString with = QString::fromLatin1(rest.data() + patternLength, static_cast<qsizetype>(replaceLength));
  // The text takes at most 200 bytes, and whatever follows feeds the prompt answers.
  const std::string textBytes = rest.substr(patternLength + replaceLength, 200);
  const std::string answers =
      rest.size() > patternLength + replaceLength + 200 ? rest.substr(patternLength + replaceLength + 200) : "";
  TTextSearchOptions o;
  // Each bit of byte 0 sets one option; for example, 0x23 sets Replace, ReplaceAll and
  // EntireScope.
  o.Replace = flags & 1;
  o.ReplaceAll = flags & 2;
  o.Prompt = flags & 4;
  o.Backwards = flags & 8;
  o.MatchCase = flags & 16;
  o.EntireScope = flags & 32;
  o.WholeWord = flags & 64;
  o.RegularExpression = flags & 128;
  Target t;
  t.Text = QString::fromLatin1(textBytes.data(), static_cast<qsizetype>(textBytes.size()));
  t.Answers = &answers;
  const int size = static_cast<int>(t.Text.size());
  // Both scope ends are taken mod size + 1, so they lie in 0..size. min and max then put them in
  // order.
  const int a = size ? static_cast<unsigned char>(data[1]) % (size + 1) : 0;
  const int b = size ? static_cast<unsigned char>(data[2]) % (size + 1) : 0;
  const QString before = t.Text;
  const TTextSearchResult r = SearchReplace(t.Text, std::min(a, b), std::max(a, b), pattern, with, o, t);
  Check(r.Count <= size + 1);
  // Only a literal, prompt-free replace-all over the whole text has QString::replace as a
  // reference, with MatchCase mapped to Qt's case sensitivity.
  if (!o.RegularExpression && !o.WholeWord && o.Replace && o.ReplaceAll && !o.Prompt && o.EntireScope &&
      !pattern.isEmpty()) {
    QString reference = before;
    reference.replace(pattern, with, o.MatchCase ? Qt::CaseSensitive : Qt::CaseInsensitive);
    Check(t.Text == reference);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input is ignored. Otherwise the first byte mod 3 picks the path, and the remaining
  // bytes are its input.
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: FuzzUTF(bytes); break;
    case 1: FuzzScanner(bytes); break;
    default: FuzzReplace(bytes); break;
  }
  return 0;
}

/*
 * Runs one search or replace pass over a copy of an editor's text. SearchReplace clamps the
 * selection, checks the pattern, and picks a scope: the selection, the text before or after the
 * caret, or the whole text. A plain search selects a single match through the target. A replace
 * run passes each match to the target, applies the same change to its own copy and moves on past
 * the replacement. TMatcher finds plain or regular-expression matches inside a bound, with an
 * optional whole-word filter. PlaceNearMatchPosition works out where the replace question's dialog
 * goes.
 */
#include "editors/widgets/TextSearch.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace morvandelisk {

namespace {

bool IsWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

struct TMatch {
  int Position;
  int Length;
  QStringList Captures;
};

class TMatcher {
 public:
  TMatcher(const QString& search, const TTextSearchOptions& options) : Search(search), Options(options) {
    // The pattern is only compiled in regular-expression mode. A plain search leaves Regex empty
    // and is always valid.
    if (options.RegularExpression) {
      Regex.setPattern(search);
      if (!options.MatchCase) Regex.setPatternOptions(QRegularExpression::CaseInsensitiveOption);
    }
  }
  bool Valid() const { return !Options.RegularExpression || Regex.isValid(); }
  const QRegularExpression& Expression() const { return Regex; }

  // The first acceptable match starting at or after `from` and ending at or
  // before `end`.
  std::optional<TMatch> FindForward(const QString& text, int from, int end) const {
    // The subject is cut off at `end`, so no match can run past the scope. Offsets still count
    // from the start of the text, so lookbehind can see characters before `from`.
    const QStringView subject = QStringView(text).first(end);
    while (from <= end) {
      TMatch m{};
      if (Options.RegularExpression) {
        const QRegularExpressionMatch r = Regex.match(subject, from);
        if (!r.hasMatch()) return std::nullopt;
        m = {static_cast<int>(r.capturedStart()), static_cast<int>(r.capturedLength()), r.capturedTexts()};
      } else {
        // An empty plain search never matches.
        if (Search.isEmpty()) return std::nullopt;
        const qsizetype p = subject.indexOf(Search, from, Options.MatchCase ? Qt::CaseSensitive : Qt::CaseInsensitive);
        if (p < 0) return std::nullopt;
        m = {static_cast<int>(p), static_cast<int>(Search.size()), {}};
      }
      if (!Options.WholeWord || IsWholeWord(text, m)) return m;
      // A match that fails the whole-word test is retried one character later. For "cat" in
      // "concat cat" the match at 3 fails because 'n' comes before it, and the retry from 4
      // accepts the match at 7.
      from = m.Position + 1;
    }
    return std::nullopt;
  }

 private:
  static bool IsWholeWord(const QString& text, const TMatch& m) {
    // The word boundary is checked against the full text, so a match that runs on into a word
    // beyond the scope's end is rejected.
    const bool before = m.Position == 0 || !IsWordChar(text[m.Position - 1]);
    const int after = m.Position + m.Length;
    return before && (after >= text.size() || !IsWordChar(text[after]));
  }
  QString Search;
  TTextSearchOptions Options;
  QRegularExpression Regex;
};

// "$0".."$9" stand for the groups of a regular-expression match.
QString Expand(const QString& replace, const TMatch& m, bool regex) {
  // Plain replacements are used as they are. Only regex mode expands groups.
  if (!regex) return replace;
  QString out;
  for (qsizetype i = 0; i < replace.size(); ++i) {
    if (replace[i] == u'$' && i + 1 < replace.size() && replace[i + 1].isDigit()) {
      const int group = replace[i + 1].digitValue();
      // Only one digit is read, so "$12" means group 1 followed by "2". A group the match does not
      // have expands to nothing, and a '$' without a digit after it stays as it is.
      if (group < m.Captures.size()) out += m.Captures[group];
      ++i;
    } else {
      out += replace[i];
    }
  }
  return out;
}

}  // namespace

TTextSearchResult SearchReplace(QString text, int selectionStart, int selectionEnd, const QString& search,
                                const QString& replace, const TTextSearchOptions& options, ITextSearchTarget& target) {
  TTextSearchResult result;
  const int length = static_cast<int>(text.size());
  // For example, with length 10, a start of 12 and an end of 3 become 10 and 10: the end is never
  // below the start.
  selectionStart = std::clamp(selectionStart, 0, length);
  selectionEnd = std::clamp(selectionEnd, selectionStart, length);
  TMatcher matcher(search, options);
  if (!matcher.Valid()) {
    result.Error = true;
    result.ErrorText = matcher.Expression().errorString();
    result.ErrorOffset = static_cast<int>(matcher.Expression().patternErrorOffset());
    return result;
  }
  int scopeStart = 0;
  int scopeEnd = length;
  // SelectedOnly with an empty selection falls through to the caret rule. A backward search then
  // covers [0, selectionStart] and a forward one covers [selectionEnd, length].
  if (options.SelectedOnly && selectionEnd > selectionStart) {
    scopeStart = selectionStart;
    scopeEnd = selectionEnd;
  } else if (!options.EntireScope) {
    if (options.Backwards)
      scopeEnd = selectionStart;
    else
      scopeStart = selectionEnd;
  }

  if (!options.Replace) {
    std::optional<TMatch> found;
    if (options.Backwards) {
      // The last match of the scope: matches in order, the last kept.
      for (int from = scopeStart; auto m = matcher.FindForward(text, from, scopeEnd);) {
        // Each match moves the search on by at least one character, so an empty match cannot
        // repeat.
        found = m;
        from = m->Position + std::max(m->Length, 1);
      }
    } else {
      found = matcher.FindForward(text, scopeStart, scopeEnd);
    }
    if (found) {
      result.Count = 1;
      // Backwards, the anchor goes at the match's end, which leaves the caret at its start.
      if (options.Backwards)
        target.SetSelection(found->Position + found->Length, found->Position);
      else
        target.SetSelection(found->Position, found->Position + found->Length);
    }
    return result;
  }

  bool askEach = options.Prompt;
  auto handle = [&](TMatch& m) -> bool {  // false: stop the run
    // Count includes skipped and cancelled matches as well as replaced ones.
    ++result.Count;
    TSynReplaceAction action = TSynReplaceAction::raReplace;
    if (askEach) {
      target.SetSelection(m.Position, m.Position + m.Length);
      action = target.AskReplace(search, replace, m.Position, m.Length);
    }
    if (action == TSynReplaceAction::raCancel) return false;
    if (action == TSynReplaceAction::raSkip) return true;
    // After "replace all" no more questions are asked for the rest of the run.
    if (action == TSynReplaceAction::raReplaceAll) askEach = false;
    const QString with = Expand(replace, m, options.RegularExpression);
    // The copy gets exactly the same edit as the target, so later positions stay valid in both.
    text.replace(m.Position, m.Length, with);
    target.ReplaceRange(m.Position, m.Length, with);
    // Without ReplaceAll the run stops after the first replacement.
    return options.ReplaceAll;
  };

  if (options.Backwards) {
    // The scope's matches in the original text, handled from the last; a
    // replacement never moves the matches before it.
    std::vector<TMatch> matches;
    // Every match is collected before any edit, so all of them are positions in the unedited text.
    for (int from = scopeStart; auto m = matcher.FindForward(text, from, scopeEnd);) {
      from = m->Position + std::max(m->Length, 1);
      matches.push_back(std::move(*m));
    }
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
      const int position = it->Position;
      if (!handle(*it)) break;
      // The caret goes to the match's start, including after a skip.
      target.SetSelection(position, position);
    }
    return result;
  }

  int from = scopeStart;
  int end = scopeEnd;
  while (from <= end) {
    std::optional<TMatch> m = matcher.FindForward(text, from, end);
    if (!m) break;
    const int position = m->Position;
    const int oldLength = m->Length;
    const int textBefore = static_cast<int>(text.size());
    const bool goOn = handle(*m);
    const int delta = static_cast<int>(text.size()) - textBefore;
    // The scope's end moves with the text. Replacing "aa" with "b" in "aa aa" gives a delta of -1,
    // so the end goes from 5 to 4 and after = 0+2-1 = 1.
    end += delta;
    const int after = position + oldLength + delta;  // past the match or its replacement
    // The caret goes past each handled match, and also past a skipped one.
    target.SetSelection(after, after);
    if (!goOn) break;
    // An empty match moves on by one character of the original text.
    from = after + (oldLength == 0 ? 1 : 0);
  }
  return result;
}

QPoint PlaceNearMatchPosition(const QRect& area, QSize dialog, int x, int lineTop, int lineBottom) {
  const int w = dialog.width();
  const int h = dialog.height();
  // QRect's right() is one less than the design's Right.
  const int areaRight = area.x() + area.width();
  int left;
  if (area.width() > w) {
    // A dialog that would cross the right edge is pulled back. With the area at x 0 and 800 wide,
    // a width of 300 and x = 600, 900 > 800, so left becomes 500.
    left = x + w > areaRight ? areaRight - w : x;
  } else {
    // A dialog as wide as the area or wider is centred over it.
    left = area.left() - (w - area.width()) / 2;
  }
  const int twoThirds = static_cast<int>(std::lround(area.height() * 2.0 / 3.0));
  // Lines below two thirds of the area get the dialog above them, 4 pixels clear. Otherwise it
  // goes 4 pixels below. With the area's top at 0 and a height of 900, the limit is 600, so a line
  // ending at 650 gets the dialog above it.
  const int top = area.top() + twoThirds < lineBottom ? lineTop - h - 4 : lineBottom + 4;
  return {left, top};
}

}  // namespace morvandelisk

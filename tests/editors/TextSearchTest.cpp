#include "editors/widgets/TextSearch.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace morvandelisk {
namespace {

// A target that records the run and answers from a script (raReplaceAll
// when the script is empty).
struct TScriptTarget : ITextSearchTarget {
  QString Text;
  int SelStart = 0, SelEnd = 0;
  std::deque<TSynReplaceAction> Answers;
  int Asked = 0;
  void ReplaceRange(int position, int length, const QString& text) override { Text.replace(position, length, text); }
  void SetSelection(int start, int end) override {
    SelStart = start;
    SelEnd = end;
  }
  TSynReplaceAction AskReplace(const QString&, const QString&, int, int) override {
    ++Asked;
    if (Answers.empty()) return TSynReplaceAction::raReplaceAll;
    const auto a = Answers.front();
    Answers.pop_front();
    return a;
  }
};

TTextSearchOptions ReplaceRun() {
  TTextSearchOptions o;
  o.Replace = o.ReplaceAll = o.Prompt = true;
  o.EntireScope = true;
  return o;
}

TEST(TextSearch, ReplaceRuns) {
  using A = TSynReplaceAction;
  struct Case {
    const char* Text;
    const char* Search;
    const char* Replace;
    bool Regex, Backwards, MatchCase, WholeWord;
    std::deque<A> Answers;
    const char* Expected;
    int Count;
    int Asked;
  } cases[] = {
      {"a a a", "a", "b", false, false, false, false, {}, "b b b", 3, 1},
      {"a a a", "a", "b", false, false, false, false, {A::raReplace, A::raSkip, A::raReplace}, "b a b", 3, 3},
      {"a a a", "a", "b", false, false, false, false, {A::raReplace, A::raCancel}, "b a a", 2, 2},
      {"a a a", "a", "b", false, true, false, false, {A::raReplace, A::raCancel}, "a a b", 2, 2},
      // A replacement containing its search text goes on after itself.
      {"x x", "x", "xx", false, false, false, false, {}, "xx xx", 2, 1},
      // An empty match: each position once.
      {"ab", "x*", "-", true, false, false, false, {}, "-a-b-", 3, 1},
      {"ab", "", "-", true, false, false, false, {}, "-a-b-", 3, 1},
      {"aXa", "x", "y", false, false, true, false, {}, "aXa", 0, 0},
      {"aXa", "x", "y", false, false, false, false, {}, "aya", 1, 1},
      {"end ends end", "end", "E", false, false, false, true, {}, "E ends E", 2, 1},
      {"f(12) g(3)", "([a-z])\\((\\d+)\\)", "$2$1", true, false, false, false, {}, "12f 3g", 2, 1},
      {"^a\na", "^a", "b", true, false, false, false, {}, "^a\na", 0, 0},
      {"aa", "a", "a", false, false, false, false, {}, "aa", 2, 2},
  };
  for (const auto& c : cases) {
    TScriptTarget t;
    t.Text = QString::fromUtf8(c.Text);
    t.Answers = c.Answers;
    TTextSearchOptions o = ReplaceRun();
    o.RegularExpression = c.Regex;
    o.Backwards = c.Backwards;
    o.MatchCase = c.MatchCase;
    o.WholeWord = c.WholeWord;
    // The engine asks even for an equal replacement; the editor's handler
    // answers raSkip without showing anything.
    if (QString::fromUtf8(c.Search) == QString::fromUtf8(c.Replace)) t.Answers.assign(2, A::raSkip);
    const TTextSearchResult r =
        SearchReplace(t.Text, 0, 0, QString::fromUtf8(c.Search), QString::fromUtf8(c.Replace), o, t);
    EXPECT_FALSE(r.Error);
    EXPECT_EQ(t.Text.toStdString(), c.Expected) << c.Text << " / " << c.Search;
    EXPECT_EQ(r.Count, c.Count) << c.Text << " / " << c.Search;
    EXPECT_EQ(t.Asked, c.Asked) << c.Text << " / " << c.Search;
  }
}

TEST(TextSearch, FindSelectsFromCaretOrScope) {
  struct Case {
    int SelStart, SelEnd;
    bool Backwards, Entire, SelectedOnly;
    int ExpectStart, ExpectEnd;
    int Count;
  } cases[] = {
      {0, 0, false, true, false, 0, 2, 1},
      {3, 3, false, false, false, 3, 5, 1},  // from the caret, a match at it included
      {4, 4, false, false, false, 6, 8, 1},
      {7, 7, true, false, false, 5, 3, 1},     // backwards: the match before the caret, selected end to start
      {7, 7, true, true, false, 8, 6, 1},      // backwards over the whole text
      {9, 9, false, false, false, -1, -1, 0},  // nothing after the caret
      {2, 5, false, true, true, 3, 5, 1},      // inside the selection only
  };
  const QString text = "ab ab ab";  // matches at 0, 3, 6
  for (const auto& c : cases) {
    TScriptTarget t;
    t.SelStart = t.SelEnd = -1;
    TTextSearchOptions o;
    o.Backwards = c.Backwards;
    o.EntireScope = c.Entire;
    o.SelectedOnly = c.SelectedOnly;
    const auto r = SearchReplace(text, c.SelStart, c.SelEnd, "ab", "", o, t);
    EXPECT_EQ(r.Count, c.Count);
    EXPECT_EQ(t.SelStart, c.ExpectStart) << c.SelStart << " " << c.Backwards;
    EXPECT_EQ(t.SelEnd, c.ExpectEnd) << c.SelStart << " " << c.Backwards;
  }
}

TEST(TextSearch, InvalidExpressionReportsAndChangesNothing) {
  TScriptTarget t;
  t.Text = "abc";
  TTextSearchOptions o = ReplaceRun();
  o.RegularExpression = true;
  const auto r = SearchReplace(t.Text, 0, 0, "a(b", "x", o, t);
  EXPECT_TRUE(r.Error);
  EXPECT_FALSE(r.ErrorText.isEmpty());
  EXPECT_EQ(r.ErrorOffset, 3);
  EXPECT_EQ(t.Text, "abc");
  EXPECT_EQ(t.Asked, 0);
}

TEST(TextSearch, PlaceNearMatchTable) {
  struct Case {
    QRect Area;
    QSize Dialog;
    int X, Top, Bottom;
    QPoint Expected;
  } cases[] = {
      {{0, 0, 900, 600}, {300, 100}, 100, 100, 116, {100, 120}},  // upper part: below the line
      {{0, 0, 900, 600}, {300, 100}, 700, 100, 116, {600, 120}},  // pulled back from the right edge
      {{0, 0, 900, 600}, {300, 100}, 100, 400, 416, {100, 296}},  // lower third: above the line
      {{0, 0, 900, 600}, {300, 100}, 100, 384, 400, {100, 404}},  // exactly two thirds: below
      {{100, 50, 200, 300}, {300, 100}, 150, 60, 76, {50, 80}},   // narrow area: centred
      {{100, 50, 301, 300}, {300, 100}, 150, 60, 76, {101, 80}},  // 301 wide: 150 + 300 passes 401
      {{0, 0, 901, 601}, {300, 100}, 10, 400, 401, {10, 405}},    // 2/3 of 601 = 400.67 rounds to 401
      {{0, 0, 901, 601}, {300, 100}, 10, 400, 402, {10, 296}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PlaceNearMatchPosition(c.Area, c.Dialog, c.X, c.Top, c.Bottom), c.Expected) << c.X << "," << c.Top;
}

}  // namespace
}  // namespace morvandelisk

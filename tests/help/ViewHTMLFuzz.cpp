// HTMLForView on any bytes, then Qt's own import of the result: the bounds
// hold in the markup written and in the document Qt builds from it (so the
// tokeniser here never sees less nesting than Qt's parser), every picture Qt
// finds is a help: resource in full (never a name Qt could read from the
// disk), and the rewrite is a fixed point.
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "help/ViewHTML.h"
#include "help/ViewNesting.h"

using namespace morvandelisk::help;

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

int TableDepth(QTextFrame* frame) {
  int deepest = 0;
  for (QTextFrame* child : frame->childFrames()) deepest = std::max(deepest, TableDepth(child));
  return deepest + (qobject_cast<QTextTable*>(frame) ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static int argc = 1;
  static char name[] = "help_view_html_fuzzer";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QGuiApplication(argc, argv);
  }();
  (void)app;

  const std::string input(reinterpret_cast<const char*>(data), size);
  // Every sheet the page loads holds the page's own bytes, from a point its
  // URL picks: read once each, at most as many as a page may load, and the
  // page written whole all the same.
  int reads = 0;
  const auto read = [&](const std::string& url) -> std::optional<std::string> {
    ++reads;
    if (url.size() % 7 == 0) return std::nullopt;
    return input.substr(std::min(input.size(), url.size() % 64));
  };
  TViewSheets sheets;
  sheets.Read = read;
  const std::string loaded = HTMLForView(input, kViewDefaultPage, false, &sheets);
  Check(reads <= kMaxViewLoadedSheets && sheets.Given.size() <= static_cast<std::size_t>(kMaxViewLoadedSheets),
        "sheets read");
  Check(helptest::MaxNesting(loaded).Balanced, "every element written is closed, with sheets");

  std::string view = HTMLForView(input);
  auto n = helptest::MaxNesting(view);
  Check(n.Balanced, "every element written is closed");
  Check(n.Nest <= kMaxViewNesting && n.Tables <= kMaxViewTableNesting && n.Open <= kMaxViewOpenElements,
        "nesting in the markup");
  Check(HTMLForView(view) == view, "fixed point");

  QTextDocument document;
  document.setHtml(QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size())));
  Check(TableDepth(document.rootFrame()) <= kMaxViewTableNesting, "tables in Qt's document");
  for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
    Check(!b.textList() || b.textList()->format().indent() <= kMaxViewNesting, "lists in Qt's document");
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      if (it.fragment().charFormat().isImageFormat())
        Check(it.fragment().charFormat().toImageFormat().name().startsWith("help://morvandelisk/"),
              "pictures are help: resources");
      // A tooltip's label reads it as rich text when it looks like markup:
      // then it holds one paragraph of text and nothing else.
      const QString tip = it.fragment().charFormat().toolTip();
      if (!tip.isEmpty()) {
        Check(static_cast<std::size_t>(tip.toUtf8().size()) <= kMaxTitleBytes + 7, "tooltips are bounded");
        QTextDocument shown;
        shown.setHtml(tip);
        Check(shown.blockCount() == 1, "tooltips hold text only");
        for (auto t = shown.begin().begin(); !t.atEnd(); ++t)
          Check(!t.fragment().charFormat().isImageFormat() && !t.fragment().charFormat().isAnchor(),
                "tooltips hold text only");
      }
    }
  }
  return 0;
}

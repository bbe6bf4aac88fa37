// The built-in pages as a reader meets them: every listed page reachable from
// the contents, no link that leads nowhere, the key and menu pages in step
// with the program's tables, and the Orvel examples compiling and sounding.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/MainKeys.h"
#include "app/core/MainMenus.h"
#include "editors/OrvelCompileCommand.h"
#include "editors/PatternEditorKeyHelp.h"
#include "engine/CodeModules.h"
#include "engine/MorvandeliskEngine.h"
#include "help/BuiltInHelp.h"
#include "help/HelpModel.h"
#include "help/ViewHTML.h"
#include "support/TestSupport.h"
#include "tests/editors/ExampleInstruments.h"

// The examples run in the code host, whose fault recovery AddressSanitizer
// must let through.
extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=1"; }

namespace morvandelisk::help {
namespace {

struct BuiltIn : ::testing::Test {
  void SetUp() override { model.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, std::nullopt); }
  std::string PageText(const std::string& archivePath) const {
    for (const THelpItem& item : model.HelpItems)
      if (item.ArchivePath == archivePath) return item.PlainText;
    ADD_FAILURE() << "no page " << archivePath;
    return {};
  }
  THelpModel model;
};

// The page links of an archived HTML page, as archive paths.
std::vector<std::string> LinksOf(const THelpModel& model, const std::string& archivePath) {
  auto bytes = model.Archives.OpenFile(archivePath);
  std::vector<std::string> links;
  if (!bytes) return links;
  const std::string html(bytes->begin(), bytes->end());
  static const std::regex href(R"re(href="([^"#]+))re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), href); it != std::sregex_iterator(); ++it)
    links.push_back(THelpModel::ArchivePathOf((*it)[1].str()));
  return links;
}

TEST_F(BuiltIn, EveryListedPageIsReachableFromTheContentsAndNoLinkIsBroken) {
  std::set<std::string> seen{"virtualweb/index.htm"};
  std::vector<std::string> todo{"virtualweb/index.htm"};
  while (!todo.empty()) {
    const std::string page = todo.back();
    todo.pop_back();
    for (const std::string& link : LinksOf(model, page)) {
      EXPECT_TRUE(model.Archives.Exists(link)) << page << " links to " << link;
      if (seen.insert(link).second) todo.push_back(link);
    }
  }
  ASSERT_GT(model.HelpItems.size(), 20u);
  for (const THelpItem& item : model.HelpItems) EXPECT_TRUE(seen.count(item.ArchivePath)) << item.ArchivePath;
}

// Every built-in page shows whole: none reaches a bound of the view (its
// bytes, cells, items, pictures, lengths or height).
TEST_F(BuiltIn, EveryPageShowsWhole) {
  for (const THelpItem& item : model.HelpItems) {
    bool cut = false;
    const std::string html = model.GetHTML(item.URL, &cut);
    EXPECT_FALSE(cut) << item.ArchivePath;
    EXPECT_EQ(HTMLForView(html, item.URL).find(kViewCutNote), std::string::npos) << item.ArchivePath;
  }
}

// The key and menu pages are written at build time from the tables the
// program reads; a key or menu item missing from the page means the archive
// was not rebuilt from them.
TEST_F(BuiltIn, KeyAndMenuPagesListThePrograms) {
  const std::string main = PageText("virtualweb/main_window_keys_and_menus.html");
  for (const TMainKeyRow& row : MainKeyRows()) {
    EXPECT_NE(main.find(MainKeyChordText(row)), std::string::npos) << MainKeyChordText(row);
    EXPECT_NE(main.find(MainKeyActionText(row.Action)), std::string::npos) << MainKeyActionText(row.Action);
  }
  for (const TMainMenuItem& item : MainMenuItems()) {
    if (item.Command == TMainMenuCommand::Separator) continue;
    std::string caption = MenuCaptionWithoutAccelerator(item.Caption);
    while (caption.back() == ' ') caption.pop_back();
    EXPECT_NE(main.find(caption), std::string::npos) << caption;
    EXPECT_NE(main.find(item.Help), std::string::npos) << item.Help;
  }
  const std::string pattern = PageText("virtualweb/pattern_editor_key_shortcuts.html");
  for (const TPatternKeyHelpRow& row : PatternEditorKeyHelp()) {
    EXPECT_NE(pattern.find(row.Keys), std::string::npos) << row.Keys;
    EXPECT_NE(pattern.find(row.Action), std::string::npos) << row.Action;
  }
  // The piano of the three layouts: C of the base octave is Z, Y and W, a
  // row's cells one after another.
  std::string cells = pattern;
  std::erase(cells, ' ');
  EXPECT_NE(cells.find("\r\nC\r\nbase\r\nZ\r\nY\r\nW\r\n"), std::string::npos) << pattern;
}

TEST_F(BuiltIn, SearchFindsThePagesOfTheMainTopics) {
  const std::pair<const char*, const char*> cases[] = {
      {"Duplicate and randomize", "virtualweb/pattern_editor_order_list.html"},
      {"Crossfade type", "virtualweb/instruments_sample_tools.html"},
      {"InstanceProcess", "virtualweb/code_entry_points.html"},
      {"--assemble", "virtualweb/code_assembler.html"},
      {"Loop export", "virtualweb/files_exports.html"},
      {"code page 437", "virtualweb/files_formats.html"},
  };
  for (const auto& [word, page] : cases) {
    bool found = false;
    for (int i : model.Search(word)) found |= model.HelpItems[std::size_t(i)].ArchivePath == page;
    EXPECT_TRUE(found) << word << " -> " << page;
  }
}

// The example instruments, taken from the page's source as a reader copies
// them: each compiles with the real compiler and assembler, links, and plays
// a note that sounds and stays finite.
TEST(HelpExamples, TheOrvelExamplesCompileAndSound) {
  const std::vector<std::string> examples = exampletest::OrvelExamples();
  ASSERT_EQ(examples.size(), 3u);
  for (const std::string& source : examples) {
    SCOPED_TRACE(source.substr(0, source.find('\r')));
    auto song = std::make_unique<TSongEngine>();
    SongInit(song.get(), 44100);
    TSongInstrument& instrument = song->Instruments[0];
    instrument.Type = 8;
    instrument.CodeData = CreateCodeModule(-1, source.c_str(), std::int32_t(source.size() + 1));
    TCompileMemos memos;
    ASSERT_TRUE(CompileInstrumentCode(song.get(), 1, nullptr, OrvelCompileServices(), memos)) << memos.Errors;
    ASSERT_EQ(memos.Errors, "");
    ASSERT_TRUE(CodeModuleLinked(instrument.CodeData));
    // A4 for half a second, in blocks as the mixer asks for them.
    CallInstanceNoteOn(instrument.CodeData, &song->Channels[0], 57, 64);
    float peak = 0.0f;
    int result = 1;
    std::vector<float> block(2 * 1024);
    for (int b = 0; b < 22; ++b) {
      result = CallInstanceProcess(instrument.CodeData, &song->Channels[0], block.data(), 1024, 440.0f / 44100.0f);
      for (float v : block) {
        ASSERT_TRUE(std::isfinite(v));
        peak = std::max(peak, std::fabs(v));
      }
    }
    EXPECT_FALSE(CodeModuleFaulted(instrument.CodeData));
    EXPECT_NE(result, 0) << "still sounding after half a second";
    EXPECT_GT(peak, 0.05f);
    EXPECT_LT(peak, 1.0f);
    SongDone(song.get());
  }
}

}  // namespace
}  // namespace morvandelisk::help

// The help window offscreen: contents, search, index filter, 404, a user
// archive in the current directory, and an HTML view that fetches nothing
// outside the archives.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QTcpServer>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

#include "help/HelpTestSupport.h"
#include "help/gui/FormHelp.h"
#include "support/TestSupport.h"

using namespace morvandelisk::help;
using namespace helptest;

namespace {

void App() { ASSERT_NE(QApplication::instance(), nullptr); }

std::vector<std::string> Texts(const QListWidget* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
  return out;
}

std::string Describe(const QTreeWidgetItem* item, int indent) {
  std::string out = std::string(indent, ' ') + item->text(0).toStdString();
  int link = item->data(0, Qt::UserRole + 1).toInt();
  out += link >= 0 ? " *\n" : "\n";
  for (int i = 0; i < item->childCount(); ++i) out += Describe(item->child(i), indent + 2);
  return out;
}

void Screenshot(QWidget& w, const std::string& name) {
  auto dir = testsupport::BinaryDir() / "Testing/screenshots";
  std::filesystem::create_directories(dir);
  QApplication::processEvents();
  EXPECT_TRUE(w.grab().save(QString::fromStdString((dir / name).string())));
}

// Runs the form with a "virtualfs.zip" in a temporary current directory.
struct UserArchiveDir {
  QString old = QDir::currentPath();
  std::filesystem::path dir;
  explicit UserArchiveDir(const Bytes& zip) {
    dir = std::filesystem::temp_directory_path() / ("help_cwd_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "virtualfs.zip", std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), zip.size());
    QDir::setCurrent(QString::fromStdString(dir.string()));
  }
  ~UserArchiveDir() {
    QDir::setCurrent(old);
    std::filesystem::remove_all(dir);
  }
};

}  // namespace

TEST(HelpWindow, ContentsTreeOfTheBuiltInPages) {
  App();
  TFormHelp form;
  std::string tree;
  for (int i = 0; i < form.TreeViewContents->topLevelItemCount(); ++i)
    tree += Describe(form.TreeViewContents->topLevelItem(i), 0);
  EXPECT_EQ(tree,
            "Code *\n  General *\n  Register layout *\n"
            "Help *\n"
            "Pattern editor *\n  Columns *\n  Effect commands *\n    Waveform table *\n  Key shortcuts *\n");
  EXPECT_EQ(form.Model().HelpItems[form.TreeViewContents->topLevelItem(0)->data(0, Qt::UserRole + 1).toInt()].Title,
            "Code > General");
  EXPECT_EQ(
      Texts(form.ListBoxIndex),
      (std::vector<std::string>{"Code > General", "Code > Register layout", "Help", "Pattern editor > Columns",
                                "Pattern editor > Effect commands", "Pattern editor > Effect commands > Waveform table",
                                "Pattern editor > Key shortcuts"}));
}

TEST(HelpWindow, SearchFilterAnd404) {
  App();
  TFormHelp form;
  form.resize(977, 520);
  form.show();
  Screenshot(form, "help_home.png");
  EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), "Help");

  form.ComboBoxSearchKeyword->setEditText("EFFECT");
  form.ButtonSearchFindClick();
  auto found = Texts(form.ListBoxSearchResults);
  EXPECT_NE(std::find(found.begin(), found.end(), "Pattern editor > Effect commands"), found.end());
  form.ComboBoxSearchKeyword->setEditText("arpeggio");  // only in a page's body
  QTest::keyClick(form.ComboBoxSearchKeyword, Qt::Key_Return);
  found = Texts(form.ListBoxSearchResults);
  EXPECT_NE(std::find(found.begin(), found.end(), "Pattern editor > Effect commands"), found.end());
  form.ComboBoxSearchKeyword->setEditText("effect");
  form.ButtonSearchFindClick();
  EXPECT_EQ(form.ComboBoxSearchKeyword->count(), 2);  // "EFFECT" and "arpeggio": no duplicate
  form.ComboBoxSearchKeyword->setEditText("   ");
  form.ButtonSearchFindClick();
  EXPECT_EQ(form.ListBoxSearchResults->count(), 0);

  form.EditIndex->setText("col");
  EXPECT_EQ(Texts(form.ListBoxIndex), std::vector<std::string>{"Pattern editor > Columns"});
  form.EditIndex->clear();
  EXPECT_EQ(form.ListBoxIndex->count(), 7);

  form.ListBoxIndex->setCurrentRow(1);
  QTest::keyClick(form.ListBoxIndex, Qt::Key_Return);
  EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), "Code > Register layout");
  Screenshot(form, "help_table_page.png");

  form.IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/pattern_editor_columns.html"));
  EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), "Pattern editor > Columns");
  Screenshot(form, "help_columns_picture.png");

  form.IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/missing.htm"));
  EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), "Error 404");
  Screenshot(form, "help_404.png");
  form.IpHtmlPanelRight->backward();
  EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), "Pattern editor > Columns");
}

TEST(HelpWindow, UserArchiveReplacesAndAddsPages) {
  App();
  std::string md =
      "<title>Extra &gt; Markdown</title>\n\n# Extra page\n\nThe word zanzibar, ==marked== and ~~gone~~.\n\n"
      "|a|b|\n|:--|--:|\n|1|2|\n\n```\ncode here\n```\n";
  Bytes zip = BuildZip({Deflated("virtualweb/index.htm", ToBytes("<html><head><title>Own home</title></head>"
                                                                 "<body><p>Replaced</p></body></html>")),
                        Deflated("VirtualWeb/Extra.md", ToBytes(md))});
  UserArchiveDir cwd(zip);
  TFormHelp form;
  form.resize(977, 520);
  form.show();
  EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), "Own home");
  auto index = Texts(form.ListBoxIndex);
  EXPECT_NE(std::find(index.begin(), index.end(), "Extra > Markdown"), index.end());
  EXPECT_EQ(std::find(index.begin(), index.end(), "Help"), index.end());
  form.ComboBoxSearchKeyword->setEditText("Zanzibar");
  form.ButtonSearchFindClick();
  EXPECT_EQ(Texts(form.ListBoxSearchResults), std::vector<std::string>{"Extra > Markdown"});
  form.ListBoxSearchResults->setCurrentRow(0);
  QTest::keyClick(form.ListBoxSearchResults, Qt::Key_Return);
  QString html = form.IpHtmlPanelRight->toHtml();
  EXPECT_TRUE(form.IpHtmlPanelRight->toPlainText().contains("code here"));
  EXPECT_TRUE(html.contains("<table")) << html.toStdString();
  Screenshot(form, "help_markdown_page.png");
}

TEST(HelpWindow, NothingIsFetchedFromOutside) {
  App();
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  std::string page =
      "<html><head><title>Probe</title></head><body><img src=\"http://127.0.0.1:" +
      std::to_string(server.serverPort()) +
      "/x.png\"><img src=\"file:///etc/passwd\">"
      "<img src=\"data:image/png;base64,iVBORw0KGgo=\"><a href=\"http://example.org/\">web</a></body></html>";
  UserArchiveDir cwd(BuildZip({Stored("virtualweb/probe.htm", ToBytes(page))}));
  TFormHelp form;
  std::vector<std::string> opened;
  form.OpenExternalUrl = [&](const QUrl& u) { opened.push_back(u.toString().toStdString()); };
  form.show();
  form.IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/probe.htm"));
  EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), "Probe");
  QApplication::processEvents();
  EXPECT_FALSE(server.waitForNewConnection(300));
  for (const char* url :
       {"file:///etc/passwd", "data:text/html,<b>x</b>", "http://127.0.0.1/", "passwd", "/etc/passwd"}) {
    EXPECT_FALSE(form.IpHtmlPanelRight->loadResource(QTextDocument::HtmlResource, QUrl(url)).isValid()) << url;
    EXPECT_FALSE(form.IpHtmlPanelRight->loadResource(QTextDocument::ImageResource, QUrl(url)).isValid()) << url;
  }
  QImage picture =
      form.IpHtmlPanelRight
          ->loadResource(QTextDocument::ImageResource, QUrl("help://morvandelisk/pattern_editor_columns.png"))
          .value<QImage>();
  EXPECT_FALSE(picture.isNull());
  form.AnchorClicked(QUrl("http://example.org/"));
  form.AnchorClicked(QUrl("file:///etc/passwd"));
  form.AnchorClicked(QUrl("javascript:alert(1)"));
  EXPECT_EQ(opened, std::vector<std::string>{"http://example.org/"});
  EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), "Probe");
  form.AnchorClicked(QUrl("help://morvandelisk/index.htm"));
  EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), "Help");
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

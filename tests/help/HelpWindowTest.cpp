// The help window offscreen: contents, search, index filter, 404, a user
// archive in the current directory, and an HTML view that fetches nothing
// outside the archives.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStatusBar>
#include <QTcpServer>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QImageWriter>
#include <QPixmap>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "help/BuiltInHelp.h"
#include "help/GenuinePages.h"
#include "help/HelpTestSupport.h"
#include "help/HostileHelp.h"
#include "help/HostilePictures.h"
#include "help/Tagsift.h"
#include "help/ViewHTML.h"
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
  // Titles split at " > " into a tree in alphabetical order; a "*" marks a
  // node that opens a page (Files, which has none of its own, opens its
  // first child's).
  EXPECT_EQ(tree,
            "Code *\n  Assembler *\n  Entry points and host functions *\n  Example instruments *\n  General *\n"
            "  Orvel language *\n  Register layout *\n"
            "Files *\n  Exports and reports *\n  Formats and the format change *\n"
            "Getting started *\n"
            "Help *\n"
            "Instruments *\n  Conversions and resampler *\n  Resynthesis dialog *\n"
            "  Sample tools, loops and cross-fade *\n  Wave editor *\n"
            "Main window *\n  Channels *\n  Configuration and sound device *\n  Global settings *\n"
            "  Keys and menus *\n  Visualizers and debug log *\n"
            "Pattern editor *\n  Columns *\n  Effect commands *\n    Waveform table *\n  Key shortcuts *\n"
            "  Order list and pattern generator *\n");
  EXPECT_EQ(form.Model().HelpItems[form.TreeViewContents->topLevelItem(0)->data(0, Qt::UserRole + 1).toInt()].Title,
            "Code");
  // The index lists every titled page, sorted.
  std::vector<std::string> titles;
  for (const auto& item : form.Model().HelpItems) titles.push_back(item.Title);
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(Texts(form.ListBoxIndex), titles);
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
  EXPECT_EQ(form.ListBoxIndex->count(), int(form.Model().HelpItems.size()));

  form.ListBoxIndex->setCurrentRow(1);
  const std::string second = form.ListBoxIndex->item(1)->text().toStdString();
  QTest::keyClick(form.ListBoxIndex, Qt::Key_Return);
  EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), second);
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

// An archive of 2,001 pages: 2,000 are listed, and the contents end with
// the line that says one was left out, below every page however the tree
// sorts (a digit sorts before every title).
TEST(HelpWindow, ContentsSayHowManyPagesWereLeftOut) {
  App();
  UserArchiveDir cwd(ManyPages(static_cast<int>(kMaxStartupPages) + 1));
  TFormHelp form;
  form.resize(977, 520);
  form.show();
  QTreeWidget* tree = form.TreeViewContents;
  ASSERT_GT(tree->topLevelItemCount(), 1);
  const QTreeWidgetItem* last = tree->topLevelItem(tree->topLevelItemCount() - 1);
  EXPECT_EQ(last->text(0).toStdString(), "1 more page in virtualfs.zip is not listed");
  EXPECT_EQ(last->childCount(), 0);
  EXPECT_EQ(tree->findItems("not listed", Qt::MatchContains | Qt::MatchRecursive).size(), 1);
  EXPECT_EQ(tree->findItems("Many", Qt::MatchExactly)[0]->childCount(), static_cast<int>(kMaxStartupPages));
  const QString shown = form.IpHtmlPanelRight->source().toString();
  form.OpenItem(last->data(0, Qt::UserRole + 1).toInt());  // opens nothing
  EXPECT_EQ(form.IpHtmlPanelRight->source().toString(), shown);
  tree->scrollToItem(last);
  Screenshot(form, "help_pages_left_out.png");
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
  // An answer for everything: an invalid one would let Qt read the disk.
  for (const char* url : {"file:///etc/passwd", "data:text/html,<b>x</b>", "http://127.0.0.1/", "passwd", "/etc/passwd",
                          "help://morvandelisk/missing.png"}) {
    for (int type : {QTextDocument::HtmlResource, QTextDocument::StyleSheetResource, QTextDocument::MarkdownResource}) {
      QVariant r = form.IpHtmlPanelRight->loadResource(type, QUrl(url));
      EXPECT_TRUE(r.isValid() && !r.isNull()) << url << " " << type;
      if (!QUrl(url).scheme().startsWith("help")) {
        EXPECT_TRUE(r.toString().isEmpty()) << url << " " << type;
      }
    }
    QImage image = form.IpHtmlPanelRight->loadResource(QTextDocument::ImageResource, QUrl(url)).value<QImage>();
    EXPECT_EQ(image.size(), QSize(1, 1)) << url;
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

namespace {

namespace fs = std::filesystem;

// Every file opened in the watched folders while it runs. Opening `fatal`
// (a private /dev/zero) ends the process at once: Qt would read it for ever.
class OpenWatch {
 public:
  OpenWatch(const std::vector<fs::path>& dirs, fs::path fatal) : fatal_(std::move(fatal)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd_, 0);
    for (const auto& d : dirs) {
      int wd = ::inotify_add_watch(fd_, d.c_str(), IN_OPEN);
      EXPECT_GE(wd, 0) << d;
      dirs_[wd] = d;
    }
    EXPECT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
    thread_ = std::thread([this] { Loop(); });
  }
  ~OpenWatch() {
    if (thread_.joinable()) Stop();
    ::close(fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  // Every open the kernel queued before the call.
  std::vector<std::string> Stop() {
    EXPECT_EQ(::write(stop_[1], "x", 1), 1);
    thread_.join();
    return opened_;
  }

 private:
  void Loop() {
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      Drain();
      if (p[1].revents) {
        Drain();
        return;
      }
    }
  }
  void Drain() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        fs::path path = dirs_[e->wd];
        if (e->len) path /= e->name;
        if (path == fatal_) {
          std::fprintf(stderr, "the help view opened %s\n", path.c_str());
          std::_Exit(1);
        }
        opened_.push_back(path.string());
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  fs::path fatal_;
  std::map<int, fs::path> dirs_;
  std::vector<std::string> opened_;
  std::thread thread_;
};

void WriteFile(const fs::path& path, const QByteArray& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
}

QByteArray Png() {
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Deepest nesting of tables in Qt's document.
int TableDepth(QTextFrame* frame) {
  int deepest = 0;
  for (QTextFrame* child : frame->childFrames()) deepest = std::max(deepest, TableDepth(child));
  return deepest + (qobject_cast<QTextTable*>(frame) ? 1 : 0);
}

int ListDepth(const QTextDocument* document) {
  int deepest = 0;
  for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
    if (b.textList()) deepest = std::max(deepest, b.textList()->format().indent());
  return deepest;
}

// A device node of its own that reads as /dev/zero, so that an open of it
// can be watched; false (and said) where no device node may be made.
bool MakeZeroDevice(const fs::path& node) {
  if (::mknod(node.c_str(), S_IFCHR | 0644, ::makedev(1, 5)) == 0) return true;
  std::printf("no device node may be made here: /dev/zero is only referenced, not watched\n");
  return false;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

// Names that point at one local header are one picture for the page: its
// entry is read and converted once, whichever name each reference gives.
TEST(HelpWindow, ManyNamesOfOneEntryAreReadOnce) {
  App();
  const Entry png = Deflated("virtualweb/one.png", PlainPng(600, 600, 0x3060C0));
  std::string images;
  Bytes zip, central;
  PutLocalEntry(zip, png);
  PutCentralRecord(central, png, png.name, 0);
  for (int i = 0; i < 300; ++i) {
    PutCentralRecord(central, png, "virtualweb/n" + std::to_string(i) + ".png", 0);
    images += "<img src=\"n" + std::to_string(i) + ".png\" width=\"8\" height=\"8\">";
  }
  const Entry page = Stored("virtualweb/names.htm", ToBytes("<html><head><title>Names</title></head><body>" + images +
                                                            "<p>end</p></body></html>"));
  const auto at = static_cast<std::uint32_t>(zip.size());
  PutLocalEntry(zip, page);
  PutCentralRecord(central, page, page.name, at);
  PutDirectory(zip, central, 302);
  UserArchiveDir cwd(zip);
  TFormHelp form;
  form.resize(977, 520);
  form.show();
  form.IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/names.htm"));
  form.IpHtmlPanelRight->grab();
  QTextDocument* document = form.IpHtmlPanelRight->document();
  std::set<qint64> pixmaps;
  int references = 0;
  for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isImageFormat()) {
        const QVariant picture =
            document->resource(QTextDocument::ImageResource, QUrl(it.fragment().charFormat().toImageFormat().name()));
        ASSERT_EQ(picture.userType(), QMetaType::QPixmap);
        EXPECT_EQ(picture.value<QPixmap>().width(), 600);  // not an empty one
        pixmaps.insert(picture.value<QPixmap>().cacheKey());
        references += it.fragment().length();
      }
  EXPECT_EQ(references, 300);
  EXPECT_EQ(pixmaps.size(), 1u);
}

TEST(HelpWindow, OpensNoFileOutsideTheArchives) {
  App();
  fs::path root = testsupport::FreshTempDir("help_bait");
  fs::path cwd = root / "cwd";
  fs::path helpDir = cwd / "help:" / "morvandelisk";
  fs::create_directories(helpDir);
  // Baits wherever Qt's fall-backs would look: absolute paths, the parent
  // folder, the current folder, and the names Qt derives from help: URLs.
  QByteArray png = Png();
  for (const fs::path& p : {root / "bait.png", cwd / "bait.png", cwd / "notfound.imgfile", helpDir / "missing.png"})
    WriteFile(p, png);
  WriteFile(root / "bait.htm", "<html><head><title>Bait</title></head><body>bait</body></html>");
  WriteFile(root / "bait.css", "body { color: red }");
  const fs::path zero = root / "zero";
  const bool haveZero = MakeZeroDevice(zero);

  std::string r = root.string();
  std::string html = "<html><head><title>Probe</title><link rel=\"stylesheet\" href=\"file://" + r +
                     "/bait.css\"><style>@import url(file://" + r +
                     "/bait.css);</style></head><body background=\"file://" + r + "/bait.png\"><p>";
  for (const std::string& src :
       {"file://" + r + "/zero", r + "/zero", "file://" + r + "/bait.png", r + "/bait.png", std::string("../bait.png"),
        std::string("../../bait.png"), std::string("bait.png"), std::string("help://morvandelisk/missing.png"),
        std::string("notfound.imgfile"), std::string("file:///dev/zero"), std::string("/dev/zero")})
    html += "<img src=\"" + src + "\">";
  html += "</p><table background=\"" + r + "/bait.png\"><tr><td>cell</td></tr></table></body></html>";
  std::string md = "<title>Probe md</title>\n\n![a](file://" + r + "/zero) ![b](" + r +
                   "/bait.png) ![c](../bait.png) " + "![d](bait.png) ![e](file:///dev/zero)\n";
  Bytes zip = BuildZip({Stored("virtualweb/probe.htm", ToBytes(html)), Stored("virtualweb/probe.md", ToBytes(md))});
  std::ofstream(cwd / "virtualfs.zip", std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), zip.size());
  QString old = QDir::currentPath();
  QDir::setCurrent(QString::fromStdString(cwd.string()));
  {
    TFormHelp form;  // reads virtualfs.zip before the watch starts
    form.resize(977, 520);
    OpenWatch watch({root, cwd, helpDir}, haveZero ? zero : fs::path());
    form.show();
    struct Visit {
      QUrl url;
      const char* title;
    } visits[] = {
        {QUrl("help://morvandelisk/probe.htm"), "Probe"},
        {QUrl("help://morvandelisk/probe.md"), "Probe md"},
        {QUrl("help://morvandelisk/missing.htm"), "Error 404"},
        {QUrl::fromLocalFile(QString::fromStdString(r + "/bait.htm")), ""},
        {QUrl(QString::fromStdString(r + "/bait.htm")), ""},
        {QUrl("../bait.htm"), ""},
        {QUrl("file:///dev/zero"), ""},
    };
    for (const auto& v : visits) {
      SCOPED_TRACE(v.url.toString().toStdString());
      form.IpHtmlPanelRight->setSource(v.url);
      form.IpHtmlPanelRight->grab();  // lays the page out and draws its pictures
      EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), v.title);
    }
    form.SpeedButtonHomeClick();
    form.IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/probe.htm"));
    Screenshot(form, "help_probe_page.png");
    EXPECT_EQ(watch.Stop(), std::vector<std::string>{});
  }
  QDir::setCurrent(old);
  fs::remove_all(root);
}

TEST(HelpWindow, DeeplyNestedPagesShowWithinTheBounds) {
  App();
  std::vector<Entry> pages;
  struct Page {
    std::string name, open, close;
  } kinds[] = {
      {"tables", "<table><tr><td>t", "</td></tr></table>"},
      {"opentables", "<table border=1><tr><td>", ""},
      {"lists", "<ul><li>i", "</li></ul>"},
      {"openlists", "<ol><li>", ""},
      {"mixed", "<table><tr><td><ul><li><blockquote>", "</blockquote></li></ul></td></tr></table>"},
  };
  for (const auto& k : kinds)
    for (int depth : {25, 5000})
      pages.push_back(Stored("virtualweb/" + k.name + std::to_string(depth) + ".htm",
                             ToBytes("<html><head><title>" + k.name + "</title></head><body>" + Repeat(k.open, depth) +
                                     "innermost" + Repeat(k.close, depth) + "</body></html>")));
  for (int depth : {25, 5000})
    pages.push_back(Stored("virtualweb/quotes" + std::to_string(depth) + ".md",
                           ToBytes("<title>quotes</title>\n\n" + Repeat("> ", depth) + "innermost\n")));
  UserArchiveDir cwd(BuildZip(pages));
  TFormHelp form;
  form.resize(977, 520);
  form.show();
  for (const auto& page : pages) {
    SCOPED_TRACE(page.name);
    std::string name = page.name.substr(std::string("virtualweb/").size());
    form.IpHtmlPanelRight->setSource(QUrl(QString::fromStdString("help://morvandelisk/" + name)));
    form.IpHtmlPanelRight->grab();
    QTextDocument* document = form.IpHtmlPanelRight->document();
    EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), name.substr(0, name.find_first_of("0123456789")));
    EXPECT_TRUE(document->toPlainText().contains("innermost"));
    EXPECT_LE(TableDepth(document->rootFrame()), kMaxViewTableNesting);
    EXPECT_LE(ListDepth(document), kMaxViewNesting);
    if (name == "tables5000.htm" || name == "lists5000.htm") Screenshot(form, "help_nested_" + name + ".png");
  }
}

namespace {

// A picture no page of the window draws: 40 x 40 of one colour.
const QRgb kSecretColour = qRgb(0x13, 0xB2, 0x6A);

QByteArray SecretPng() {
  QImage image(40, 40, QImage::Format_RGB32);
  image.fill(kSecretColour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

bool ShowsColour(const QImage& image, QRgb colour) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
  return false;
}

// Every picture of Qt's document, as the document gives it.
std::vector<QImage> PicturesOf(QTextDocument* document) {
  std::vector<QImage> pictures;
  for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isImageFormat()) {
        QString name = it.fragment().charFormat().toImageFormat().name();
        const QVariant picture = document->resource(QTextDocument::ImageResource, QUrl(name));
        pictures.push_back(picture.userType() == QMetaType::QPixmap ? picture.value<QPixmap>().toImage()
                                                                    : picture.value<QImage>());
      }
  return pictures;
}

// "/" written as character references, as a page may spell a path.
std::string Spelled(const std::string& path) {
  std::string out;
  for (char c : path) out += c == '/' ? std::string("&#x2F;") : std::string(1, c);
  return out;
}

}  // namespace

// A picture on the disk never reaches a page, however the page names it:
// as a style sheet first and then as a picture (Qt's cache then holds the
// style sheet's answer and Qt reads the picture's raw name itself), the other
// way round, by relative name, as /dev/zero, as file: URL, spelled with
// references, capitals and spaces, unquoted, as a background, in a style
// attribute, from Markdown and from a style sheet of the archive.
TEST(HelpWindow, NoPageShowsAPictureFromTheDisk) {
  App();
  fs::path root = testsupport::FreshTempDir("help_secret");
  fs::path cwd = root / "cwd";
  fs::path helpDir = cwd / "help:" / "morvandelisk";
  fs::create_directories(helpDir);
  QByteArray secret = SecretPng();
  // Where Qt's fall-back would read: the absolute path, the current folder,
  // and the names Qt derives from help: URLs.
  for (const fs::path& p : {root / "secret.png", cwd / "secret.png", helpDir / "secret.png"}) WriteFile(p, secret);
  const fs::path zero = root / "zero";
  const bool haveZero = MakeZeroDevice(zero);

  const std::string r = root.string(), s = r + "/secret.png", z = r + "/zero";
  const std::string poison = "<style>@import url(" + s + ");@import url(secret.png);</style>";
  struct Page {
    std::string name, html;
  } pages[] = {
      {"sheet_then_picture.htm", "<style>@import url(" + s + ");</style><img src=\"" + s + "\">"},
      {"picture_then_sheet.htm",
       "<img src=\"" + s + "\"><style>@import url(" + s + ");</style><img src=\"" + s + "\">"},
      {"relative.htm",
       "<style>@import url(secret.png);@import url(./secret.png);</style><img src=\"secret.png\">"
       "<img src=\"./secret.png\"><img src=\"../cwd/secret.png\">"},
      {"zero.htm", "<style>@import url(" + z + ");@import url(/dev/zero);</style><img src=\"" + z +
                       "\"><img src=\"/dev/zero\"><img src=\"file:///dev/zero\">"},
      {"file_urls.htm", "<style>@import url(file://" + s +
                            ");@import url('file:secret.png');</style><img src=\"file://" + s +
                            "\"><img src=\"file:secret.png\"><img src=\"FILE://" + s + "\">"},
      {"spelled.htm", "<STYLE>@IMPORT URL(  \"" + Spelled(s) + "\"  );@\\69mport '\\66ile://" + s +
                          "';</STYLE><IMG SRC=\"  " + Spelled(s) + "  \"><img src=\"&#102;ile://" + s +
                          "\"><img src=\" \tsecret.png\n\">"},
      {"unquoted.htm", "<link rel=stylesheet href=" + s + "><img src=" + s + " alt=x><img src=secret.png>"},
      {"background.htm", poison + "<body background=\"" + s + "\"><table background=" + s +
                             "><tr><td background='file://" + s +
                             "'>cell</td><td background=secret.png>cell</td></tr>"
                             "</table></body>"},
      {"style_attribute.htm", poison + "<p style=\"background-image: url( '" + s + "' )\">x</p>" +
                                  "<p style=\"background: url(file://" + s +
                                  ")\">y</p><p style='background:url(secret.png)'>z"},
      {"archive_sheet.htm",
       "<link rel=\"stylesheet\" href=\"evil.css\"><img src=\"" + s + "\"><img src=\"secret.png\">"},
      {"help_urls.htm",
       "<style>@import url(secret.png);@import url(help://morvandelisk/secret.png);</style>"
       "<img src=\"help://morvandelisk/secret.png\"><img src=\"secret.png\">"},
      {"markdown.md", poison + "\n\n![s](" + s + ") ![t](secret.png) ![u](file://" + s + ")\n"},
  };
  std::vector<Entry> entries;
  for (const auto& p : pages) {
    std::string body = "<html><head><title>" + p.name + "</title></head><body>" + p.html + "<p>end</p></body></html>";
    if (p.name.ends_with(".md")) body = "<title>" + p.name + "</title>\n\n" + p.html + "\nend\n";
    entries.push_back(Stored("virtualweb/" + p.name, ToBytes(body)));
  }
  entries.push_back(
      Stored("virtualweb/evil.css", ToBytes("@import url(" + s + ");@import url(secret.png);p{background-image:url(" +
                                            s + ")}td{background:url(secret.png)}")));
  Bytes zip = BuildZip(entries);
  std::ofstream(cwd / "virtualfs.zip", std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), zip.size());
  QString old = QDir::currentPath();
  QDir::setCurrent(QString::fromStdString(cwd.string()));
  {
    TFormHelp form;  // reads virtualfs.zip before the watch starts
    form.resize(977, 520);
    OpenWatch watch({root, cwd, helpDir}, haveZero ? zero : fs::path());
    form.show();
    for (const auto& p : pages) {
      SCOPED_TRACE(p.name);
      form.IpHtmlPanelRight->setSource(QUrl(QString::fromStdString("help://morvandelisk/" + p.name)));
      QImage shown = form.IpHtmlPanelRight->grab().toImage();
      EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), p.name);
      EXPECT_TRUE(form.IpHtmlPanelRight->toPlainText().contains("end"));
      EXPECT_FALSE(ShowsColour(shown, kSecretColour));
      for (const QImage& picture : PicturesOf(form.IpHtmlPanelRight->document())) {
        EXPECT_NE(picture.size(), QSize(40, 40));
        EXPECT_FALSE(ShowsColour(picture, kSecretColour));
      }
      if (p.name == "background.htm") Screenshot(form, "help_secret_background.png");
    }
    EXPECT_EQ(watch.Stop(), std::vector<std::string>{});
  }
  QDir::setCurrent(old);
  fs::remove_all(root);
}

// The three archives of an attacker: five deflated pages of 60 MiB each (an
// archive of some 750 KB), one table of 300 x 300 cells, and 2,000 names for
// one 8 MiB page. The window opens with each beside it and every page shows,
// cut to the view's bounds with the note where it was longer.
TEST(HelpWindow, HostileArchivesOpenAndEveryPageShows) {
  App();
  struct Case {
    const char* what;
    std::function<Bytes(std::vector<HostilePage>&)> make;
  } cases[] = {
      {"five huge pages", [](std::vector<HostilePage>& pages) { return FiveHugePages(&pages); }},
      {"big table",
       [](std::vector<HostilePage>& pages) {
         pages = {{"help://morvandelisk/big_table.htm", "Big table"}};
         return BigTable();
       }},
      {"repeated entry",
       [](std::vector<HostilePage>& pages) {
         pages = {{"help://morvandelisk/repeated0.htm", "Repeated"},
                  {"help://morvandelisk/repeated1999.htm", "Repeated"}};
         return RepeatedEntry();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<HostilePage> pages;
    Bytes zip = c.make(pages);
    EXPECT_LT(zip.size(), 1u << 20);
    UserArchiveDir cwd(zip);
    TFormHelp form;
    form.resize(977, 520);
    form.show();
    EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), "Help");
    EXPECT_EQ(form.Model().Archives.Archives.size(), 2u);
    auto index = Texts(form.ListBoxIndex);
    for (const auto& page : pages) {
      SCOPED_TRACE(page.url);
      EXPECT_EQ(std::count(index.begin(), index.end(), page.title), 1);
      form.IpHtmlPanelRight->setSource(QUrl(QString::fromStdString(page.url)));
      form.IpHtmlPanelRight->grab();
      QTextDocument* document = form.IpHtmlPanelRight->document();
      EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), page.title);
      EXPECT_TRUE(document->toPlainText().endsWith(kViewCutNote));
      EXPECT_LE(static_cast<std::size_t>(document->characterCount()), kMaxViewBytes);
      if (page.title == "Big table" || page.title == "Huge markdown")
        Screenshot(form, "help_hostile_" + page.url.substr(page.url.rfind('/') + 1) + ".png");
    }
  }
}

namespace {

PictureBytes Written(const QImage& image, const char* format, bool progressive = false) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setProgressiveScanWrite(progressive);
  EXPECT_TRUE(writer.write(image));
  return PictureBytes(bytes.begin(), bytes.end());
}

QImage Gradient(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 90));
  return image;
}

// What Qt makes of the bytes by itself, in one format for comparing.
QImage DecodedByQt(const PictureBytes& bytes) {
  return QImage::fromData(bytes.data(), static_cast<int>(bytes.size())).convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

// Pictures as an attacker packs them (the report's PNG of 200 compressed
// texts of 7.9 MB, its neighbours, JPEG comments and Exif, GIF comments and
// frames, a JPEG of 3,000 scans, a picture over the page's bounds), each on
// a page of its own and all on one page. What was packed around the image
// never reaches the decoder: the picture shows as its plain form does; what
// is over the bounds shows empty; the page's text shows as usual. The
// built-in picture shows as Qt decodes its stored bytes.
TEST(HelpWindow, HostilePicturesShowWithinTheBounds) {
  App();
  const PictureBytes png = PlainPng(1, 1, 0x20C040), gif = PlainGif(0x20C040);
  const PictureBytes jpeg = Written(Gradient(16, 16), "jpeg");
  const PictureBytes text = ZtxtChunk(7'900'000);
  PictureBytes huge = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
  huge.resize(7'900'000, 'a');
  QImage empty(1, 1, QImage::Format_ARGB32);
  empty.fill(Qt::transparent);
  const struct {
    std::string name;
    PictureBytes bytes;
    QImage shown;
  } pictures[] = {
      {"texts.png", PngWith(png, text, 200), DecodedByQt(png)},
      {"texts_after.png", PngWith(png, text, 0, 200), DecodedByQt(png)},
      {"small_texts.png", PngWith(png, PngChunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'x'}), 100'000),
       DecodedByQt(png)},
      {"huge_text.png", PngWith(png, PngChunk("tEXt", huge), 1), DecodedByQt(png)},
      {"comments.jpg", JpegWith(jpeg, JpegSegment(0xFE, 65533), 125), DecodedByQt(jpeg)},
      {"exif.jpg", JpegWith(jpeg, JpegSegment(0xE1, 65533), 125), DecodedByQt(jpeg)},
      {"scans.jpg", JpegRepeatLastScan(Written(Gradient(512, 512), "jpeg", true), 3000), empty},
      {"comments.gif", GifWith(gif, GifExtension(0xFE, 65000), 125), DecodedByQt(gif)},
      {"frames.gif", GifWith(gif, GifFrame(gif), 0, 100'000), DecodedByQt(gif)},
      {"large.png", PlainPng(4096, 4096, 0x20C040), empty},  // over the page's decoding bound
  };
  std::vector<Entry> entries;
  std::string all;
  for (const auto& p : pictures) {
    entries.push_back(Deflated("virtualweb/" + p.name, p.bytes));
    const std::string img = "<p>" + p.name + "</p><img width=32 height=32 src=\"" + p.name + "\">";
    entries.push_back(
        Stored("virtualweb/" + p.name + ".htm",
               ToBytes("<html><head><title>" + p.name + "</title></head><body>" + img + "<p>end</p></body></html>")));
    all += img;
  }
  entries.push_back(Stored("virtualweb/all.htm",
                           ToBytes("<html><head><title>All</title></head><body>" + all + "<p>end</p></body></html>")));
  const Bytes zip = BuildZip(entries);
  EXPECT_LT(zip.size(), 2u << 20);
  UserArchiveDir cwd(zip);
  TFormHelp form;
  form.resize(977, 520);
  form.show();
  for (const auto& p : pictures) {
    SCOPED_TRACE(p.name);
    form.IpHtmlPanelRight->setSource(QUrl(QString::fromStdString("help://morvandelisk/" + p.name + ".htm")));
    form.IpHtmlPanelRight->grab();
    EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), p.name);
    EXPECT_TRUE(form.IpHtmlPanelRight->toPlainText().endsWith("end"));
    const auto shown = PicturesOf(form.IpHtmlPanelRight->document());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].convertToFormat(QImage::Format_ARGB32), p.shown);
  }
  form.IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/all.htm"));
  Screenshot(form, "help_hostile_pictures.png");
  EXPECT_TRUE(form.IpHtmlPanelRight->toPlainText().endsWith("end"));
  // Together they are over the bytes one page may read: past them, empty.
  const auto shown = PicturesOf(form.IpHtmlPanelRight->document());
  ASSERT_EQ(shown.size(), std::size(pictures));
  std::uint64_t read = 0;
  int past = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const bool fits = read + pictures[i].bytes.size() <= kMaxPagePictureBytes;
    read += fits ? pictures[i].bytes.size() : 0;
    past += fits ? 0 : 1;
    EXPECT_EQ(shown[i].convertToFormat(QImage::Format_ARGB32), fits ? pictures[i].shown : empty) << pictures[i].name;
  }
  EXPECT_GT(past, 0);

  // The built-in picture, as Qt decodes the bytes stored for it.
  auto stored = form.Model().Archives.OpenFile("virtualweb/pattern_editor_columns.png");
  ASSERT_TRUE(stored);
  form.IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/pattern_editor_columns.html"));
  const auto columns = PicturesOf(form.IpHtmlPanelRight->document());
  ASSERT_EQ(columns.size(), 1u);
  EXPECT_EQ(columns[0].convertToFormat(QImage::Format_ARGB32), DecodedByQt(*stored));
  EXPECT_GT(columns[0].width(), 100);
}

// Whatever stands in the place of "virtualfs.zip" that is no regular file
// (a FIFO without a writer, a folder, a device, a socket, a symlink loop) is
// no archive: the window opens at once with the built-in pages. Should the
// open of the FIFO wait after all, a writer comes after a minute, so that
// the test fails rather than hangs.
TEST(HelpWindow, SpecialFilesInTheArchivesPlaceAreNoArchive) {
  App();
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<bool(const fs::path&)> make;
  } cases[] = {
      {"FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"folder", [](const fs::path& p) { return fs::create_directory(p); }},
      {"device", [](const fs::path& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }},
      {"symlink loop",
       [](const fs::path& p) {
         return ::symlink((p.string() + ".b").c_str(), p.c_str()) == 0 &&
                ::symlink(p.c_str(), (p.string() + ".b").c_str()) == 0;
       }},
      {"socket",
       [](const fs::path& p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", p.c_str());
         const bool made = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         if (fd >= 0) ::close(fd);
         return made;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = testsupport::FreshTempDir("help_special");
    const fs::path archive = dir / "virtualfs.zip";
    ASSERT_TRUE(c.make(archive));
    QString old = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(dir.string()));
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread writer([&] {
      std::unique_lock lock(m);
      if (cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) return;
      const int fd = ::open(archive.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    });
    {
      TFormHelp form;
      {
        std::lock_guard lock(m);
        done = true;
      }
      cv.notify_all();
      EXPECT_EQ(form.Model().Archives.Archives.size(), 1u);
      form.show();
      EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), "Help");
    }
    writer.join();
    QDir::setCurrent(old);
    fs::remove_all(dir);
  }
}

namespace {

// The height Qt lays the page shown out to.
double ShownHeight(TFormHelp& form) {
  form.IpHtmlPanelRight->grab();
  return form.IpHtmlPanelRight->document()->documentLayout()->documentSize().height();
}

}  // namespace

// Pages that ask for lengths past the layout's limits: a picture 9,000,000
// pixels high, margins as large, 500 pictures of 30,000 x 30,000, a tall
// thin picture given its width only, huge line heights and fonts, table
// spacing on every row, cells spanning 65,535 columns, a style sheet's
// margin on every paragraph, one word of 120,000 letters in a narrow cell,
// and the same from Markdown. Each shows, as far as its height allows, and
// Qt lays it out below the bound.
TEST(HelpWindow, PagesOfHugeLengthsShowWithinTheBound) {
  App();
  const PictureBytes small = PlainPng(2, 2, 0x3060C0), tall = PlainPng(1, 4000, 0x3060C0);
  const struct {
    std::string name, body;
  } pages[] = {
      {"picture_height.htm", "<p><img src=\"none.png\" height=\"9000000\"/></p>"},
      {"margins.htm", "<p style=\"margin-top:9000000px\">x</p><p style=\"margin-bottom:9e6px\">y</p><p>z</p>"},
      {"pictures.htm", Repeat("<img src=\"small.png\" width=\"30000\" height=\"30000\">", 500)},
      {"tall_pictures.htm", Repeat("<img src=\"tall.png\" width=\"1024\">", 300)},
      {"natural_pictures.htm", Repeat("<p><img src=\"tall.png\"></p>", 500)},
      {"line_heights.htm", "<p style=\"line-height:100000000%\">" + Repeat("x<br/>", 20000) + "</p>"},
      {"fonts.htm", "<p style=\"font:9000000px/9000000px serif\">" + Repeat("x ", 30000) + "</p>"},
      {"spacing.htm", "<table cellpadding=\"9000000\" cellspacing=\"4000\" border=\"1e7\">" +
                          Repeat("<tr><td>x</td></tr>", 1000) + "</table>"},
      {"spans.htm", "<table>" + Repeat("<tr><td colspan=\"65535\">x</td></tr>", 30) + "</table>"},
      {"sheet_margins.htm", "<style>p{margin-bottom:500px}</style>" + Repeat("<p>x</p>", 15000)},
      {"narrow_word.htm",
       "<table><tr><td width=\"1\">" + std::string(120000, 'a') + "</td><td width=\"100%\">x</td></tr></table>"},
      {"markdown.md", "![s](small.png)\n\n" + Repeat("x  \n", 30000)},
  };
  std::vector<Entry> entries = {Stored("virtualweb/small.png", small), Stored("virtualweb/tall.png", tall)};
  for (const auto& p : pages) {
    const std::string title = "<title>" + p.name + "</title>";
    entries.push_back(Deflated(
        "virtualweb/" + p.name,
        ToBytes(p.name.ends_with(".md") ? title + "\n\n" + p.body
                                        : "<html><head>" + title + "</head><body>" + p.body + "</body></html>")));
  }
  UserArchiveDir cwd(BuildZip(entries));
  TFormHelp form;
  form.resize(977, 520);
  form.show();
  for (const auto& p : pages) {
    SCOPED_TRACE(p.name);
    form.IpHtmlPanelRight->setSource(QUrl(QString::fromStdString("help://morvandelisk/" + p.name)));
    EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), p.name);
    const double height = ShownHeight(form);
    EXPECT_GT(height, 0);
    EXPECT_LE(height, kMaxViewHeight);
    if (p.name == "tall_pictures.htm") Screenshot(form, "help_tall_pictures.png");
  }
  // The tall picture is shown at most 1024 high and padded to 16 to one.
  form.IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/natural_pictures.htm"));
  const auto shown = PicturesOf(form.IpHtmlPanelRight->document());
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0].size(), QSize(kMaxViewPictureSide / kMaxViewPictureAspect, kMaxViewPictureSide));
  // The window answers: the home page shows again.
  form.SpeedButtonHomeClick();
  EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), "Help");
}

// Pages that multiply their input in a converter, each at the page bound
// and past it: short rows under a header of 1,000 columns and a long
// reference URL used on every line (Markdown), <code> and <pre> nested 250
// deep around many lines and a quarter of a million "&" (the search text
// built at start-up), and rules and table rows as tall as style sheets make
// them (the page's height). The window opens with them beside it, shows
// each within the bounds, and answers after each.
TEST(HelpWindow, PagesThatMultiplyTheirInputShowWithinTheBounds) {
  App();
  const std::string header = "|" + Repeat("a|", 1000) + "\n|" + Repeat("---|", 1000) + "\n";
  const std::string tall = "font-size:9000px;line-height:9000px;margin:9000px;padding:9000px;border:9000px solid";
  auto atAndPast = [](const std::string& head, const std::string& unit) {
    const std::size_t n = (kMaxPageSourceBytes - head.size()) / unit.size();
    return std::pair{head + Repeat(unit, static_cast<int>(n)), head + Repeat(unit, static_cast<int>(n + n / 4))};
  };
  const struct {
    std::string name, head, unit;
  } kinds[] = {
      {"table_rows.md", header, "|x\n"},
      {"references.md", "[r]: " + std::string(2000, '/') + "\n\n", "[a][r]\n"},
      {"nested_code.htm", Repeat("<code>", 250) + "word", "<br>"},
      {"nested_pre.htm", Repeat("<pre>", 250) + "word", "\n"},
      {"ampersands.htm", "word", "&"},
      {"tall_rules.htm", "<style>hr{" + tall + "}</style>word", "<hr>"},
      {"tall_rows.htm", "<style>td,tr{" + tall + "}</style>word<table border=99 cellspacing=99 cellpadding=99>",
       "<tr><td></td></tr>"},
  };
  std::vector<std::string> names;
  std::vector<Entry> entries;
  for (const auto& k : kinds) {
    const auto [at, past] = atAndPast(k.head, k.unit);
    for (const auto& [suffix, body] : {std::pair{"", at}, std::pair{"_past", past}}) {
      const std::string name = k.name.substr(0, k.name.find('.')) + suffix + k.name.substr(k.name.find('.'));
      const std::string title = "<title>" + name + "</title>";
      entries.push_back(Deflated(
          "virtualweb/" + name,
          ToBytes(name.ends_with(".md") ? title + "\n\n" + body : "<html><head>" + title + "</head><body>" + body)));
      names.push_back(name);
    }
  }
  UserArchiveDir cwd(BuildZip(entries));
  TFormHelp form;
  form.resize(977, 520);
  form.show();
  std::size_t listed = 0;  // start-up read every page
  for (const auto& item : form.Model().HelpItems)
    listed += std::count(names.begin(), names.end(), item.Title) > 0 ? 1 : 0;
  EXPECT_EQ(listed, names.size());
  const auto found = form.Model().Search("word");
  EXPECT_GE(found.size(), 10u);  // the HTML pages' search text keeps their first word
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    form.IpHtmlPanelRight->setSource(QUrl(QString::fromStdString("help://morvandelisk/" + name)));
    EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), name);
    QTextDocument* document = form.IpHtmlPanelRight->document();
    EXPECT_LE(static_cast<std::size_t>(document->characterCount()), kMaxViewBytes);
    const double height = ShownHeight(form);
    EXPECT_GT(height, 0);
    EXPECT_LE(height, kMaxViewHeight);
    if (name == "table_rows_past.md") Screenshot(form, "help_table_rows_past.png");
    form.SpeedButtonHomeClick();
    EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), "Help");
  }
}

// One large picture referenced 500 times: the view is answered once for its
// URL, with the pixmap it draws, so no reference converts it again.
TEST(HelpWindow, APictureReferencedManyTimesIsConvertedOnce) {
  App();
  UserArchiveDir cwd(
      BuildZip({Deflated("virtualweb/big.png", PlainPng(2800, 2800, 0x3060C0)),
                Stored("virtualweb/many.htm", ToBytes("<html><head><title>Many</title></head><body>" +
                                                      Repeat("<img src=\"big.png\" width=\"40\" height=\"40\">", 500) +
                                                      "<p>end</p></body></html>"))}));
  TFormHelp form;
  form.resize(977, 520);
  form.show();
  form.IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/many.htm"));
  form.IpHtmlPanelRight->grab();
  QTextDocument* document = form.IpHtmlPanelRight->document();
  EXPECT_TRUE(document->toPlainText().endsWith("end"));
  int references = 0;
  std::set<qint64> pixmaps;
  for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isImageFormat()) {
        const QVariant picture =
            document->resource(QTextDocument::ImageResource, QUrl(it.fragment().charFormat().toImageFormat().name()));
        ASSERT_EQ(picture.userType(), QMetaType::QPixmap);
        pixmaps.insert(picture.value<QPixmap>().cacheKey());
        references += it.fragment().length();
      }
  EXPECT_EQ(references, 500);
  EXPECT_EQ(pixmaps.size(), 1u);
  // Shown at most 1024 a side, as any picture.
  EXPECT_EQ(PicturesOf(document).at(0).size(), QSize(kMaxViewPictureSide, kMaxViewPictureSide));
}

// Qt shows an element's title, and the contents show a page's title, as a
// tooltip: a label of its own that reads text looking like markup as rich
// text and loads what it names from the disk. Every tooltip the window can
// show is put in such a label here, under the watch.
TEST(HelpWindow, TooltipsOpenNoFile) {
  App();
  fs::path root = testsupport::FreshTempDir("help_tips");
  fs::path cwd = root / "cwd";
  fs::create_directories(cwd);
  WriteFile(root / "bait.png", Png());
  const std::string r = root.string();
  const std::string tip = "&lt;img src=" + r + "/bait.png&gt;&lt;img src=../bait.png&gt;&lt;b&gt;tip&lt;/b&gt;";
  const std::string html = "<html><head><title>" + tip + "</title></head><body><p><span title=\"" + tip +
                           "\">hover</span> <a href=\"#x\" title=\"&lt;p&gt;&lt;img src=" + r +
                           "/bait.png&gt;&lt;/p&gt;\">link</a></p></body></html>";
  Bytes zip = BuildZip({Stored("virtualweb/tips.htm", ToBytes(html))});
  std::ofstream(cwd / "virtualfs.zip", std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), zip.size());
  QString old = QDir::currentPath();
  QDir::setCurrent(QString::fromStdString(cwd.string()));
  {
    TFormHelp form;
    form.resize(977, 520);
    OpenWatch watch({root, cwd}, fs::path());
    form.show();
    form.IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/tips.htm"));
    form.IpHtmlPanelRight->grab();
    QStringList tips;
    QTextDocument* document = form.IpHtmlPanelRight->document();
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
      for (auto it = b.begin(); !it.atEnd(); ++it)
        if (!it.fragment().charFormat().toolTip().isEmpty()) tips << it.fragment().charFormat().toolTip();
    for (QTreeWidgetItemIterator it(form.TreeViewContents); *it; ++it)
      if (!(*it)->toolTip(0).isEmpty()) tips << (*it)->toolTip(0);
    int baits = 0;
    for (const QString& text : tips) {
      SCOPED_TRACE(text.toStdString());
      QLabel label(text);  // as QToolTip shows it
      label.grab();
      // Shown as the page wrote it, as text.
      QTextDocument shown;
      shown.setHtml(text);
      baits += shown.toPlainText().contains("bait.png") ? 1 : 0;
    }
    EXPECT_EQ(baits, 3);  // the page's two and its entry's in the contents
    EXPECT_EQ(watch.Stop(), std::vector<std::string>{});
  }
  QDir::setCurrent(old);
  fs::remove_all(root);
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// Pages whose work no size bound catches: the view's own cut note written
// thousands of times under a style sheet of the largest lengths, selectors
// Qt matches against every earlier sibling, thousands of rules (in the page,
// a Markdown page and a sheet the page loads), rules over deeply nested
// elements; and titles of 40,000 parts and of 256 KiB. The window opens
// with them beside it, shows each within the bounds, gives a tooltip to a
// page's own entry only, and answers after each.
TEST(HelpWindow, PagesOfHostileStyleSheetsAndTitlesShowWithinTheBounds) {
  App();
  const std::string big = "<style>*{margin:256px; font-size:48px; line-height:96px}</style>";
  const struct {
    std::string name, body;
  } pages[] = {
      {"notes.htm", big + Repeat(kViewCutNoteMarkup, 4850)},
      {"siblings.htm", "<style>q~br{color:red}</style>" + Repeat("<br/>", 25000)},
      {"siblings.md", "<style>q~br{color:red}</style>\n\n" + Repeat("<br/>", 25000)},
      {"br_rules.htm", "<style>" + Repeat("br{color:red}", 5000) + "</style>" + Repeat("<br/>", 12000)},
      {"star_rules.htm", "<style>" + Repeat("*{color:red}", 3000) + "</style>" + Repeat("<br/>", 12000)},
      {"linked.htm", "<link rel=\"stylesheet\" type=\"text/css\" href=\"s.css\">" + Repeat("<br/>", 12000)},
      {"deep_rules.htm",
       "<style>" + Repeat("b{color:red}", 31) + "</style>" + Repeat("<b>", 63) + Repeat("<br/>", 25000)},
      {"many_attributes.htm", "<style>" + Repeat(".x *{color:red}", 42) + "</style><span" + Repeat(" a", 30000) +
                                  " class=z>" + Repeat("<b></b>", 2600) + "</span>"},
      {"many_classes.htm", "<style>" + Repeat(".x *{color:red}", 42) + "</style><span class=\"" + Repeat("a ", 30000) +
                               "z\">" + Repeat("<b></b>", 2600) + "</span>"},
      {"media_nesting.htm", "<style>" + Repeat("@media screen{", 18000) + "</style>x"},
      {"commented_sheet.htm", "<!-- <style> { --><style>" + Repeat("x b br{color:red}", 32) + "</style>" +
                                  Repeat("<b>", 63) + Repeat("x<br/>", 20000)},
      {"swallowed_lengths.htm",
       "<!-- <style>\" --><style>p{margin:256px;font-size:48px;line-height:96px} q{content:\"x\"}</style>" +
           Repeat("<p>x", 32000)},
  };
  std::vector<Entry> entries = {Deflated("virtualweb/s.css", ToBytes(Repeat("*{color:red}", 3000)))};
  for (const auto& p : pages) {
    const std::string title = "<title>" + p.name + "</title>";
    entries.push_back(Deflated(
        "virtualweb/" + p.name,
        ToBytes(p.name.ends_with(".md") ? title + "\n\n" + p.body
                                        : "<html><head>" + title + "</head><body>" + p.body + "</body></html>")));
  }
  std::string parts;
  for (int i = 0; i < 40000; ++i) parts += std::to_string(i) + ">";
  entries.push_back(Deflated("virtualweb/parts.htm", ToBytes("<title>" + parts + "</title>")));
  for (int i = 0; i < 32; ++i)
    entries.push_back(
        Deflated("virtualweb/long" + std::to_string(i) + ".htm",
                 ToBytes("<title>" + std::to_string(i) + std::string(256 * 1024 - 100, 'w') + "</title>")));
  UserArchiveDir cwd(BuildZip(entries));
  TFormHelp form;
  form.resize(977, 520);
  form.show();
  int tips = 0, items = 0;
  for (QTreeWidgetItemIterator it(form.TreeViewContents); *it; ++it) {
    ++items;
    const QString tip = (*it)->toolTip(0);
    tips += tip.isEmpty() ? 0 : 1;
    QTextDocument shown;  // a tooltip is plain text escaped into one paragraph
    shown.setHtml(tip);
    EXPECT_LE(static_cast<std::size_t>(shown.toPlainText().toUtf8().size()), kMaxTitleBytes);
    EXPECT_LE(static_cast<std::size_t>(tip.toUtf8().size()), 5 * kMaxTitleBytes + 7);
    EXPECT_LE(static_cast<std::size_t>((*it)->text(0).toUtf8().size()), kMaxTitleBytes);
  }
  EXPECT_LE(tips, static_cast<int>(form.Model().HelpItems.size() + form.Model().Notices().size()));
  EXPECT_LE(items, static_cast<int>(form.Model().HelpItems.size() * kMaxTitleParts));
  for (const auto& p : pages) {
    SCOPED_TRACE(p.name);
    form.IpHtmlPanelRight->setSource(QUrl(QString::fromStdString("help://morvandelisk/" + p.name)));
    EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), p.name);
    EXPECT_LE(static_cast<std::size_t>(form.IpHtmlPanelRight->document()->characterCount()), kMaxViewBytes);
    const double height = ShownHeight(form);
    EXPECT_GT(height, 0);
    EXPECT_LE(height, kMaxViewHeight);
    form.SpeedButtonHomeClick();
    EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), "Help");
  }
  form.IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/parts.htm"));
  EXPECT_LE(static_cast<std::size_t>(form.IpHtmlPanelRight->documentTitle().toUtf8().size()), kMaxTitleBytes);
}

// The style sheets a page loads weigh at most kMaxViewStyleWeight together,
// also where an earlier page loaded some of them: a sheet loaded before is
// weighed again, not taken from what the view kept of the earlier page.
TEST(HelpWindow, SheetsLoadedByAnEarlierPageCountAgain) {
  App();
  const std::string fill = Repeat("i{color:red}", kMaxViewStyleWeight / 2);
  std::vector<Entry> entries = {
      Deflated("virtualweb/blue.css", ToBytes("p{color:blue}")),
      Deflated("virtualweb/fill.css", ToBytes(fill)),
      Deflated("virtualweb/first.htm", ToBytes("<html><head><title>first</title><link rel=stylesheet type=text/css "
                                               "href=blue.css></head><body><p>x</p>")),
      Deflated("virtualweb/second.htm",
               ToBytes("<html><head><title>second</title><link rel=stylesheet type=text/css href=fill.css>"
                       "<link rel=stylesheet type=text/css href=blue.css></head><body><p>x</p>")),
  };
  UserArchiveDir cwd(BuildZip(entries));
  TFormHelp form;
  form.show();
  auto colour = [&] {
    for (QTextBlock b = form.IpHtmlPanelRight->document()->begin(); b.isValid(); b = b.next())
      if (b.text() == "x") return b.begin().fragment().charFormat().foreground().color();
    return QColor();
  };
  form.IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/first.htm"));
  EXPECT_EQ(colour(), QColor(Qt::blue));
  form.IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/second.htm"));
  EXPECT_NE(colour(), QColor(Qt::blue)) << "the sheets loaded weigh more than the bound";
}

// A page asks for at most kMaxPageStyleSheets style sheets, found or not:
// Qt compares each URL asked for with that of every sheet it has read.
TEST(HelpWindow, APageLoadsABoundedNumberOfStyleSheets) {
  App();
  std::vector<Entry> entries = {Deflated("virtualweb/blue.css", ToBytes("p{color:blue}"))};
  auto links = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "<link rel=stylesheet type=text/css href=e" + std::to_string(i) + ".css>";
    return out + "<link rel=stylesheet type=text/css href=blue.css>";
  };
  for (int i = 0; i < kMaxPageStyleSheets; ++i)
    entries.push_back(Deflated("virtualweb/e" + std::to_string(i) + ".css", ToBytes("q{}")));
  for (int n : {kMaxPageStyleSheets - 1, kMaxPageStyleSheets})
    entries.push_back(Deflated("virtualweb/p" + std::to_string(n) + ".htm",
                               ToBytes("<html><head><title>p</title>" + links(n) + "</head><body><p>x</p>")));
  UserArchiveDir cwd(BuildZip(entries));
  TFormHelp form;
  form.show();
  auto colour = [&] {
    for (QTextBlock b = form.IpHtmlPanelRight->document()->begin(); b.isValid(); b = b.next())
      if (b.text() == "x") return b.begin().fragment().charFormat().foreground().color();
    return QColor();
  };
  for (int n : {kMaxPageStyleSheets - 1, kMaxPageStyleSheets}) {
    SCOPED_TRACE(n);
    form.IpHtmlPanelRight->setSource(
        QUrl(QString::fromStdString("help://morvandelisk/p" + std::to_string(n) + ".htm")));
    EXPECT_EQ(colour() == QColor(Qt::blue), n < kMaxPageStyleSheets);
  }
}

namespace {

// The text of the blocks of the page shown, one a line.
std::string ShownText(TFormHelp& form) { return form.IpHtmlPanelRight->document()->toPlainText().toStdString(); }

std::string Paragraphs(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i)
    out += "<p>Paragraph " + std::to_string(i) +
           " of the page <b>with</b> <i>some</i> <code>words</code> <b>marked</b>.</p>\n";
  return out;
}

}  // namespace

// A genuine page whose rules come from a linked sheet shows to its last
// line, with the sheet's rules applied, as the same rules in the page show;
// so does the built-in assembler page with a sheet linked. A hostile sheet
// linked beside them still cuts its page.
TEST(HelpWindow, PagesWithALinkedSheetShowWhole) {
  App();
  THelpModel builtIn;
  builtIn.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, std::nullopt);
  const auto assembler = builtIn.Archives.OpenFile("virtualweb/code_assembler.html");
  ASSERT_TRUE(assembler);
  const std::string three = "p{color:#336699;margin:4px}body{background:#ffffff}";
  const std::string link = "<link rel=\"stylesheet\" type=\"text/css\" href=\"s.css\">";
  std::vector<Entry> entries = {
      Deflated("virtualweb/s.css", ToBytes(three)),
      Deflated("virtualweb/hostile.css", ToBytes(Repeat("*{color:red}", 3000))),
      Deflated("virtualweb/linked.htm", ToBytes("<html><head><title>Linked</title>" + link + "</head><body>" +
                                                Paragraphs(200) + "</body></html>")),
      Deflated(
          "virtualweb/hostile.htm",
          ToBytes(
              "<html><head><title>Hostile</title><link rel=stylesheet type=text/css href=hostile.css></head><body>" +
              Repeat("<b>x</b><br/>", 12000) + "</body></html>")),
      Deflated("virtualweb/assembler.htm", ToBytes(link + std::string(assembler->begin(), assembler->end()))),
  };
  UserArchiveDir cwd(BuildZip(entries));
  TFormHelp form;
  form.resize(977, 520);
  form.show();
  form.IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/linked.htm"));
  std::string shown = ShownText(form);
  EXPECT_NE(shown.find("Paragraph 200 of the page"), std::string::npos);
  EXPECT_EQ(shown.find(kViewCutNote), std::string::npos);
  QColor colour;
  for (QTextBlock b = form.IpHtmlPanelRight->document()->begin(); b.isValid(); b = b.next())
    if (b.text().startsWith("Paragraph 200")) colour = b.begin().fragment().charFormat().foreground().color();
  EXPECT_EQ(colour, QColor("#336699")) << "the sheet's rules apply";
  // Its last words are searched too.
  const auto found = form.Model().Search("Paragraph 200 of");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(form.Model().HelpItems[static_cast<std::size_t>(found[0])].Title, "Linked");

  // The assembler page shows as it does without the sheet, to its end.
  form.IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/code_assembler.html"));
  const std::string plain = ShownText(form);
  EXPECT_EQ(plain.find(kViewCutNote), std::string::npos);
  EXPECT_GT(plain.size(), 20000u);
  form.IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/assembler.htm"));
  EXPECT_EQ(ShownText(form), plain);

  form.IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/hostile.htm"));
  EXPECT_NE(ShownText(form).find(kViewCutNote), std::string::npos);
  EXPECT_LE(ShownHeight(form), kMaxViewHeight);
}

// A page compressed with bzip2 says so, with its archive and entry, never
// as a missing page; the contents say which pages cannot be read. An
// archive with ZIP64 fields is named at the end of the contents, with why.
TEST(HelpWindow, WhatCannotBeReadIsTold) {
  App();
  const auto fixture = [](const char* name) {
    return testsupport::ReadFileBytes(testsupport::SourceDir() / "tests/help/fuzz/archive" / name);
  };
  {
    UserArchiveDir cwd(fixture("bzip2_and_lzma_pages.zip"));
    TFormHelp form;
    form.resize(977, 520);
    form.show();
    form.IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/bzip2.htm"));
    const std::string shown = ShownText(form);
    EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), "The page cannot be read");
    EXPECT_NE(shown.find("virtualweb/bzip2.htm is in virtualfs.zip, but the help cannot read it: it is compressed "
                         "with bzip2 (method 12), which the help does not read."),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("might have been removed"), std::string::npos);
    QTreeWidget* tree = form.TreeViewContents;
    const QTreeWidgetItem* last = tree->topLevelItem(tree->topLevelItemCount() - 1);
    EXPECT_EQ(last->text(0).toStdString().rfind("2 pages of virtualfs.zip cannot be read", 0), 0u);
    tree->scrollToItem(last);
    emit tree->itemClicked(const_cast<QTreeWidgetItem*>(last), 0);  // read whole in the status bar
    EXPECT_EQ(form.statusBar()->currentMessage(), last->text(0));
    Screenshot(form, "help_bzip2_page_told.png");
  }
  {
    UserArchiveDir cwd(fixture("zip64_fields.zip"));
    TFormHelp form;
    form.resize(977, 520);
    form.show();
    QTreeWidget* tree = form.TreeViewContents;
    const QTreeWidgetItem* last = tree->topLevelItem(tree->topLevelItemCount() - 1);
    EXPECT_EQ(last->text(0).toStdString(),
              "virtualfs.zip cannot be read: it uses ZIP64 fields, which the help does not read");
    EXPECT_EQ(last->data(0, Qt::UserRole + 1).toInt(), -1);
    form.IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/zip64.htm"));
    EXPECT_NE(ShownText(form).find("virtualfs.zip cannot be read: it uses ZIP64 fields"), std::string::npos);
    form.SpeedButtonHomeClick();
    tree->scrollToItem(last);
    emit tree->itemClicked(const_cast<QTreeWidgetItem*>(last), 0);
    EXPECT_EQ(form.statusBar()->currentMessage(), last->text(0));
    Screenshot(form, "help_zip64_archive_told.png");
  }
  {
    // Past the bound before a byte of it is read (a sparse file).
    UserArchiveDir cwd(Bytes{});
    std::filesystem::resize_file(cwd.dir / "virtualfs.zip", kMaxUserArchiveSize + 1);
    TFormHelp form;
    QTreeWidget* tree = form.TreeViewContents;
    EXPECT_EQ(tree->topLevelItem(tree->topLevelItemCount() - 1)->text(0).toStdString(),
              "virtualfs.zip cannot be read: " + UserArchiveTooLarge());
  }
}

namespace {

// Follows the link of the shown page whose text is `text`, as a click does.
void FollowLink(TFormHelp& form, const std::string& text) {
  QTextDocument* document = form.IpHtmlPanelRight->document();
  for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().text().toStdString() == text && it.fragment().charFormat().isAnchor()) {
        form.AnchorClicked(form.IpHtmlPanelRight->source().resolved(QUrl(it.fragment().charFormat().anchorHref())));
        return;
      }
  ADD_FAILURE() << "no link " << text;
}

}  // namespace

// A page is found by the name its links and the contents give it, however
// the URL spells it: Qt leaves "[", "]", "%", "{", "}", "|", "^" and "`"
// encoded, and the provider decodes a URL once; a space that starts a name
// is part of it. A page whose entry cannot
// be read is told so whatever its name holds ("<", a quote, a control
// character), never as a missing page.
TEST(HelpWindow, PagesAreFoundByTheirNames) {
  App();
  const std::vector<std::pair<std::string, std::string>> names = {{"notes [draft].htm", "notes%20%5Bdraft%5D.htm"},
                                                                  {"100%.htm", "100%25.htm"},
                                                                  {"a{b}.htm", "a%7Bb%7D.htm"},
                                                                  {"a|b.htm", "a%7Cb.htm"},
                                                                  {"a^b.htm", "a%5Eb.htm"},
                                                                  {"a`b.htm", "a%60b.htm"},
                                                                  {"a%41.htm", "a%2541.htm"},
                                                                  {" lead.htm", "%20lead.htm"}};
  std::vector<Entry> entries;
  std::string index = "<html><head><title>Names</title></head><body>";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& [name, encoded] = names[i];
    entries.push_back(Deflated(
        "virtualweb/" + name, ToBytes("<html><head><title>Page " + std::to_string(i) + "</title></head><body><p>Body " +
                                      std::to_string(i) + "</p></body></html>")));
    index += "<p><a href=\"" + name + "\">raw " + std::to_string(i) + "</a> <a href=\"" + encoded + "\">encoded " +
             std::to_string(i) + "</a></p>";
  }
  const std::vector<std::string> unreadable = {"a<b.htm", "a\"b.htm",
                                               std::string("a\x01"
                                                           "b.htm")};
  for (std::size_t i = 0; i < unreadable.size(); ++i) {
    Entry e = Stored("virtualweb/" + unreadable[i], ToBytes("BZh91AY&SY"));
    e.method = 12;  // bzip2
    entries.push_back(e);
    index += "<p><a href=\"" +
             std::string(i == 0   ? "a&lt;b.htm"
                         : i == 1 ? "a%22b.htm"
                                  : "a%01b.htm") +
             "\">bad " + std::to_string(i) + "</a></p>";
  }
  entries.push_back(Deflated("virtualweb/names.htm", ToBytes(index + "</body></html>")));
  UserArchiveDir cwd(BuildZip(entries));
  TFormHelp form;
  form.resize(977, 520);
  form.show();
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i].first);
    const std::string title = "Page " + std::to_string(i);
    for (const std::string how : {"raw ", "encoded "}) {
      // A "%" and two digits in a link spell the byte they stand for, and
      // spaces around a URL are no part of it.
      if (how == "raw " && (names[i].first == "a%41.htm" || names[i].first[0] == ' ')) continue;
      form.IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/names.htm"));
      FollowLink(form, how + std::to_string(i));
      EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), title) << how;
      EXPECT_NE(ShownText(form).find("Body " + std::to_string(i)), std::string::npos) << how;
    }
    // From the contents.
    const auto& items = form.Model().HelpItems;
    const auto item = std::find_if(items.begin(), items.end(), [&](const THelpItem& it) { return it.Title == title; });
    ASSERT_NE(item, items.end());
    form.OpenItem(static_cast<int>(item - items.begin()));
    EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), title) << "from the contents";
  }
  for (std::size_t i = 0; i < unreadable.size(); ++i) {
    form.IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/names.htm"));
    FollowLink(form, "bad " + std::to_string(i));
    EXPECT_EQ(form.IpHtmlPanelRight->documentTitle().toStdString(), "The page cannot be read") << i;
    EXPECT_NE(ShownText(form).find("bzip2 (method 12)"), std::string::npos) << i;
  }
}

// Qt loads a <link> as a style sheet only when its type is "text/css": one
// without a type (as HTML5, pandoc --css and the nodejs pages write it) is
// neither read nor weighed, and links of other kinds do not use up the
// sheets a page may read, so a sheet after 70 of them applies. A page
// whose rules stand in a style element is found by its last words, and
// shows them.
TEST(HelpWindow, OnlySheetsQtLoadsAreReadAndSearchFindsWhatShows) {
  App();
  const std::string sheet = "p{color:#336699}";
  std::string alternates;
  for (int i = 0; i < 70; ++i)
    alternates += "<link rel=\"alternate\" href=\"other" + std::to_string(i) + ".htm\" title=\"x\">";
  std::string guide = "<html><head><title>Guide</title><style>" + helptest::GuideSheet() + "</style></head><body>";
  guide += helptest::GuideSections(16) + "<p>The last words of the guide.</p></body></html>";
  std::vector<Entry> entries = {
      Deflated("virtualweb/s.css", ToBytes(sheet)),
      Deflated("virtualweb/untyped.htm", ToBytes("<html><head><title>Untyped</title><link rel=\"stylesheet\" "
                                                 "href=\"s.css\"></head><body><p>Shown plain</p></body></html>")),
      Deflated("virtualweb/after.htm", ToBytes("<html><head><title>After</title>" + alternates +
                                               "<link rel=\"stylesheet\" type=\"text/css\" href=\"s.css\">"
                                               "</head><body><p>Shown styled</p></body></html>")),
      Deflated("virtualweb/guide.htm", ToBytes(guide)),
  };
  UserArchiveDir cwd(BuildZip(entries));
  TFormHelp form;
  form.resize(977, 520);
  form.show();
  auto colour = [&](const std::string& text) {
    for (QTextBlock b = form.IpHtmlPanelRight->document()->begin(); b.isValid(); b = b.next())
      if (b.text().toStdString() == text) return b.begin().fragment().charFormat().foreground().color();
    return QColor();
  };
  form.IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/untyped.htm"));
  EXPECT_NE(colour("Shown plain"), QColor("#336699"));
  form.IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/after.htm"));
  EXPECT_EQ(colour("Shown styled"), QColor("#336699"));
  const auto found = form.Model().Search("The last words of the guide");
  ASSERT_EQ(found.size(), 1u);
  form.OpenItem(found[0]);
  const std::string shown = ShownText(form);
  EXPECT_NE(shown.find("The last words of the guide"), std::string::npos);
  EXPECT_EQ(shown.find(kViewCutNote), std::string::npos);
}

// Every word the view shows of a page it shows whole is in that page's
// search text, in the order shown: documentation as its tools write it,
// with a reference manual's pages of tables (DocBook's function tables,
// whose every line was padded to the widest of its table; a doxygen class,
// whose labels beside each prototype were read across its lines).
TEST(HelpWindow, SearchTextHoldsEveryWordShownInOrder) {
  App();
  const auto pages = helptest::GenuinePages();
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::string folder = "virtualweb/docs/" + std::to_string(i) + "/";
    entries.push_back(Deflated(folder + pages[i].name, ToBytes(pages[i].html)));
    for (const auto& [name, text] : pages[i].sheets) entries.push_back(Deflated(folder + name, ToBytes(text)));
  }
  UserArchiveDir cwd(BuildZip(entries));
  TFormHelp form;
  form.resize(977, 520);
  form.show();
  EXPECT_TRUE(form.Model().Notices().empty());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(pages[i].name);
    const std::string path = "docs/" + std::to_string(i) + "/" + pages[i].name;
    const auto& items = form.Model().HelpItems;
    const auto item = std::find_if(items.begin(), items.end(),
                                   [&](const THelpItem& it) { return it.ArchivePath == "virtualweb/" + path; });
    ASSERT_NE(item, items.end());
    form.IpHtmlPanelRight->setSource(QUrl(QString::fromStdString("help://morvandelisk/" + path)));
    const QString shown = form.IpHtmlPanelRight->document()->toPlainText();
    ASSERT_FALSE(shown.contains(kViewCutNote));
    const std::string text = LowerAscii(item->PlainText);
    std::size_t at = 0, words = 0;
    for (qsizetype k = 0; k < shown.size();) {
      auto inWord = [&](qsizetype j) { return shown[j].isLetterOrNumber() || shown[j] == QChar('_'); };
      while (k < shown.size() && !inWord(k)) ++k;
      const qsizetype start = k;
      while (k < shown.size() && inWord(k)) ++k;
      if (k == start) break;
      const std::string word = LowerAscii(shown.mid(start, k - start).toStdString());
      const std::size_t found = text.find(word, at);
      ASSERT_NE(found, std::string::npos)
          << "word " << words << ", " << word << ", not found after " << text.substr(at > 80 ? at - 80 : 0, 160);
      at = found + word.size();
      ++words;
    }
    EXPECT_GT(words, 1000u);
    const auto found = form.Model().Search(pages[i].last);
    EXPECT_NE(std::find(found.begin(), found.end(), item - items.begin()), found.end());
  }
}

// Where a bound cuts the search text of a listed page, the contents end
// with a line that says how many pages of which archive are searched only
// in part, below every page, read whole in the status bar when clicked.
TEST(HelpWindow, ContentsSayWhichArchiveIsSearchedOnlyInPart) {
  App();
  std::string nested = "<html><head><title>Nested</title></head><body>";
  for (int i = 0; i < kMaxTextIndents; ++i) nested += "<ul><li>";
  for (int i = 0; i < 15000; ++i) nested += "line<br>";
  nested += "</ul>zqxlast</body></html>";
  UserArchiveDir cwd(BuildZip(
      {Deflated("virtualweb/nested1.htm", ToBytes(nested)), Deflated("virtualweb/nested2.htm", ToBytes(nested))}));
  TFormHelp form;
  form.resize(977, 520);
  form.show();
  QTreeWidget* tree = form.TreeViewContents;
  const QTreeWidgetItem* last = tree->topLevelItem(tree->topLevelItemCount() - 1);
  EXPECT_EQ(last->text(0).toStdString(), "2 pages of virtualfs.zip are searched only in part");
  tree->scrollToItem(last);
  tree->setCurrentItem(const_cast<QTreeWidgetItem*>(last));
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(last).center());
  EXPECT_EQ(form.statusBar()->currentMessage().toStdString(), "2 pages of virtualfs.zip are searched only in part");
  form.ComboBoxSearchKeyword->setEditText("zqxlast");
  form.ButtonSearchFindClick();
  EXPECT_EQ(form.ListBoxSearchResults->count(), 0);
  Screenshot(form, "help_searched_in_part.png");
}

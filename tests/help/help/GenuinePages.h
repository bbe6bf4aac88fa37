// Pages as documentation tools write them, for the view's table, the window
// tests and the help bench: the markup and the kinds of sheets of Sphinx,
// the nodejs API pages, DocBook, gtk-doc, texinfo, pandoc (with its own
// <style> and with --css), cmark and docutils, with sections of ordinary
// text, code and tables, written here in each tool's manner; a contents of
// nested lists and captioned tables as Sphinx's HTML5 writer makes them;
// and the pages
// of tables of a reference manual, as DocBook writes a chapter of function
// tables and doxygen a class. Each holds some 30 to 90 KB: documentation of
// that size is cut nowhere.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace helptest {

// A genuine page and the sheets it loads, by their names beside it.
struct GenuinePage {
  // `name` is the path the page is stored under, and `html` is the whole document, head included.
  std::string name, html;
  // Each sheet is a pair of a path and its CSS text; the paths are the ones the page's link
  // elements name, and for sphinx.html one more sheet is reached only through @import. Most pages
  // whose styles sit inline, or that have none, leave this empty; guide_style.html still carries
  // guide.css here though it loads none.
  std::vector<std::pair<std::string, std::string>> sheets;
  // Plain text with no markup; each page builds it from the same text it writes into its body.
  std::string last;  // its last words
};

inline std::string Sentences(int section, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += "The options of part " + std::to_string(section) + " change how the player reads the " + std::to_string(i) +
           "th row, and what the tracker writes when the song is saved. ";
  return out;
}

// A user guide's sheet of 24 rules, in the manner of a hand-written one.
inline std::string GuideSheet() {
  // Each rule sits on its own line and uses only element, class and id selectors, some with one
  // descendant step such as ".toc li"; there are no @media, @import or comments. The .toc, .note
  // and #footer rules match markup that GuideSections and the guide pages write.
  return "body{margin:0 auto;max-width:46em;padding:1em 2em;font-family:sans-serif;line-height:1.5;color:#222}\n"
         "h1{font-size:2em;margin:0.67em 0}\nh2{font-size:1.5em;border-bottom:1px solid #ccc;margin-top:1.5em}\n"
         "h3{font-size:1.2em}\np{margin:0.5em 0 1em}\na{color:#0645ad}\ncode{background:#f4f4f4;padding:0 3px}\n"
         "pre{background:#f4f4f4;padding:8px;border:1px solid #ddd}\nblockquote{margin-left:2em;color:#555}\n"
         "table{border-collapse:collapse;margin:1em 0}\nth{background:#eee;padding:4px}\ntd{padding:4px;"
         "border:1px solid #ccc}\nul,ol{margin:0.5em 0 0.5em 2em}\nli{margin:0.2em 0}\ndl dt{font-weight:bold}\n"
         "dl dd{margin-left:2em}\n.note{background:#eef;border:1px solid #99c;padding:6px}\n"
         ".warning{background:#fee;border:1px solid #c99;padding:6px}\n.toc{font-size:0.9em}\n.toc li{margin:0}\n"
         "#footer{font-size:0.8em;color:#777;margin-top:3em}\nimg{border:0}\nhr{border:0;border-top:1px solid #ccc}\n"
         "kbd{border:1px solid #aaa;padding:0 2px}\n";
}

// Sections of a user guide: headings, paragraphs, lists, a table, code.
inline std::string GuideSections(int n) {
  // Opens with a contents list linking "#s1" to "#sN"; each section's h2 carries the matching id,
  // so every link has a target. With n = 0 only the heading and an empty list remain.
  std::string out = "<h1>User guide</h1><div class=\"toc\"><ul>";
  for (int s = 1; s <= n; ++s)
    out += "<li><a href=\"#s" + std::to_string(s) + "\">Part " + std::to_string(s) + "</a></li>";
  out += "</ul></div>";
  for (int s = 1; s <= n; ++s) {
    const std::string k = std::to_string(s);
    // Each section holds seven sentences, a one-sentence note, a two-item list whose first item
    // names key F<n>, a code block and a three-row table of keys.
    out += "<h2 id=\"s" + k + "\">Part " + k + "</h2><p>" + Sentences(s, 7) +
           "</p><p class=\"note\">Note: " + Sentences(s, 1) + "</p><ul><li>Press <kbd>F" + k +
           "</kbd> to open it.</li><li>" + Sentences(s, 1) + "</li></ul><pre><code>song.open(\"part" + k +
           ".mvk\");\nsong.play();</code></pre><table><tr><th>Key</th>"
           "<th>Does</th></tr><tr><td>Space</td><td>Plays</td></tr><tr><td>Esc</td><td>Stops</td></tr></table>";
  }
  return out;
}

// A chapter of function tables as the DocBook XSL stylesheets write a
// reference manual's (one column, each cell a signature, a description and
// an example, every line of the chapter's tables as wide as its widest
// once drawn): `tables` tables of `rows` functions each, named after
// `page`, whose last words name it too ("Part 7 ends with
// pattern_rows_7_end.").
inline GenuinePage DocBookFunctionTables(int page, int tables, int rows) {
  // `p` prefixes every number: with page 9 the heading reads "9.9. Pattern Functions" and the
  // first table's caption reads "Table 9.9.1".
  const std::string p = std::to_string(page);
  // The navigation header's five-column table comes first, then the section division and its title
  // page, which stay open for the tables below.
  std::string body =
      "<div class=\"navheader\"><table width=\"100%\" summary=\"Navigation header\"><tr><th colspan=\"5\" "
      "align=\"center\">9." +
      p +
      ". Pattern Functions</th></tr><tr><td width=\"10%\" align=\"left\"><a accesskey="
      "\"p\" href=\"functions-rows.html\" title=\"Row Functions\">Prev</a> </td><td width=\"10%\" align=\"left\">"
      "<a accesskey=\"u\" href=\"functions.html\" title=\"Chapter 9. Functions\">Up</a></td><th width=\"60%\" "
      "align=\"center\">Chapter 9. Functions</th><td width=\"10%\" align=\"right\"><a accesskey=\"h\" href=\""
      "index.html\" title=\"Manual\">Home</a></td><td width=\"10%\" align=\"right\"> <a accesskey=\"n\" href=\""
      "functions-orders.html\" title=\"Order Functions\">Next</a></td></tr></table><hr /></div><div class=\"sect1\" "
      "id=\"FUNCTIONS-PATTERN\"><div class=\"titlepage\"><div><div><h2 class=\"title\" style=\"clear: both\">9." +
      p + ". Pattern Functions</h2></div></div></div><p>" + Sentences(page, 2) + "</p>";
  // One table per `t`, each with id FUNCTIONS-PATTERN-TABLE-t, a single column and a header cell
  // of three paragraphs.
  for (int t = 1; t <= tables; ++t) {
    // `k` is "page.t", for example "9.2" for the second table of page 9.
    const std::string k = p + "." + std::to_string(t);
    body += "<div class=\"table\" id=\"FUNCTIONS-PATTERN-TABLE-" + std::to_string(t) +
            "\"><p class=\"title\"><strong>Table 9." + k +
            ". Pattern Functions</strong></p><div class=\"table-"
            "contents\"><table class=\"table\" summary=\"Pattern Functions\" border=\"1\"><colgroup><col /></colgroup>"
            "<thead><tr><th class=\"func_table_entry\"><p class=\"func_signature\">\n         Function\n        </p>\n"
            "        <p>\n         Description\n        </p>\n        <p>\n         Example(s)\n        </p></th></tr>"
            "</thead><tbody>";
    // Rows run from 1 to `rows`; with rows of 0 the body is empty but the table keeps its header.
    for (int r = 1; r <= rows; ++r) {
      // Function names carry the page, table and row, so pattern_rows_9_4_12 is the last row of
      // the fourth table of page 9, and no two rows share a name or an anchor id.
      const std::string f = "pattern_rows_" + p + "_" + std::to_string(t) + "_" + std::to_string(r);
      // Each body cell holds three paragraphs, the signature, the description and the example,
      // with newlines and indentation inside them left as the writer leaves them; the description
      // is the same long sentence in every row.
      body +=
          "<tr><td class=\"func_table_entry\"><p class=\"func_signature\">\n         <a id=\"id-" + f +
          "\" class=\"indexterm\"></a>\n         <code class=\"function\">" + f +
          "</code> ( <code class=\"type\">pattern</code>, <code class=\"type\">integer</code> )\n         \xE2\x86\x92"
          " <code class=\"returnvalue\">setof row</code>\n        </p>\n        <p>\n         Returns the rows of the "
          "pattern from the given row on, with the notes, instruments and effects each of them holds, as the "
          "player reads them at speed 6 and tempo 125 before the song's first order.\n        </p>\n        <p>\n"
          "         <code class=\"literal\">" +
          f +
          "(pattern 'intro', 4)</code>\n         \xE2\x86\x92 <code class="
          "\"returnvalue\">(4,C-4,01)</code>\n        </p></td></tr>";
    }
    // Each table ends with a table-break and one sentence numbered by the table.
    body += "</tbody></table></div></div><br class=\"table-break\" /><p>" + Sentences(t, 1) + "</p>";
  }
  // pattern_rows_<page>_end is no row's function name, so these words occur only in the closing
  // paragraph.
  const std::string last = "Part " + p + " ends with pattern_rows_" + p + "_end.";
  // Closes the section division and adds the navigation footer's two-row table.
  body += "<p>" + last +
          "</p></div><div class=\"navfooter\"><hr /><table width=\"100%\" summary=\"Navigation "
          "footer\"><tr><td width=\"40%\" align=\"left\"><a accesskey=\"p\" href=\"functions-rows.html\">Prev</a>"
          "\xC2\xA0</td><td width=\"20%\" align=\"center\"><a accesskey=\"u\" href=\"functions.html\">Up</a></td>"
          "<td width=\"40%\" align=\"right\">\xC2\xA0<a accesskey=\"n\" href=\"functions-orders.html\">Next</a>"
          "</td></tr><tr><td width=\"40%\" align=\"left\" valign=\"top\">9." +
          p +
          ". Row Functions\xC2\xA0</td><td "
          "width=\"20%\" align=\"center\"><a accesskey=\"h\" href=\"index.html\">Home</a></td><td width=\"40%\" "
          "align=\"right\" valign=\"top\">\xC2\xA0"
          "9." +
          p + ". Order Functions</td></tr></table></div>";
  // Served as stylesheet.css, the name the page's head links; its class selectors match the markup
  // above.
  const std::string sheet =
      "body{font-family:sans-serif;margin:1em 2em}\nh2.title{font-size:1.5em;border-bottom:1px solid #888}\n"
      "div.navheader,div.navfooter{background:#eee}\ntable.table{border-collapse:collapse}\n"
      "td.func_table_entry,th.func_table_entry{padding:0.2em 0.5em}\np.func_signature{margin-left:0;"
      "font-weight:bold}\ncode.function{font-weight:bold}\ncode.type,code.literal,code.returnvalue{"
      "font-family:monospace}\np.title{font-style:italic}\n";
  // Returns the page as functions-pattern-<page>.html, with an XML declaration and an XHTML
  // doctype before the html element.
  return {
      "functions-pattern-" + p + ".html",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML "
      "1.0 Transitional//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\"><html xmlns=\"http://"
      "www.w3.org/1999/xhtml\"><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" />"
      "<title>9." +
          p +
          ". Pattern Functions</title><link rel=\"stylesheet\" type=\"text/css\" href=\"stylesheet."
          "css\" /><meta name=\"generator\" content=\"DocBook XSL Stylesheets Vsnapshot\" /><link rel=\"prev\" href="
          "\"functions-rows.html\" title=\"Row Functions\" /></head><body id=\"docContent\" class=\"container-fluid "
          "col-10\">" +
          body + "</body></html>",
      {{"stylesheet.css", sheet}},
      last};
}

// A class reference as doxygen writes it: the title area and the member
// declarations as tables of two columns, then each member's prototype in
// tables nested in a table of labels, and its parameters in one more
// table; `members` members of a class named after `page`, whose last
// member's description is the page's last words ("Returns the last row of
// pattern 7, last_row_7.").
inline GenuinePage DoxygenClass(int page, int members) {
  const std::string p = std::to_string(page);
  // The class and file names follow the page: page 7 gives pattern7 and classmvk_1_1pattern7.html.
  const std::string cls = "pattern" + p, file = "classmvk_1_1pattern" + p + ".html";
  // Each anchor id is a 7-digit number built from the page and the member, followed by a fixed
  // suffix: page 7, member 3 gives "a1007003f3e2d1c0b9a8". The ids stay distinct for member
  // numbers below 1000.
  auto anchor = [&](int m) { return "a" + std::to_string(1000000 + page * 1000 + m) + "f3e2d1c0b9a8"; };
  // The final member is named last_row_<page> and the others row_<page>_<m>. With `members` of 0
  // no member is written, yet member(0) still gives last_row_<page>, which the returned last words
  // use.
  auto member = [&](int m) { return m == members ? "last_row_" + p : "row_" + p + "_" + std::to_string(m); };
  // The title area, the navigation path, the header summary and title, and a brief description,
  // then the declarations table, opened with its heading row.
  std::string body =
      "<div id=\"top\"><!-- do not remove this div, it is closed by doxygen! -->\n<div id=\"titlearea\">\n<table "
      "cellspacing=\"0\" cellpadding=\"0\">\n <tbody>\n <tr id=\"projectrow\">\n  <td id=\"projectalign\">\n   <div "
      "id=\"projectname\">mvk<span id=\"projectnumber\">&#160;2.4.0</span>\n   </div>\n  </td>\n </tr>\n </tbody>\n"
      "</table>\n</div>\n<!-- end header part -->\n<!-- Generated by Doxygen 1.9.4 -->\n<script type=\"text/"
      "javascript\" src=\"menudata.js\"></script>\n<div id=\"main-nav\"></div>\n<div id=\"nav-path\" class=\"navpath\""
      ">\n  <ul>\n<li class=\"navelem\"><a class=\"el\" href=\"namespacemvk.html\">mvk</a></li><li class=\"navelem\">"
      "<a class=\"el\" href=\"" +
      file + "\">" + cls +
      "</a></li>  </ul>\n</div>\n</div><!-- top -->\n<div class=\""
      "header\">\n  <div class=\"summary\">\n<a href=\"#pub-methods\">Public Member Functions</a> &#124;\n<a href="
      "\"#pro-attribs\">Protected Attributes</a> &#124;\n<a href=\"classmvk_1_1pattern" +
      p +
      "-members.html\">List of"
      " all members</a>  </div>\n  <div class=\"headertitle\"><div class=\"title\">mvk::" +
      cls +
      " Class Reference"
      "</div></div>\n</div><!--header-->\n<div class=\"contents\">\n\n<p>The rows of pattern " +
      p +
      " as the player"
      " reads them.  <a href=\"" +
      file +
      "#details\">More...</a></p>\n\n<p><code>#include &lt;pattern.h&gt;</code>"
      "</p>\n<table class=\"memberdecls\">\n<tr class=\"heading\"><td colspan=\"2\"><h2 class=\"groupheader\"><a "
      "id=\"pub-methods\" name=\"pub-methods\"></a>\nPublic Member Functions</h2></td></tr>\n";
  // Three rows per member in the declarations table: the item with its return type and linked
  // name, a one-line description, and a separator, all keyed by the member's anchor.
  for (int m = 1; m <= members; ++m) {
    const std::string a = anchor(m), name = member(m);
    body += "<tr class=\"memitem:" + a +
            "\"><td class=\"memItemLeft\" align=\"right\" valign=\"top\">const <a class="
            "\"el\" href=\"classmvk_1_1row.html\">row</a> &amp;&#160;</td><td class=\"memItemRight\" valign=\""
            "bottom\"><a class=\"el\" href=\"" +
            file + "#" + a + "\">" + name +
            "</a> (int channel, <a class=\"el\" "
            "href=\"structmvk_1_1cell.html\">cell</a> *into) const noexcept</td></tr>\n<tr class=\"memdesc:" +
            a + "\"><td class=\"mdescLeft\">&#160;</td><td class=\"mdescRight\">Reads row " + std::to_string(m) +
            " of the pattern into the cells of one channel.  <a href=\"" + file + "#" + a +
            "\">More...</a><br /></td>"
            "</tr>\n<tr class=\"separator:" +
            a + "\"><td class=\"memSeparator\" colspan=\"2\">&#160;</td></tr>\n";
  }
  // Closes the declarations table and adds the detailed description, two sentences numbered by the
  // page, under the details anchor that the "More..." links point at.
  body +=
      "</table>\n<a name=\"details\" id=\"details\"></a><h2 class=\"groupheader\">Detailed Description</h2>\n"
      "<div class=\"textblock\"><p>" +
      Sentences(page, 2) +
      "</p>\n</div><h2 class=\"groupheader\">Member "
      "Function Documentation</h2>\n";
  // Each member gets an anchor that the declaration links reach, a title, its prototype and its
  // documentation.
  for (int m = 1; m <= members; ++m) {
    const std::string a = anchor(m), name = member(m);
    // Only the final member's description differs, and it is word for word the `last` value
    // returned below.
    const std::string what = m == members ? "Returns the last row of pattern " + p + ", " + name + "."
                                          : "Reads row " + std::to_string(m) +
                                                " of the pattern into the cells of "
                                                "one channel, as the player does at its first tick.";
    // The prototype is a labels table wrapping a three-row name table, one row per parameter plus
    // the closing parenthesis, with a noexcept label beside it. The documentation then holds
    // `what` and a two-row parameters table.
    body += "<a id=\"" + a + "\" name=\"" + a +
            "\"></a>\n<h2 class=\"memtitle\"><span class=\"permalink\"><a href=\"#" + a +
            "\">&#9670;&#160;</a></span>" + name +
            "()</h2>\n\n<div class=\"memitem\">\n<div class=\"memproto\">\n"
            "<table class=\"mlabels\">\n  <tr>\n  <td class=\"mlabels-left\">\n      <table class=\"memname\">\n"
            "        <tr>\n          <td class=\"memname\">const <a class=\"el\" href=\"classmvk_1_1row.html\">row</a>"
            " &amp; mvk::" +
            cls + "::" + name +
            " </td>\n          <td>(</td>\n          <td class=\"paramtype\">"
            "int&#160;</td>\n          <td class=\"paramname\"><em>channel</em>, </td>\n        </tr>\n        <tr>\n"
            "          <td class=\"paramkey\"></td>\n          <td></td>\n          <td class=\"paramtype\"><a class="
            "\"el\" href=\"structmvk_1_1cell.html\">cell</a> *&#160;</td>\n          <td class=\"paramname\"><em>into"
            "</em>&#160;</td>\n        </tr>\n        <tr>\n          <td></td>\n          <td>)</td>\n          <td>"
            "</td><td></td>\n        </tr>\n      </table>\n  </td>\n  <td class=\"mlabels-right\">\n<span class=\""
            "mlabels\"><span class=\"mlabel\">noexcept</span></span>  </td>\n  </tr>\n</table>\n</div><div class=\""
            "memdoc\">\n\n<p>" +
            what +
            " </p>\n<dl class=\"params\"><dt>Parameters</dt><dd>\n  <table class=\"params\">"
            "\n    <tr><td class=\"paramname\">channel</td><td>The channel, 0 to 31. </td></tr>\n    <tr><td class=\""
            "paramname\">into</td><td>Where the cells go. </td></tr>\n  </table>\n  </dd>\n</dl>\n\n</div>\n</div>\n";
  }
  // Closes the contents division and writes the footer.
  body +=
      "</div><!-- contents -->\n<!-- start footer part -->\n<hr class=\"footer\"/><address class=\"footer\"><small>"
      "\nGenerated by&#160;<a href=\"https://www.doxygen.org/index.html\"><img class=\"footer\" src=\"doxygen.svg\""
      " width=\"104\" height=\"31\" alt=\"doxygen\"/></a> 1.9.4\n</small></address>\n";
  // Served as doxygen.css; its selectors cover the classes the body above writes, such as
  // memItemLeft, memproto and mlabel.
  const std::string sheet =
      "body,table,div,p,dl{font:400 14px/22px Roboto,sans-serif}\n.title{font:400 14px/28px Roboto,sans-serif;"
      "font-size:150%;font-weight:bold;margin:10px 2px}\nh2.groupheader{border-bottom:1px solid #879ECB;color:"
      "#354C7B;font-size:150%;font-weight:normal;margin-top:1.75em;padding-top:8px;padding-bottom:4px;width:100%}\n"
      "div.contents{margin-left:8px;margin-right:8px}\ntable.memberdecls{border-spacing:0px;padding:0px}\n"
      ".memItemLeft,.memItemRight,.mdescLeft,.mdescRight{background-color:#F9FAFC;border:none;margin:4px;"
      "padding:1px 0 0 8px}\n.mdescLeft,.mdescRight{padding:0px 8px 4px 8px;color:#555}\n.memSeparator{border-bottom:"
      "1px solid #DEE4F0;line-height:1px;margin:0px;padding:0px}\n.memItemLeft{white-space:nowrap}\n.memtitle{"
      "padding:8px;border-top:1px solid #A8B8D9;border-left:1px solid #A8B8D9;border-right:1px solid #A8B8D9;"
      "margin-bottom:-1px;background-color:#E2E8F2;line-height:1.25;font-weight:300}\n.permalink{font-size:65%;"
      "display:inline-block;vertical-align:middle}\n.memitem{padding:0;margin-bottom:10px;margin-right:5px}\n"
      ".memname{font-weight:400;margin-left:6px}\n.memproto{border-top:1px solid #A8B8D9;border-left:1px solid "
      "#A8B8D9;border-right:1px solid #A8B8D9;padding:6px 0px 6px 0px;color:#253555;font-weight:bold}\n.memdoc{"
      "border-bottom:1px solid #A8B8D9;border-left:1px solid #A8B8D9;border-right:1px solid #A8B8D9;padding:6px "
      "10px 2px 10px}\n.paramkey{text-align:right}\n.paramtype{white-space:nowrap}\n.paramname{color:#602020;"
      "white-space:nowrap}\n.params .paramname{font-weight:bold;vertical-align:top}\ntable.mlabels{border-spacing:"
      "0px}\ntd.mlabels-left{width:100%;padding:0px}\ntd.mlabels-right{vertical-align:bottom;padding:0px;"
      "white-space:nowrap}\nspan.mlabel{background-color:#728DC1;border-top:1px solid #5373B4;color:white;"
      "margin-right:4px;padding:2px 3px;font-size:7pt;white-space:nowrap;vertical-align:middle}\naddress.footer{"
      "text-align:right;padding-right:12px}\nimg.footer{border:0px;vertical-align:middle}\n";
  // The head links tabs.css and doxygen.css, and both are supplied; the script files it names are
  // not among them.
  return {file,
          "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" \"https://www.w3.org/TR/xhtml1/DTD/xhtml1-"
          "transitional.dtd\">\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n<meta http-equiv=\"Content-"
          "Type\" content=\"text/xhtml;charset=UTF-8\"/>\n<meta name=\"generator\" content=\"Doxygen 1.9.4\"/>\n"
          "<title>mvk: mvk::" +
              cls +
              " Class Reference</title>\n<link href=\"tabs.css\" rel=\"stylesheet\" type=\""
              "text/css\"/>\n<script type=\"text/javascript\" src=\"jquery.js\"></script>\n<link href=\"doxygen.css\" "
              "rel=\"stylesheet\" type=\"text/css\" />\n</head>\n<body>\n" +
              body + "</body>\n</html>\n",
          {{"doxygen.css", sheet},
           {"tabs.css",
            ".tabs,.tabs2,.tabs3{background-image:url('tab_b.png');width:100%;"
            "z-index:101;font-size:13px}\n.tablist li{float:left;display:table-"
            "cell;line-height:36px;list-style:none}\n"}},
          "Returns the last row of pattern " + p + ", " + member(members) + "."};
}

// Builds fifteen pages in a fixed order, with sphinx.html first and the two generated reference
// pages last.
inline std::vector<GenuinePage> GenuinePages() {
  std::vector<GenuinePage> pages;
  // Appended after the final section of most pages; each of those pages' `last` value is this
  // paragraph's text.
  const std::string last = "<p>These are the last words of the page.</p>";
  // Sphinx: a basic sheet, a theme and pygments, with @media blocks Qt does
  // not read ("screen and (max-width)") and sections of highlighted code.
  {
    // basic.css is not linked from the page: nature.css pulls it in with @import, and listing it
    // as "_static/basic.css" puts it beside the importing sheet, so the relative url resolves.
    // Among its plain rules it holds a print block and a max-width screen block.
    std::string basic =
        "div.clearer{clear:both}\ndiv.section::after{display:block;content:''}\ndiv.related{width:100%;font-size:90%}\n"
        "div.related h3{display:none}\ndiv.related ul{margin:0;padding:0 0 0 10px;list-style:none}\n"
        "div.related li{display:inline}\ndiv.sphinxsidebarwrapper{padding:10px 5px 0 10px}\n"
        "div.sphinxsidebar{float:left;width:230px;margin-left:-100%;font-size:90%}\n"
        "div.sphinxsidebar ul{list-style:none}\ndiv.sphinxsidebar input{border:1px solid #98dbcc;font-size:1em}\n"
        "img{border:0;max-width:100%}\nul.search{margin:10px 0 0 20px;padding:0}\n"
        "table.indextable{width:100%}\ntable.indextable td{text-align:left;vertical-align:top}\n"
        "a.headerlink{visibility:hidden}\nh1:hover>a.headerlink,h2:hover>a.headerlink{visibility:visible}\n"
        "div.body p.caption{text-align:inherit}\ndiv.body td{text-align:left}\n.first{margin-top:0!important}\n"
        "p.rubric{margin-top:30px;font-weight:bold}\ndiv.admonition{margin-top:10px;margin-bottom:10px;padding:7px}\n"
        "p.admonition-title{margin:0 10px 5px 0;font-weight:bold}\ntable.docutils{border:0;border-collapse:collapse}\n"
        "table.docutils td,table.docutils th{padding:1px 8px 1px 5px;border-bottom:1px solid #aaa}\n"
        "dl{margin-bottom:15px}\ndd p{margin-top:0}\ndd{margin-top:3px;margin-bottom:10px;margin-left:30px}\n"
        "dt:target,span.highlighted{background-color:#fbe54e}\n.sig{font-family:monospace}\n"
        ".sig-name,code.descname{background-color:transparent;font-weight:bold}\n.sig-paren{font-size:larger}\n"
        "pre{overflow:auto;overflow-y:hidden}\ncode.descclassname{background-color:transparent}\n"
        "span.pre{white-space:nowrap}\n@media "
        "print{div.document,div.documentwrapper,div.bodywrapper{margin:0!important;"
        "width:100%}div.sphinxsidebar,div.related,div.footer{display:none}}\n"
        "@media screen and (max-width:870px){div.sphinxsidebar{display:none}div.document{width:100%}}\n";
    // nature.css opens with the @import, so basic.css rules come first in the cascade and these
    // rules override them where they collide.
    std::string theme =
        "@import url(\"basic.css\");\nbody{font-family:Arial,sans-serif;font-size:100%;background-color:"
        "#fff;color:#555;margin:0;padding:0}\ndiv.documentwrapper{float:left;width:100%}\n"
        "div.bodywrapper{margin:0 0 0 230px}\ndiv.body{background-color:#fff;color:#3e4349;padding:0 30px "
        "30px 30px}\ndiv.footer{color:#555;width:100%;padding:13px 0;text-align:center;font-size:75%}\n"
        "div.related{background-color:#6ba81e;line-height:32px;color:#fff}\ndiv.body h1,div.body h2,"
        "div.body h3{font-family:Arial,sans-serif;background-color:#bed4eb;font-weight:normal;color:#212224;"
        "margin:30px 0 10px 0;padding:5px 0 5px 10px}\ndiv.body h1{border-top:20px solid #fff;margin-top:0;"
        "font-size:200%}\ndiv.body h2{font-size:150%;background-color:#c8d5e3}\na{color:#005b81;"
        "text-decoration:none}\npre{padding:10px;background-color:#f8f8f8;color:#222;line-height:1.2em;"
        "border:1px solid #c6c9cb;font-size:1.1em;margin:1.5em 0}\ncode{background-color:#ecf0f3;"
        "color:#222;font-size:1.1em}\n";
    // Two base rules, then one rule for each of the 67 class names listed below, all with the same
    // colour and italic style.
    std::string pygments = ".highlight .hll{background-color:#ffc}\n.highlight{background:#eeffcc}\n";
    for (const char* k :
         {"c",  "err", "k",  "o",  "ch", "cm", "cp", "cpf", "c1", "cs", "gd", "ge", "gr", "gh", "gi", "go", "gp",
          "gs", "gu",  "gt", "kc", "kd", "kn", "kp", "kr",  "kt", "m",  "s",  "na", "nb", "nc", "no", "nd", "ni",
          "ne", "nf",  "nl", "nn", "nt", "nv", "ow", "w",   "mb", "mf", "mh", "mi", "mo", "sa", "sb", "sc", "dl",
          "sd", "s2",  "se", "sh", "si", "sx", "sr", "s1",  "ss", "bp", "fm", "vc", "vg", "vi", "vm", "il"})
      pygments += std::string(".highlight .") + k + "{color:#40a070;font-style:italic}\n";
    // The related bar, the document wrappers, and the top section with its heading and headerlink;
    // the section stays open for the 24 parts.
    std::string body =
        "<div class=\"related\"><h3>Navigation</h3><ul><li><a href=\"genindex.html\">index</a></li>"
        "</ul></div><div class=\"document\"><div class=\"documentwrapper\"><div class=\"bodywrapper\">"
        "<div class=\"body\"><section id=\"top\"><h1>The song module<a class=\"headerlink\" "
        "href=\"#top\">\xC2\xB6</a></h1>";
    // Each part holds three sentences, a function signature built from spans as the writer marks
    // it up, a one-sentence description and a highlighted two-line code block.
    for (int s = 1; s <= 24; ++s) {
      const std::string k = std::to_string(s);
      body += "<section id=\"s" + k + "\"><h2>Part " + k + "</h2><p>" + Sentences(s, 3) +
              "</p><dl class=\"py function\"><dt class=\"sig sig-object py\" id=\"song.f" + k +
              "\"><span class=\"sig-prename descclassname\"><span class=\"pre\">song.</span></span><span "
              "class=\"sig-name descname\"><span class=\"pre\">f" +
              k +
              "</span></span><span class=\"sig-paren\">(</span><em class=\"sig-param\"><span class=\"n\">"
              "<span class=\"pre\">row</span></span></em><span class=\"sig-paren\">)</span></dt><dd><p>" +
              Sentences(s, 1) +
              "</p></dd></dl><div class=\"highlight-python3 notranslate\"><div class=\"highlight\">"
              "<pre><span></span><span class=\"kn\">import</span> <span class=\"nn\">song</span>\n"
              "<span class=\"n\">s</span> <span class=\"o\">=</span> <span class=\"n\">song</span>"
              "<span class=\"o\">.</span><span class=\"n\">f" +
              k + "</span><span class=\"p\">(</span><span class=\"mi\">" + k +
              "</span><span class=\"p\">)</span>\n</pre></div></div></section>";
    }
    // The final paragraph sits inside the top section, after the last part; the closing tags match
    // the four wrapper divisions opened above.
    body += last + "</section></div></div></div></div>";
    // The head links pygments.css and then nature.css; the list supplies those two plus basic.css.
    pages.push_back(
        {"sphinx.html",
         "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\" /><title>song \xE2\x80\x94 Songs</title>"
         "<link rel=\"stylesheet\" type=\"text/css\" href=\"_static/pygments.css\" />"
         "<link rel=\"stylesheet\" type=\"text/css\" href=\"_static/nature.css\" />"
         "<link rel=\"index\" title=\"Index\" href=\"genindex.html\" /><link rel=\"search\" title=\"Search\" "
         "href=\"search.html\" /></head><body>" +
             body + "</body></html>",
         {{"_static/pygments.css", pygments}, {"_static/nature.css", theme}, {"_static/basic.css", basic}},
         "These are the last words of the page."});
  }
  // The nodejs API pages: a sheet linked without a type, a table of
  // contents, API entries with stability notes and code.
  {
    // A sidebar column of 40 module links comes before the content column.
    std::string body = "<div id=\"content\" class=\"clearfix\"><div id=\"column2\" class=\"interior\"><ul>";
    for (int s = 1; s <= 40; ++s)
      body += "<li><a href=\"s" + std::to_string(s) + ".html\">Module " + std::to_string(s) + "</a></li>";
    body +=
        "</ul></div><div id=\"column1\" data-id=\"song\" class=\"interior\"><header class=\"header\"><h1>Song "
        "API</h1></header><details id=\"toc\" open><summary>Table of contents</summary><ul>";
    // A contents of 30 entries, each linking #song_fK to the mark anchor of its section below.
    for (int s = 1; s <= 30; ++s)
      body += "<li><span class=\"stability_2\"><a href=\"#song_f" + std::to_string(s) + "\">song.f" +
              std::to_string(s) + "()</a></span></li>";
    body += "</ul></details><div id=\"apicontent\">";
    // Each of the 30 sections holds a heading with a mark anchor, an added-in line, a parameter
    // list, two sentences and one highlighted import line.
    for (int s = 1; s <= 30; ++s) {
      const std::string k = std::to_string(s);
      body += "<section><h3>song.f" + k + "(row)<span><a class=\"mark\" href=\"#song_f" + k + "\" id=\"song_f" + k +
              "\">#</a></span></h3><div class=\"api_metadata\"><span>Added in: v" + k +
              ".0.0</span></div><ul><li>"
              "<code>row</code> <a href=\"#\" class=\"type\">&lt;integer&gt;</a></li></ul><p>" +
              Sentences(s, 2) +
              "</p><pre><code class=\"language-js mjs\"><span class=\"hljs-keyword\">import</span> { f" + k +
              " } <span class=\"hljs-keyword\">from</span> <span class=\"hljs-string\">'node:song'</span>;</code></pre>"
              "</section>";
    }
    // Closes the API content, the first column and the outer content division.
    body += last + "</div></div></div>";
    // Among plain rules sit custom properties under :root, a screen-width @media block and a print
    // @media block.
    std::string sheet =
        ":root{--black:#000;--green:#5fa04e}\nhtml{font-size:1rem;overflow-wrap:break-word}\n"
        "body{font-family:Lato,sans-serif;margin:0;padding:0;color:#333;background:#fff}\n"
        "h1,h2,h3,h4{font-weight:700;margin:1.5rem 0 1rem}\nh1{font-size:2.5rem}\nh3{font-size:1.5rem}\n"
        "a,a:link,a:active{color:#43853d;text-decoration:none}\n#column1.interior{margin-left:234px;"
        "padding:0 2rem}\n#column2.interior{width:234px;background:#333;position:fixed}\n"
        ".api_metadata{font-size:.85rem;margin-bottom:1rem}\npre{padding:1rem;vertical-align:top;"
        "background:#f2f2f2;margin:1rem;overflow-x:auto}\ncode{font-family:monospace}\n"
        "@media only screen and (max-width:1024px){#column2.interior{display:none}}\n@media print{"
        "#column2.interior{display:none}}\n";
    // Both sheets are linked with no type attribute.
    pages.push_back(
        {"api.html",
         "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Song | Node.js "
         "Documentation</title><link rel=\"stylesheet\" href=\"assets/style.css\"><link "
         "rel=\"stylesheet\" href=\"assets/hljs.css\"><link rel=\"canonical\" href=\"api.html\"></head>"
         "<body class=\"alt apidoc\" id=\"api-section-song\">" +
             body + "</body></html>",
         {{"assets/style.css", sheet}, {"assets/hljs.css", ".hljs{display:block}.hljs-keyword{color:#00f}"}},
         "These are the last words of the page."});
  }
  // DocBook (the XSL stylesheets): navigation tables, nested divisions.
  {
    // A navigation header table of three columns, then the chapter division and its title page,
    // which stay open for the sections.
    std::string body =
        "<div class=\"navheader\"><table width=\"100%\" summary=\"Navigation header\"><tr><th "
        "colspan=\"3\" align=\"center\">Chapter 2. Songs</th></tr><tr><td width=\"20%\" align=\"left\">"
        "<a accesskey=\"p\" href=\"ch01.html\">Prev</a> </td><th width=\"60%\" align=\"center\"> </th>"
        "<td width=\"20%\" align=\"right\"> <a accesskey=\"n\" href=\"ch03.html\">Next</a></td></tr>"
        "</table><hr /></div><div class=\"chapter\"><div class=\"titlepage\"><div><div><h1 "
        "class=\"title\"><a id=\"songs\"></a>Chapter 2. Songs</h1></div></div></div>";
    // Thirty sections numbered 2.1 to 2.30, each with anchor sK, two sentences, a one-item list
    // carrying an inline style attribute, and a screen listing.
    for (int s = 1; s <= 30; ++s) {
      const std::string k = std::to_string(s);
      body += "<div class=\"section\"><div class=\"titlepage\"><div><div><h2 class=\"title\"><a id=\"s" + k +
              "\"></a>2." + k + ". Part " + k + "</h2></div></div></div><p>" + Sentences(s, 2) +
              "</p><div class=\"itemizedlist\"><ul class=\"itemizedlist\" style=\"list-style-type: disc; \"><li "
              "class=\"listitem\"><p>" +
              Sentences(s, 1) +
              "</p></li></ul></div><pre class=\"screen\">$ morvandelisk "
              "part" +
              k + ".mvk</pre></div>";
    }
    // Closes the chapter division.
    body += last + "</div>";
    std::string sheet =
        "body{font-family:sans-serif;margin:1em 2em}\nh1.title{font-size:2em}\nh2.title{font-size:1.5em;"
        "border-bottom:1px solid #888}\ndiv.navheader,div.navfooter{background:#eee}\npre.screen,"
        "pre.programlisting{background:#eef;border:1px solid #99b;padding:4px;margin:0.5em 2em}\n"
        "div.note,div.warning{border:1px solid #aaa;margin:1em 3em;padding:0.5em}\n"
        "span.command{font-weight:bold}\ncode.literal{font-family:monospace}\n";
    // The body carries bgcolor, text and link attributes, and the document has no doctype.
    pages.push_back(
        {"docbook.html",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"><title>Chapter "
         "2. Songs</title><link rel=\"stylesheet\" type=\"text/css\" href=\"docbook.css\"><meta "
         "name=\"generator\" content=\"DocBook XSL Stylesheets\"><link rel=\"home\" href=\"index.html\" "
         "title=\"Manual\"><link rel=\"prev\" href=\"ch01.html\"><link rel=\"next\" href=\"ch03.html\">"
         "</head><body bgcolor=\"white\" text=\"black\" link=\"#0000FF\">" +
             body + "</body></html>",
         {{"docbook.css", sheet}},
         "These are the last words of the page."});
  }
  // gtk-doc: class rules for every part of a reference, tables of
  // functions, program listings.
  {
    // Class-based rules for every part of a reference, including a fixed top navigation table and
    // a separate border model for informal tables.
    std::string sheet =
        ".synopsis,.classsynopsis{background:#eeeeec;border:solid 1px #aaa;padding:0.5em}\n"
        ".programlisting{background:#fafafa;border:solid 1px #aaa;padding:0.5em}\n.navigation{background:"
        "#e2e2e2;border:solid 1px #aaa;margin-top:0.5em;margin-bottom:0.5em}\n.navigation a{color:#000}\n"
        "div.refnamediv{margin-top:2em}\ndiv.gallery-float{float:left;padding:10px}\n"
        "table.navigation#top{position:fixed;background:#e2e2e2;top:0;left:0;height:3em}\n"
        ".note{background:#ffc;border:1px solid #ccb;padding:0.5em}\n.warning{background:#fdd;"
        "border:1px solid #dbb;padding:0.5em}\ndiv.informaltable table{border-collapse:separate}\n"
        "div.informaltable table td,div.informaltable table th{padding:0.25em}\n.function_type,"
        ".parameter_name,.property_name{font-family:monospace}\ntd.function_name{font-weight:bold}\n"
        "td.parameter_annotations{color:#555}\nspan.annotation{color:#555;font-weight:normal}\n"
        ".gtkdoc .keyword,.gtkdoc .usertype{color:#204a87}\n.gtkdoc .comment{color:#8f5902}\n"
        ".gtkdoc .string{color:#4e9a06}\n.gtkdoc .function{color:#000;font-weight:bold}\n"
        ".gtkdoc .number{color:#ce5c00}\n";
    // The fixed navigation table, then the reference entry with its name division and the summary
    // table, which stays open.
    std::string body =
        "<table class=\"navigation\" id=\"top\" width=\"100%\" cellpadding=\"2\" cellspacing=\"5\"><tr>"
        "<td width=\"100%\" align=\"left\" class=\"shortcuts\"><a href=\"#\" class=\"shortcut\">Top"
        "</a></td></tr></table><div class=\"refentry\"><div class=\"refnamediv\"><h2>Rows</h2><p>Rows"
        " \xE2\x80\x94 rows of a pattern</p></div><div class=\"refsect1\"><h2>Functions</h2><div "
        "class=\"informaltable\"><table class=\"informaltable\" width=\"100%\" border=\"0\">";
    // Forty summary rows, each a return type and a function name linking to #rows-fK.
    for (int s = 1; s <= 40; ++s)
      body +=
          "<tr><td class=\"function_type\"><span class=\"returnvalue\">gboolean</span></td><td "
          "class=\"function_name\"><a class=\"link\" href=\"#rows-f" +
          std::to_string(s) + "\">rows_f" + std::to_string(s) +
          "</a> <span class=\"c_punctuation\">()</span></td></tr>";
    body += "</table></div></div><div class=\"refsect1\"><h2>Functions</h2>";
    // Forty detail sections, each reached by those links through a name anchor. Each holds a
    // listing of the prototype, one sentence and a parameters table, and an hr follows it.
    for (int s = 1; s <= 40; ++s) {
      const std::string k = std::to_string(s);
      body += "<div class=\"refsect2\"><a name=\"rows-f" + k + "\"></a><h3>rows_f" + k +
              " ()</h3><pre "
              "class=\"programlisting\"><span class=\"returnvalue\">gboolean</span>\nrows_f" +
              k +
              " (<em "
              "class=\"parameter\"><code><span class=\"type\">gint</span> row</code></em>);</pre><p>" +
              Sentences(s, 1) +
              "</p><div class=\"refsect3\"><h4>Parameters</h4><div class=\"informaltable\"><table "
              "class=\"informaltable\" width=\"100%\" border=\"0\"><tr><td class=\"parameter_name\"><p>row</p></td>"
              "<td class=\"parameter_description\"><p>the row</p></td><td class=\"parameter_annotations\"></td></tr>"
              "</table></div></div></div><hr>";
    }
    // Closes the second refsect1 and the refentry.
    body += last + "</div></div>";
    pages.push_back({"gtkdoc.html",
                     "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n<html><head><meta "
                     "http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"><title>Rows: Library Reference "
                     "Manual</title><meta name=\"generator\" content=\"DocBook XSL Stylesheets\"><link rel=\"home\" "
                     "href=\"index.html\"><link rel=\"up\" href=\"ch01.html\"><link rel=\"stylesheet\" "
                     "href=\"style.css\" type=\"text/css\"></head><body bgcolor=\"white\" text=\"black\" "
                     "link=\"#0000FF\" vlink=\"#840084\" alink=\"#0000FF\">" +
                         body + "</body></html>",
                     {{"style.css", sheet}},
                     "These are the last words of the page."});
  }
  // texinfo (makeinfo --html): its sheet in a style element.
  {
    // A chapter with a header paragraph of next and up links, and its h2 title.
    std::string body =
        "<div class=\"chapter\" id=\"Songs\"><div class=\"header\"><p>Next: <a href=\"Rows.html\" "
        "accesskey=\"n\" rel=\"next\">Rows</a>, Up: <a href=\"index.html\" accesskey=\"u\" "
        "rel=\"up\">Top</a></p></div><h2 class=\"chapter\">2 Songs</h2>";
    // 45 sections numbered 2.1 to 2.45, each with two sentences, an example block and a one-entry
    // definition list naming option -K.
    for (int s = 1; s <= 45; ++s) {
      const std::string k = std::to_string(s);
      body += "<h3 class=\"section\">2." + k + " Part " + k + "</h3><p>" + Sentences(s, 2) +
              "</p><div class=\"example\"><pre class=\"example\">morvandelisk --assemble part" + k +
              ".asm</pre></div><dl class=\"table\"><dt><code>-" + k + "</code></dt><dd><p>" + Sentences(s, 1) +
              "</p></dd></dl>";
    }
    body += last + "</div>";
    // The page's only styles sit in a style element whose content is wrapped in comment markers,
    // so no sheet is supplied.
    pages.push_back(
        {"texinfo.html",
         "<!DOCTYPE html>\n<html><head><title>Songs (Manual)</title><meta name=\"generator\" "
         "content=\"makeinfo\"><link href=\"index.html\" rel=\"start\" title=\"Top\"><link "
         "href=\"Rows.html\" rel=\"next\" title=\"Rows\"><style type=\"text/css\">\n<!--\na.copiable-anchor "
         "{visibility: hidden; text-decoration: none; line-height: 0em}\na.summary-letter {text-decoration: "
         "none}\nblockquote.indentedblock {margin-right: 0em}\ndiv.display {margin-left: 3.2em}\n"
         "div.example {margin-left: 3.2em}\ndiv.lisp {margin-left: 3.2em}\nkbd {font-style: oblique}\n"
         "pre.display {font-family: inherit}\npre.format {font-family: inherit}\npre.menu-comment "
         "{font-family: serif}\npre.menu-preformatted {font-family: serif}\nspan.nolinebreak {white-space: "
         "nowrap}\nspan.roman {font-family: initial; font-weight: normal}\nspan.sansserif {font-family: "
         "sans-serif; font-weight: normal}\nul.no-bullet {list-style: none}\n-->\n</style></head>"
         "<body lang=\"en\">" +
             body + "</body></html>",
         {},
         "These are the last words of the page."});
  }
  // pandoc -s: its own sheet in a style element; with --css, a linked one
  // without a type; cmark: no sheet; docutils: its sheet in the page.
  {
    // Shared by pandoc.html and pandoccss.html; among plain rules it holds a max-width @media
    // block, a print block, and selectors such as li>ol and #TOC a:not(:hover).
    const std::string pandocStyle =
        "html{line-height:1.5;font-family:Georgia,serif;font-size:20px;color:#1a1a1a;background-color:#fdfdfd}\n"
        "body{margin:0 auto;max-width:36em;padding-left:50px;padding-right:50px;padding-top:50px;padding-bottom:50px;"
        "hyphens:auto;overflow-wrap:break-word;text-rendering:optimizeLegibility;font-kerning:normal}\n"
        "@media (max-width: 600px){body{font-size:0.9em;padding:1em}h1{font-size:1.8em}}\n"
        "@media print{body{background-color:transparent;color:black;font-size:12pt}p,h2,h3{orphans:3;widows:3}}\n"
        "p{margin:1em "
        "0}\na{color:#1a1a1a}\na:visited{color:#1a1a1a}\nimg{max-width:100%}\nh1,h2,h3,h4,h5,h6{margin-top:"
        "1.4em}\nh5,h6{font-size:1em;font-style:italic}\nh6{font-weight:normal}\nol,ul{padding-left:1.7em;margin-top:"
        "1em}\nli>ol,li>ul{margin-top:0}\nblockquote{margin:1em 0 1em 1.7em;padding-left:1em;border-left:2px solid "
        "#e6e6e6;color:#606060}\ncode{font-family:Menlo,Monaco,monospace;font-size:85%;margin:0;hyphens:manual}\n"
        "pre{margin:1em 0;overflow:auto}\npre code{padding:0;overflow:visible;overflow-wrap:normal}\n"
        ".sourceCode{background-color:transparent;overflow:visible}\nhr{background-color:#1a1a1a;border:none;height:"
        "1px;"
        "margin:1em 0}\ntable{margin:1em 0;border-collapse:collapse;width:100%;overflow-x:auto;display:block}\n"
        "th{border-top:1px solid #1a1a1a}\ntbody{margin-top:0.5em;border-top:1px solid #1a1a1a;border-bottom:1px solid "
        "#1a1a1a}\nth,td{padding:0.25em 0.5em 0.25em 0.5em}\nheader{margin-bottom:4em;text-align:center}\n#TOC li{"
        "list-style:none}\n#TOC ul{padding-left:1.3em}\n#TOC>ul{padding-left:0}\n#TOC a:not(:hover){text-decoration:"
        "none}\ncode{white-space:pre-wrap}\nspan.smallcaps{font-variant:small-caps}\ndiv.columns{display:flex;gap:"
        "min(4vw,1.5em)}\ndiv.column{flex:auto;overflow-x:auto}\ndiv.hanging-indent{margin-left:1.5em;text-indent:"
        "-1.5em}\nul.task-list{list-style:none}\n.display.math{display:block;text-align:center;margin:0.5rem auto}\n";
    // The same 24 guide sections plus the final paragraph serve pandoc.html, pandoccss.html and
    // cmark.html.
    const std::string sections = GuideSections(24) + last;
    // A title block header, then the sections; the styles are only inline.
    pages.push_back(
        {"pandoc.html",
         "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"\" xml:lang=\"\"><head><meta "
         "charset=\"utf-8\" /><meta name=\"generator\" content=\"pandoc\" /><title>Guide</title><style>\n" +
             pandocStyle +
             "</style></head><body><header id=\"title-block-header\"><h1 "
             "class=\"title\">Guide</h1></header>" +
             sections + "</body></html>",
         {},
         "These are the last words of the page."});
    // The inline styles come first, then style.css linked without a type, so the guide sheet's
    // rules follow them in the cascade.
    pages.push_back({"pandoccss.html",
                     "<!DOCTYPE html>\n<html lang=\"\"><head><meta charset=\"utf-8\" /><title>Guide</title><style>\n" +
                         pandocStyle + "</style><link rel=\"stylesheet\" href=\"style.css\" /></head><body>" +
                         sections + "</body></html>",
                     {{"style.css", GuideSheet()}},
                     "These are the last words of the page."});
    // No head styles at all.
    pages.push_back({"cmark.html",
                     "<html><head><title>Guide</title></head><body>" + sections + "</body></html>",
                     {},
                     "These are the last words of the page."});
    // Starts with a CSS comment and includes attribute selectors with quoted values, such as
    // object[type="image/svg+xml"].
    const std::string docutils =
        "/* html4css1.css */\n.first{margin-top:0 !important}\n.last,.with-subtitle{margin-bottom:0 !important}\n"
        ".hidden{display:none}\n.subscript{vertical-align:sub;font-size:smaller}\n.superscript{vertical-align:super;"
        "font-size:smaller}\na.toc-backref{text-decoration:none;color:black}\nblockquote.epigraph{margin:2em 5em}\n"
        "dl.docutils dd{margin-bottom:0.5em}\nobject[type=\"image/svg+xml\"],object[type=\"application/x-shockwave-"
        "flash\"]{overflow:hidden}\ndiv.abstract{margin:2em 5em}\ndiv.abstract p.topic-title{font-weight:bold;"
        "text-align:center}\ndiv.admonition,div.attention,div.caution,div.danger,div.error,div.hint,div.important,"
        "div.note,div.tip,div.warning{margin:2em;border:medium outset;padding:1em}\ndiv.admonition p.admonition-title,"
        "div.hint p.admonition-title,div.important p.admonition-title,div.note p.admonition-title,div.tip "
        "p.admonition-title{font-weight:bold;font-family:sans-serif}\ndiv.dedication{margin:2em 5em;text-align:center;"
        "font-style:italic}\ndiv.figure{margin-left:2em;margin-right:2em}\ndiv.footer,div.header{clear:both;"
        "font-size:smaller}\ndiv.sidebar{margin:0 0 0.5em 1em;border:medium outset;padding:1em;background-color:"
        "#ffffee;width:40%;float:right;clear:right}\ndiv.system-messages{margin:5em}\ndiv.topic{margin:2em}\n"
        "h1.section-subtitle,h2.section-subtitle,h3.section-subtitle{margin-top:0.4em}\nh1.title{text-align:center}\n"
        "h2.subtitle{text-align:center}\nhr.docutils{width:75%}\nol.simple,ul.simple{margin-bottom:1em}\n"
        "ol.arabic{list-style:decimal}\nol.loweralpha{list-style:lower-alpha}\np.caption{font-style:italic}\n"
        "p.rubric{font-weight:bold;font-size:larger;color:maroon;text-align:center}\npre.address{margin-bottom:0;"
        "margin-top:0;font:inherit}\npre.literal-block,pre.doctest-block,pre.math,pre.code{margin-left:2em;"
        "margin-right:2em}\npre.code .ln{color:grey}\npre.code .comment,code .comment{color:#5C6576}\n"
        "pre.code .keyword,code .keyword{color:#3B0D06;font-weight:bold}\npre.code .literal.string,code "
        ".literal.string{color:#0C5404}\nspan.classifier{font-family:sans-serif;font-style:oblique}\n"
        "span.interpreted{font-family:sans-serif}\nspan.option{white-space:nowrap}\nspan.pre{white-space:pre}\n"
        "table.citation{border-left:solid 1px gray;margin-left:1px}\ntable.docinfo{margin:2em 4em}\n"
        "table.docutils{margin-top:0.5em;margin-bottom:0.5em}\ntable.docutils td,table.docutils th,table.docinfo td,"
        "table.docinfo th{padding-left:0.5em;padding-right:0.5em;vertical-align:top}\nul.auto-toc{list-style-type:"
        "none}\n";
    // A document division with a title and a contents topic listing 24 parts.
    std::string body =
        "<div class=\"document\" id=\"guide\"><h1 class=\"title\">Guide</h1><div class=\"contents "
        "topic\" id=\"contents\"><p class=\"topic-title first\">Contents</p><ul class=\"simple\">";
    // Each entry links #part-K and carries id toc-entry-K, which the section headings link back
    // to.
    for (int s = 1; s <= 24; ++s)
      body += "<li><a class=\"reference internal\" href=\"#part-" + std::to_string(s) + "\" id=\"toc-entry-" +
              std::to_string(s) + "\">Part " + std::to_string(s) + "</a></li>";
    body += "</ul></div>";
    // Each section is an h1 whose link returns to its contents entry, followed by three sentences,
    // a literal block and a note whose paragraphs carry the first and last classes.
    for (int s = 1; s <= 24; ++s) {
      const std::string k = std::to_string(s);
      body += "<div class=\"section\" id=\"part-" + k + "\"><h1><a class=\"toc-backref\" href=\"#toc-entry-" + k +
              "\">Part " + k + "</a></h1><p>" + Sentences(s, 3) + "</p><pre class=\"literal-block\">\nsong.f" + k +
              "(row)\n</pre><div class=\"note\"><p class=\"first admonition-title\">Note</p><p class=\"last\">" +
              Sentences(s, 1) + "</p></div></div>";
    }
    // Closes the document division.
    body += last + "</div>";
    // The sheet sits in a style element in the head, so no sheet is supplied.
    pages.push_back({"docutils.html",
                     "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 "
                     "Transitional//EN\">\n<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">"
                     "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" /><meta "
                     "name=\"generator\" content=\"Docutils 0.19\" /><title>Guide</title><style type=\"text/css\">\n" +
                         docutils + "</style></head><body>" + body + "</body></html>",
                     {},
                     "These are the last words of the page."});
  }
  // A user guide of 16 sections with a sheet of 24 rules: linked with a
  // type, without one, and in a style element.
  for (const char* how : {"typed", "untyped", "style"}) {
    const std::string h = how;
    // "typed" links guide.css with type text/css, "untyped" links it without one, and "style"
    // embeds the same sheet in a style element.
    const std::string head = h == "typed"     ? "<link rel=\"stylesheet\" type=\"text/css\" href=\"guide.css\">"
                             : h == "untyped" ? "<link rel=\"stylesheet\" href=\"guide.css\">"
                                              : "<style>" + GuideSheet() + "</style>";
    // Each page lists guide.css, the style variant included though it loads none. The footer
    // paragraph's id matches the sheet's #footer rule and holds the guide's last words.
    pages.push_back({"guide_" + h + ".html",
                     "<!DOCTYPE html><html><head><title>Guide</title>" + head + "</head><body>" + GuideSections(16) +
                         "<p id=\"footer\">These are the last words of the guide.</p></body></html>",
                     {{"guide.css", GuideSheet()}},
                     "These are the last words of the guide."});
  }
  // Sphinx's HTML5 writer: a contents of two levels, each entry a paragraph
  // in its item, and captioned tables whose cells are paragraphs.
  {
    // A section whose contents nav holds a two-level list, with every entry a paragraph inside its
    // list item.
    std::string body =
        "<section id=\"songs\"><h1>Songs</h1><nav class=\"contents\" id=\"contents\"><p "
        "class=\"topic-title\">Contents</p><ul class=\"simple\">";
    // Twelve parts, each with sixteen nested entries, give 192 entries at the second level.
    for (int s = 1; s <= 12; ++s) {
      const std::string k = std::to_string(s);
      body += "<li><p><a class=\"reference internal\" href=\"#part-" + k + "\" id=\"toc-entry-" + k + "\">Part " + k +
              "</a></p><ul>";
      // Second-level entries link #row-K-R, for example #row-3-16 for the last row of part 3.
      for (int r = 1; r <= 16; ++r) {
        const std::string row = std::to_string(r);
        body += "<li><p><a class=\"reference internal\" href=\"#row-" + k + "-" + row + "\">Row " + row + " of part " +
                k + "</a></p></li>";
      }
      body += "</ul></li>";
    }
    body += "</ul></nav>";
    // Each part holds one sentence and a captioned table of two columns sized 20% and 80%, with
    // header and body cells wrapped in paragraphs.
    for (int s = 1; s <= 12; ++s) {
      const std::string k = std::to_string(s);
      body += "<section id=\"part-" + k + "\"><h2>Part " + k + "</h2><p>" + Sentences(s, 1) +
              "</p><table class=\"docutils align-default\" id=\"id" + k +
              "\"><caption><span class=\"caption-number\">Table " + k +
              " </span><span class=\"caption-text\">Rows of part " + k +
              "</span></caption><colgroup><col style=\"width: 20%\" /><col style=\"width: 80%\" /></colgroup>"
              "<thead><tr class=\"row-odd\"><th class=\"head\"><p>Row</p></th><th class=\"head\"><p>What it "
              "plays</p></th></tr></thead><tbody>";
      for (int r = 1; r <= 4; ++r) {
        // Body rows alternate classes, starting with row-even after the row-odd header: rows 1 and
        // 3 are row-even, rows 2 and 4 row-odd. The second cell's sentence is numbered part plus
        // row, so part 12's fourth row uses 16.
        body += "<tr class=\"row-" + std::string(r % 2 ? "even" : "odd") + "\"><td><p>" + std::to_string(r) +
                "</p></td><td><p>" + Sentences(s + r, 1) + "</p></td></tr>";
      }
      body += "</tbody></table></section>";
    }
    // The final paragraph sits inside the outer section.
    body += last + "</section>";
    // No sheets, inline or linked.
    pages.push_back({"contents.html",
                     "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\" /><title>Songs</title>"
                     "</head><body><div class=\"body\" role=\"main\">" +
                         body + "</div></body></html>",
                     {},
                     "These are the last words of the page."});
  }
  // A reference manual's pages of tables.
  pages.push_back(DocBookFunctionTables(9, 4, 12));
  // Forty members of class pattern7, whose last words name last_row_7.
  pages.push_back(DoxygenClass(7, 40));
  return pages;
}

}  // namespace helptest

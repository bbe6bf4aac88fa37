// The x87 stack-depth checker of the tests and the fuzzer.
#include "X87DepthCheck.h"

#include <map>
#include <set>
#include <sstream>

namespace orveltest {

// getline drops each LF and the CR is stripped here, so CRLF and LF text give the same lines. A
// final newline adds no empty entry; empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// ---- x87 depth checker ----

namespace {

// Gives the net change in stack depth for one mnemonic: +1 for loads, -1 for popping forms, -2 for
// fcompp, and 0 for anything else, such as fadd or fxch. Operands are not looked at, so every fstp
// counts as a pop.
int X87Effect(const std::string& op, const std::string& operands) {
  static const std::set<std::string> kPush = {"fld",    "fild",   "fldz",   "fld1",   "fldpi",
                                              "fldl2e", "fldln2", "fldl2t", "fldlg2", "fsincos"};
  static const std::set<std::string> kPop = {"fstp",  "fistp",  "fcomp",  "faddp", "fsubp",  "fmulp",
                                             "fdivp", "fsubrp", "fdivrp", "fyl2x", "fpatan", "fisttp"};
  if (kPush.count(op)) return 1;
  if (kPop.count(op)) return -1;
  if (op == "fcompp") return -2;
  (void)operands;
  return 0;
}

}  // namespace

// The first pass collects labels, meaning lines ending in ':' with no space, and function entries.
// For each $FUNCTIONEND$ label it checks for an fld before the next ret. If there is one, the
// function name is rebuilt and marked as float-returning: "A$FUNCTIONEND$B" gives "A$FUNCTION$B",
// where 13 is the length of "$FUNCTIONEND$".
std::string CheckX87Depth(const std::string& text) {
  const std::vector<std::string> lines = SplitLines(text);
  std::map<std::string, std::size_t> labels;
  std::vector<std::size_t> entries;
  std::set<std::string> floatFunctions = {"CODE$FUNCTION$HOSTRANDOM", "CODE$FUNCTION$HOSTDENORMALKILL"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (!l.empty() && l.back() == ':' && l.find(' ') == std::string::npos) {
      const std::string name = l.substr(0, l.size() - 1);
      labels[name] = i;
      if (name.find("$FUNCTION$") != std::string::npos) entries.push_back(i);
      const std::size_t end = name.find("$FUNCTIONEND$");
      if (end != std::string::npos) {
        for (std::size_t j = i + 1; j < lines.size() && lines[j].rfind("ret", 0) != 0; ++j) {
          if (lines[j].rfind("fld", 0) == 0) {
            floatFunctions.insert(name.substr(0, end) + "$FUNCTION$" + name.substr(end + 13));
          }
        }
      }
    }
  }
  // The second pass walks every path from every entry at depth 0. depthAt keeps the depth a line
  // was first reached with. Reaching the line again ends that path, but only when both depths
  // agree.
  std::map<std::size_t, int> depthAt;
  std::vector<std::pair<std::size_t, int>> work;
  for (std::size_t e : entries) work.emplace_back(e, 0);
  std::string lastImport;
  auto where = [&](std::size_t i) { return "line " + std::to_string(i + 1) + " (" + lines[i] + ")"; };
  while (!work.empty()) {
    auto [i, depth] = work.back();
    work.pop_back();
    for (; i < lines.size(); ++i) {
      auto seen = depthAt.find(i);
      if (seen != depthAt.end()) {
        if (seen->second != depth) {
          return "depth " + std::to_string(depth) + " and " + std::to_string(seen->second) + " meet at " + where(i);
        }
        break;
      }
      depthAt[i] = depth;
      const std::string& l = lines[i];
      // Empty lines, "//" comments and directives starting with '.' only record a depth.
      if (l.empty() || l.rfind("//", 0) == 0 || l[0] == '.') continue;
      if (l.back() == ':') {
        // A line marker needs an empty stack.
        if (l.find("$LINE$") != std::string::npos && depth != 0)
          return "depth " + std::to_string(depth) + " at " + where(i);
        continue;
      }
      const std::size_t space = l.find(' ');
      const std::string op = l.substr(0, space);
      const std::string operands = space == std::string::npos ? "" : l.substr(space + 1);
      // Remembers the operand of "mov rax,qword X", so that a later "call rax" is checked as a
      // call to X.
      if (op == "mov" && operands.rfind("rax,qword ", 0) == 0) lastImport = operands.substr(10);
      if (op == "ret") {
        // A ret may leave one value, the float result in ST0.
        if (depth > 1) return "depth " + std::to_string(depth) + " at " + where(i);
        break;
      }
      if (op == "call") {
        // A call needs an empty stack. Afterwards the depth is 1 if the callee returns a float and
        // 0 otherwise.
        if (depth != 0) return "depth " + std::to_string(depth) + " at " + where(i);
        std::string callee = operands == "rax" ? lastImport : operands;
        bool returnsFloat = floatFunctions.count(callee) != 0;
        if (!returnsFloat && !labels.count(callee)) {
          // An indirect call or one outside the text: its result is a float
          // when the first x87 instruction after it (past stack-pointer
          // adjustments) uses st0 rather than loading.
          for (std::size_t j = i + 1; j < lines.size() && j < i + 4; ++j) {
            const std::string& next = lines[j];
            if (next.rfind("sub ", 0) == 0 || next.rfind("add ", 0) == 0) continue;
            returnsFloat = next.rfind("f", 0) == 0 && next.rfind("fld", 0) != 0 && next.rfind("fild", 0) != 0;
            break;
          }
        }
        depth = returnsFloat ? 1 : 0;
        continue;
      }
      // Every mnemonic starting with 'j' counts as a jump, and its operand must be exactly a label
      // name. The target is queued with the current depth. A conditional jump also falls through,
      // while jmp ends the path.
      if (op[0] == 'j') {
        auto target = labels.find(operands);
        if (target == labels.end()) return "jump to an unknown label at " + where(i);
        work.emplace_back(target->second, depth);
        if (op == "jmp") break;
        continue;
      }
      // Only mnemonics starting with 'f' change the depth, which must stay between 0 and 8.
      if (op[0] == 'f') {
        depth += X87Effect(op, operands);
        if (depth < 0) return "x87 stack underflow at " + where(i);
        if (depth > 8) return "x87 stack overflow at " + where(i);
      }
    }
  }
  // An empty result means every path stayed within the rules.
  return {};
}

}  // namespace orveltest

#include "platform/posix/terminal_type.h"

#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/device_error.h"
#include "platform/keyboard.h"

namespace platform {

namespace {

// Terminal types that can run the program, for the messages.
constexpr const char* kTermAdvice =
    "set TERM to the terminal's type, such as xterm-256color, linux or vt100";

// The keys terminfo names, with the scan codes a PC keyboard gives for them.
struct NamedKey {
  const char* capability;
  int scanCode;
};
constexpr NamedKey kNamedKeys[] = {
    {"kf1", 59},   {"kf2", 60},   {"kf3", 61},   {"kf4", 62},   {"kf5", 63},   {"kf6", 64},
    {"kf7", 65},   {"kf8", 66},   {"kf9", 67},   {"kf10", 68},  {"kf11", 133}, {"kf12", 134},
    {"khome", 71}, {"kcuu1", 72}, {"kpp", 73},   {"kcub1", 75}, {"kcuf1", 77}, {"kend", 79},
    {"kcud1", 80}, {"knp", 81},   {"kich1", 82}, {"kdch1", 83},
};

// A string capability of the entry in force, as terminfo has it; empty when
// the entry lacks it.
std::string Raw(const char* name) {
  const char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
  return s;
}

std::string Stripped(const char* name) {
  return WithoutPadding(Raw(name));
}

// The compiled entry of `term` as curses finds it (term(5): $TERMINFO,
// ~/.terminfo, $TERMINFO_DIRS, then the system's folders; each entry in a
// folder named by its first letter, or that letter in hexadecimal);
// empty when there is none.
std::string EntryFile(const std::string& term) {
  std::vector<std::string> folders;
  if (const char* t = std::getenv("TERMINFO"); t && *t) folders.emplace_back(t);
  if (const char* home = std::getenv("HOME"); home && *home)
    folders.push_back(std::string(home) + "/.terminfo");
  if (const char* dirs = std::getenv("TERMINFO_DIRS")) {
    std::string_view rest = dirs;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      if (colon != 0) folders.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* system : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"})
    folders.emplace_back(system);
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(term[0]));
  for (const std::string& folder : folders)
    for (const std::string& sub : {std::string(1, term[0]), std::string(hex)}) {
      const std::string path = folder + "/" + sub + "/" + term;
      if (access(path.c_str(), R_OK) == 0) return path;
    }
  return {};
}

// Whether the compiled entry at `path` sets the flag `name`: a header of six
// 16-bit little-endian numbers (the magic, the names' size, the flags'
// count, ...), the names, then a byte per flag in terminfo's order.
bool EntryFlag(const std::string& path, const char* name) {
  int index = -1;
  for (int i = 0; boolnames[i] != nullptr; ++i)
    if (std::strcmp(boolnames[i], name) == 0) index = i;
  std::ifstream in(path, std::ios::binary);
  unsigned char header[12];
  if (index < 0 || !in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  const auto number = [&](int i) { return header[2 * i] | header[2 * i + 1] << 8; };
  if (number(0) != 0432 && number(0) != 01036) return false;
  if (index >= number(2)) return false;
  in.seekg(sizeof header + number(1) + index);
  char flag = 0;
  return in.get(flag) && flag == 1;
}

// Why the program cannot use the entry of `term`: what the entry is, and
// what the program needs instead.
std::string WhyRefused(const char* term, bool hardcopy, bool generic) {
  const std::string quoted = std::string("\"") + term + "\"";
  constexpr const char* kNeeds =
      "; the monitor needs a screen whose cursor it can move, named by the terminfo entry of "
      "the terminal in use; ";
  if (generic)
    return "the terminal type " + quoted +
           " is a generic one (its terminfo entry says gn: it names a kind of line, such as a "
           "dial-up or a network connection, not a terminal)" +
           kNeeds + kTermAdvice;
  if (hardcopy)
    return "the terminal type " + quoted +
           " is a hardcopy terminal (its terminfo entry says hc: it prints on paper)" + kNeeds +
           kTermAdvice;
  return "unknown terminal type " + quoted + " (no terminfo entry); " + kTermAdvice;
}

}  // namespace

bool CursesHoldsAnEntry() {
  return cur_term != nullptr;
}

std::string WithoutPadding(std::string_view capability) {
  std::string out;
  std::size_t i = 0;
  while (i < capability.size()) {
    if (capability.compare(i, 2, "$<") == 0) {
      const std::size_t end = capability.find('>', i + 2);
      // A delay: digits, a decimal point, * (per line) and / (mandatory).
      const bool padding =
          end != std::string_view::npos && end > i + 2 &&
          capability.substr(i + 2, end - i - 2).find_first_not_of("0123456789.*/") ==
              std::string_view::npos;
      if (padding) {
        i = end + 1;
        continue;
      }
    }
    out += capability[i++];
  }
  return out;
}

std::string Expand(const std::string& capability, int a, int b) {
  if (capability.empty()) return {};
  const char* out = tiparm(capability.c_str(), a, b);
  return out ? out : "";
}

TerminalType TerminalType::Load(const char* term) {
  if (term == nullptr || *term == '\0')
    throw DeviceError(std::string("cannot start the terminal: TERM is not set; ") + kTermAdvice);
  int status = 0;
  if (setupterm(term, STDOUT_FILENO, &status) != 0) {
    bool hardcopy = false, generic = false;
    if (cur_term) {
      // Refused with the entry in force: hardcopy, or generic.
      hardcopy = tigetflag("hc") > 0;
      generic = tigetflag("gn") > 0;
      del_curterm(cur_term);
      cur_term = nullptr;
    } else if (const std::string file = EntryFile(term); !file.empty()) {
      // An entry curses treats as none: a generic one.
      generic = EntryFlag(file, "gn");
      hardcopy = EntryFlag(file, "hc");
    }
    throw DeviceError("cannot start the terminal: " + WhyRefused(term, hardcopy, generic));
  }
  TerminalType t;
  t.name = term;
  t.clear = Stripped("clear");
  t.ed = Stripped("ed");
  t.el = Stripped("el");
  t.cup = Stripped("cup");
  t.civis = Stripped("civis");
  t.cnorm = Stripped("cnorm");
  t.sgr0 = Stripped("sgr0");
  t.op = Stripped("op");
  t.setaf = Stripped("setaf");
  t.setab = Stripped("setab");
  t.bold = Stripped("bold");
  t.rev = Stripped("rev");
  t.smcup = Stripped("smcup");
  t.rmcup = Stripped("rmcup");
  t.smkx = Stripped("smkx");
  t.rmkx = Stripped("rmkx");
  t.bel = Stripped("bel");
  t.am = tigetflag("am") > 0;
  t.xenl = tigetflag("xenl") > 0;
  const bool hardcopy = tigetflag("hc") > 0, generic = tigetflag("gn") > 0;
  t.colors = std::max(tigetnum("colors"), 0);
  t.height = std::max(tigetnum("lines"), 0);
  t.width = std::max(tigetnum("cols"), 0);
  for (const NamedKey& k : kNamedKeys) {
    const std::string bytes = Raw(k.capability);
    if (!bytes.empty()) t.keys.emplace_back(bytes, ExtendedKey(k.scanCode));
  }
  if (const std::string enter = Raw("kent"); !enter.empty()) t.keys.emplace_back(enter, "\r");
  // The table holds all the program uses: curses' copy goes.
  del_curterm(cur_term);
  cur_term = nullptr;
  if (hardcopy || generic)
    throw DeviceError("cannot start the terminal: " + WhyRefused(term, hardcopy, generic));
  if (t.cup.empty())
    throw DeviceError(std::string("cannot start the terminal: the terminal type \"") + term +
                      "\" cannot move the cursor; " + kTermAdvice);
  return t;
}

}  // namespace platform

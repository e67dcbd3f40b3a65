// The terminal's type: what its terminfo entry says, as the program uses it.
//
// How this works, as tmux's tty-term.c does it: the entry that TERM names is
// read once at start-up (setupterm) into a table of the capabilities the
// program sends, the flags and numbers it heeds and the strings of the keys
// it reads, and curses' own copy is let go at once (del_curterm). Everything
// the program sends the terminal, the frames, the bell and the leave
// sequence, is built from the table alone, so a test can draw against a
// table of its own making. Strings keep their parameters (cup, setaf,
// setab), which Expand() fills in with tiparm, a function of the string
// alone; padding ($<5>, a delay for terminals of old) is taken out, since
// the program never waits on output.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct TerminalType {
  std::string name;  // as TERM gave it
  // String capabilities without their padding; empty where the entry has
  // none.
  std::string clear, ed, el, cup, civis, cnorm, sgr0, op, setaf, setab, bold, rev, smcup, rmcup,
      smkx, rmkx, bel;
  bool am = false;    // automatic margins: writing the last column moves on
  bool xenl = false;  // ... but only when the next character comes
  int colors = 0;     // 0: none given
  // The size the entry gives (lines#, cols#), for a terminal that does not
  // tell its own; 0: none given.
  int height = 0, width = 0;
  // The key strings of the entry, each with the PC key text it stands for.
  std::vector<std::pair<std::string, std::string>> keys;

  // Reads the entry `term` names (TERM's value, nullptr when unset); throws
  // DeviceError, saying why, when the program cannot use it: unset, no
  // entry, a hardcopy (hc) or generic (gn) entry, or one that cannot move
  // the cursor. Leaves no curses state behind either way.
  static TerminalType Load(const char* term);
};

// A parameterised capability with its parameters filled in (tiparm); empty
// when `capability` is.
std::string Expand(const std::string& capability, int a, int b = 0);
// Whether curses holds an entry (cur_term), for tests: after Load it holds
// none, the table being all the program keeps.
bool CursesHoldsAnEntry();
// A capability without its padding: each well-formed $<...> taken out.
std::string WithoutPadding(std::string_view capability);

}  // namespace platform

// Spots a text in a program's output, however the output is cut into reads.
#pragma once

#include <string>
#include <string_view>

namespace nmeasim {

// The monitor's port prompt, without its trailing blank: a screen library
// may send nothing for a blank written over a blank cell.
inline constexpr std::string_view kPortPrompt = "Quale porta com usi";

class PromptWatcher {
 public:
  explicit PromptWatcher(std::string_view prompt) : prompt_(prompt) {}

  // Feeds the next piece of output; true when it completes an occurrence of
  // the prompt (the first one only: the watcher then stays quiet).
  bool Feed(std::string_view output);

  bool Seen() const { return seen_; }

 private:
  std::string prompt_;
  std::string tail_;  // the last prompt-length-minus-one bytes seen
  bool seen_ = false;
};

}  // namespace nmeasim

/*
 * Searches each piece joined to the bytes kept from before, so that a prompt cut between reads is
 * found.
 */
#include "nmeasim/prompt_watcher.h"

namespace nmeasim {

bool PromptWatcher::Feed(std::string_view output) {
  if (seen_ || prompt_.empty()) return false;
  std::string window = tail_;
  window += output;
  if (window.find(prompt_) != std::string::npos) {
    seen_ = true;
    tail_.clear();
    return true;
  }
  // One byte short of the prompt, so the tail alone never holds a whole match.
  const std::size_t keep = prompt_.size() - 1;
  tail_ = window.size() > keep ? window.substr(window.size() - keep) : window;
  return false;
}

}  // namespace nmeasim

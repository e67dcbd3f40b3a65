/*
 * Works out when the next attempt to open the port is due; it neither sleeps nor opens anything
 * itself.
 */
#include "app/reconnect.h"

#include <algorithm>

namespace app {

RetryPolicy RetryPolicyFor(platform::SourceKind kind) {
  switch (kind) {
    case platform::SourceKind::kNetwork:
      return kNetworkRetry;
    case platform::SourceKind::kDevice:
      break;
  }
  return kDeviceRetry;
}

std::chrono::milliseconds RetryDelay(const RetryPolicy& policy, int failed) {
  std::chrono::milliseconds delay = policy.first;
  // Doubling stops at the bound, so a long wait cannot overflow.
  for (int i = 0; i < failed && delay < policy.most; ++i) delay *= 2;
  // Doubling can step past the bound: from 1 s with a bound of 5 s it reaches 8 s, cut here to 5
  // s.
  return std::min(delay, policy.most);
}

void Reconnection::Lost(TimePoint now, RetryPolicy policy) {
  policy_ = policy;
  waiting_ = true;
  // The back-off starts afresh with each loss, while losses_ keeps counting.
  failed_ = 0;
  ++losses_;
  next_ = now + RetryDelay(policy_, 0);
}

void Reconnection::Failed(TimePoint now) {
  ++failed_;
  next_ = now + RetryDelay(policy_, failed_);
}

void Reconnection::Reopened() {
  waiting_ = false;
}

}  // namespace app

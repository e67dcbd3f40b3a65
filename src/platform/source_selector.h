// The port the shell opens: the source its answer names.
//
// How this works: the parsed open text (OpenRequest) goes to the platform's
// pick function, which makes a source of the kind the answer names (a device
// path or a port number: the serial port), and the source opens with the same
// request; every other call goes to that source, which lives until the port
// is closed. The data notification stays here, where the shell armed it, and
// the bounds of each run of the handler are passed on to the source, so that
// it bounds what one run sees as it would on its own. Current() gives the
// open source to its platform's wait, which watches what it gives (a
// descriptor, an event). A pick that fails, and an open that fails, leave the
// port closed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/byte_source.h"
#include "platform/open_request.h"

namespace platform {

template <class Source>
class SourceSelector : public ByteSource {
 public:
  // Makes the source that an open text names, not yet open; throws
  // DeviceError when it names none.
  using Pick = std::function<std::unique_ptr<Source>(const OpenRequest&)>;

  explicit SourceSelector(Pick pick) : pick_(std::move(pick)) {}
  ~SourceSelector() override { Drop(); }
  SourceSelector(const SourceSelector&) = delete;
  SourceSelector& operator=(const SourceSelector&) = delete;

  bool InputPending() override { return current_ && current_->InputPending(); }
  char ReadChar() override { return current_ ? current_->ReadChar() : '\0'; }
  std::string_view Waiting() const override {
    return current_ ? current_->Waiting() : std::string_view();
  }
  void Consume(std::size_t count) override {
    if (current_) current_->Consume(count);
  }
  void ClosePort() override {
    openNumber_ = 0;
    if (!current_) return;
    // The source goes whether or not its close succeeds.
    std::unique_ptr<Source> source = std::move(current_);
    changesBefore_ += source->StatusChanges() + 1;
    source->ClosePort();
  }
  bool IsOpen() const override { return current_ && current_->IsOpen(); }
  std::vector<std::string> OtherUsers() const override {
    return current_ ? current_->OtherUsers() : std::vector<std::string>{};
  }
  std::string Transport() const override { return current_ ? current_->Transport() : ""; }
  std::string Status() const override { return current_ ? current_->Status() : ""; }
  // Counted on across sources, so that a new source's first status is new.
  unsigned StatusChanges() const override {
    return changesBefore_ + (current_ ? current_->StatusChanges() : 0);
  }
  void SetSpeed(long baud) override {
    if (current_) current_->SetSpeed(baud);
  }
  bool HasLineSpeed() const override { return current_ && current_->HasLineSpeed(); }
  void KeepToWhatWaits() override {
    if (current_) current_->KeepToWhatWaits();
  }

  SourceKind Kind() const override { return current_ ? current_->Kind() : SourceKind::kDevice; }

  // The open source; nullptr while the port is closed.
  const Source* Current() const { return current_.get(); }

 protected:
  void OpenParsed(const OpenRequest& request) override {
    std::unique_ptr<Source> source = pick_(request);
    source->Open(request);
    current_ = std::move(source);
  }
  void NewRun() override {
    if (current_) current_->BeginRun();
  }
  void RunEnded() override {
    if (current_) current_->EndRun();
  }

 private:
  void Drop() {
    try {
      ClosePort();
    } catch (...) {
    }
  }

  Pick pick_;
  std::unique_ptr<Source> current_;
  unsigned changesBefore_ = 0;
};

}  // namespace platform

// The screen model right after start-up, on the in-memory platform: the title
// screen with the logo, the port opened as com1 and Escape pressed.
#pragma once

#include <gtest/gtest.h>

#include "app/shell.h"
#include "support/memory_platform.h"

inline platform::ScreenModel StartUpScreen() {
  platform::MemoryConsole console;
  platform::ScriptedKeyboard keyboard;
  platform::ScriptedSerialPort serial;
  platform::MemoryFileStore files;
  platform::ScriptedEvents events{keyboard, serial};
  console.AddAnswer("1");
  events.Key(platform::kKeyEscape);
  app::Shell shell{{console, keyboard, serial, files, events}};
  EXPECT_EQ(app::ExitStatus(shell.Run()), 0);
  return console.Model();
}

/*
 * Prints text and one redrawable status line without letting them mix. Callers build their text
 * first, then take the console's lock, wipe the status line, write, and draw the status line again
 * from liveText. The two helpers expect the lock to be held already and do nothing while no status
 * line is shown.
 */
#include "common/console.h"

#include <cstdarg>

namespace smsweep {

namespace {

// Erases the terminal line the cursor is on.
void eraseLiveLine(Console& console) SMSWEEP_REQUIRES(console.lock) {
  if (console.live == nullptr || console.liveText.empty()) return;
  // The carriage return goes to column one and the escape sequence clears to the line's end; with
  // no newline written, the flush makes it show at once.
  std::fputs("\r\033[K", console.live);
  std::fflush(console.live);
}

void drawLiveLine(Console& console) SMSWEEP_REQUIRES(console.lock) {
  if (console.live == nullptr || console.liveText.empty()) return;
  std::fputs("\r\033[K", console.live);
  std::fputs(console.liveText.c_str(), console.live);
  std::fflush(console.live);
}

}  // namespace

Console& standardConsole() {
  static Console console(stdout);
  return console;
}

void consolePrint(Console& console, const char* format, ...) {
  if (console.out == nullptr) return;
  std::va_list args;
  va_start(args, format);
  // Each vsnprintf uses up its argument list, so the measuring pass needs its own copy.
  std::va_list counting;
  va_copy(counting, args);
  const int length = std::vsnprintf(nullptr, 0, format, counting);
  va_end(counting);
  if (length < 0) {
    va_end(args);
    return;
  }
  // One extra char takes the terminating null: a 20-character text gets 21 and is cut back to 20
  // below.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const int written = std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  if (written < 0) return;
  text.resize(static_cast<std::size_t>(written));
  SpinLockGuard guard(console.lock);
  eraseLiveLine(console);
  std::fputs(text.c_str(), console.out);
  if (console.live != nullptr && !console.liveText.empty()) {
    // The text must leave its buffer before the live line is redrawn on the other stream, or it
    // could appear after it.
    std::fflush(console.out);
    drawLiveLine(console);
  }
}

void showLiveLine(Console& console, const std::string& text) {
  SpinLockGuard guard(console.lock);
  if (console.live == nullptr) return;
  console.liveText = text;
  drawLiveLine(console);
}

void clearLiveLine(Console& console) {
  SpinLockGuard guard(console.lock);
  // Erase first: with liveText already empty, eraseLiveLine would return early and leave the line
  // on screen.
  eraseLiveLine(console);
  console.liveText.clear();
}

}  // namespace smsweep

#include "common/console.h"

#include <cstdarg>
#include <string>

Console& standardConsole() {
  static Console console(stdout);
  return console;
}

void consolePrint(Console& console, const char* format, ...) {
  if (console.out == nullptr) return;
  std::va_list args;
  va_start(args, format);
  std::va_list counting;
  va_copy(counting, args);
  const int length = std::vsnprintf(nullptr, 0, format, counting);
  va_end(counting);
  if (length < 0) {
    va_end(args);
    return;
  }
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const int written = std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  if (written < 0) return;
  text.resize(static_cast<std::size_t>(written));
  SpinLockGuard guard(console.lock);
  std::fputs(text.c_str(), console.out);
}

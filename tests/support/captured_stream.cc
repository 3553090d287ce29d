/*
 * Owns an anonymous temporary file that is written through get() and read back whole by text().
 */
#include "support/captured_stream.h"

#include <gtest/gtest.h>

namespace smsweep {

CapturedStream::CapturedStream() : file_(std::tmpfile(), &std::fclose) {
  if (!file_) ADD_FAILURE() << "cannot create a temporary stream";
}

std::string CapturedStream::text() const {
  // C requires a flush or reposition between writing and reading one stream.
  std::fflush(file_.get());
  std::rewind(file_.get());
  std::string result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file_.get())) > 0) result.append(buffer, n);
  return result;
}

}  // namespace smsweep

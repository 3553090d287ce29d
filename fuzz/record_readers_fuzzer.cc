// Record text (a shard's NAME.shard, a run's NAME.meta) through their
// readers. Whatever the bytes, a reader returns or refuses; what it reads
// back, written again and read again, is the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "output/provenance.h"
#include "shards/shard_record.h"

using namespace smsweep;  // a client of the libraries, as the program is

namespace {

void checkShardRecord(std::string_view text) {
  const std::optional<ShardRecord> record = parseShardRecord(text);
  if (!record) return;
  if (record->shard.count == 0 || record->shard.index >= record->shard.count) std::abort();
  const std::string written = formatShardRecord(*record);
  const std::optional<ShardRecord> again = parseShardRecord(written);
  if (!again || formatShardRecord(*again) != written) std::abort();
}

void checkProvenance(const std::string& text) {
  const Provenance provenance = parseProvenance(text);
  const std::string written = formatProvenance(provenance);
  if (formatProvenance(parseProvenance(written)) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkShardRecord(text);
  checkProvenance(text);
  return 0;
}
